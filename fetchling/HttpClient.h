#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "platform/inet/Inet.h"

// The client for one URL at a time: OpenUrl, then SendRequest, then optionally QueryRawHeaders, then
// ReadChunk until it gives 0, then destruction. One thread at a time. Errors never leave an
// operation: it releases what it opened, records the message and gives failure.

inline constexpr int URL_SCHEME_FTP = 0;
inline constexpr int URL_SCHEME_HTTP = 1;
inline constexpr int URL_SCHEME_HTTPS = 2;

inline constexpr int HTTP_VERB_GET = 0;
inline constexpr int HTTP_VERB_POST_FORM = 1;
inline constexpr int HTTP_VERB_POST_MULTIPART = 2;

struct HttpFormArg {
  std::string name;
  std::string value;
  bool is_file = false;  // value is the path of a file whose bytes are uploaded
};

struct HttpCookie {
  std::string name;
  std::string value;
};

// Splits a URL into its parts. Without "scheme:/" the scheme is "http". User and password come only
// from the authority (before the first '/', '?' or '#'), and only when both are there
// ("user:password@"). Without a port the scheme's default is used (443 for "https", 21 for "ftp", 80
// otherwise); a port that is not a number gives 0. The path starts at the first '/' after the
// authority, "/" when there is none.
void SplitUrl(const char* url, std::string& scheme, std::string& user, std::string& password, std::string& host,
              std::string& path, int& port);

class CHttpClient {
 public:
  CHttpClient() = default;
  virtual ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  // user and password may be null or empty; the URL's own are used then.
  bool OpenUrl(const char* url, const char* user, const char* password, const char* agent);
  // port 0 means the scheme's default port.
  virtual bool Connect(const char* host, int port, const char* user, const char* password, int scheme,
                       const char* agent);
  bool SendRequest(const char* path, int verb, const char* referrer);
  // Bytes of raw response headers written (not counting the terminator), or 0.
  uint32_t QueryRawHeaders(char* buffer, uint32_t size);
  // Body bytes read (fewer than size only at the end), 0 at the end or after an error.
  uint32_t ReadChunk(char* buffer, uint32_t size);

  // These raise their error texts; SendRequest catches them.
  virtual bool PostMultipart(const char* path, const char* referrer);
  virtual bool PostForm(const char* path, const char* referrer);
  virtual bool Get(const char* path, const char* referrer);

  // The object path of the last URL or request.
  const std::string& path() const { return path_; }
  // False once a read error has closed the request, or when none is open.
  bool HasOpenRequest() const { return request_ != nullptr; }
  // The text of the last error, "" when none occurred.
  const std::string& LastError() const { return last_error_; }

 protected:
  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
  std::string host_;
  std::string user_;
  std::string password_;
  std::string path_;
  int port_ = 0;
  int scheme_ = URL_SCHEME_HTTP;
  std::list<HttpFormArg> form_args_;
  std::list<HttpCookie> cookies_;

 private:
  void OpenRequest(const char* verb, const char* path, const char* referrer, uint32_t flags, const char* extra_header);
  void CloseRequest();
  void CloseConnection();
  // The error report: the message is kept, never shown.
  void ReportError(const std::string& message);

  std::string last_error_;
};
