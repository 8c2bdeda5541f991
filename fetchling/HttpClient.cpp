#include "fetchling/HttpClient.h"

#include <algorithm>
#include <string_view>

#include "platform/fs/File.h"
#include "platform/text/CString.h"

namespace {

// An error text raised inside an operation and caught by the same operation.
struct ClientError {
  const char* text;
};

constexpr const char kBoundary[] = "--MULTI-PARTS-FORM-DATA-BOUNDARY";
constexpr uint32_t kSecureFlag[] = {0, 0, INTERNET_FLAG_SECURE};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// URL_SCHEME_* of a scheme name (ASCII case ignored), -1 for any other.
int SchemeCode(std::string_view scheme) {
  if (EqualsNoCase(scheme, "https")) return URL_SCHEME_HTTPS;
  if (EqualsNoCase(scheme, "http")) return URL_SCHEME_HTTP;
  if (EqualsNoCase(scheme, "ftp")) return URL_SCHEME_FTP;
  return -1;
}

int DefaultPort(int scheme) {
  switch (scheme) {
    case URL_SCHEME_FTP: return 21;
    case URL_SCHEME_HTTPS: return 443;
    default: return 80;
  }
}

// Leading blanks, a sign and digits, as atol reads them; a value beyond any port saturates.
int ParsePortText(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(value * 10 + (text[i] - '0'), 1000000L);
  }
  return static_cast<int>(negative ? -value : value);
}

// A name or file name inside a quoted part header: quotes and line breaks would end it early.
std::string QuotedPartText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

void SplitUrl(const char* url_text, std::string& scheme, std::string& user, std::string& password, std::string& host,
              std::string& path, int& port) {
  const std::string url = Text(url_text);
  constexpr size_t npos = std::string::npos;
  user.clear();
  password.clear();

  size_t start = 0;
  size_t colon = url.find(':');
  if (colon != npos && colon + 1 < url.size() && url[colon + 1] == '/') {
    scheme = url.substr(0, colon);
    start = std::min(colon + 3, url.size());
  } else {
    scheme = "http";
  }

  // User information counts only inside the authority.
  size_t authority_end = std::min(url.find_first_of("/?#", start), url.size());
  size_t at = url.find('@', start);
  if (at != npos && at < authority_end) {
    size_t user_colon = url.find(':', start);
    if (user_colon < at) {
      user = url.substr(start, user_colon - start);
      password = url.substr(user_colon + 1, at - user_colon - 1);
    }
    start = at + 1;
  }

  size_t slash = std::min(url.find('/', start), url.size());
  size_t port_colon = url.find(':', start);
  if (port_colon < slash) {
    port = ParsePortText(std::string_view(url).substr(port_colon + 1, slash - port_colon - 1));
    host = url.substr(start, port_colon - start);
  } else {
    host = url.substr(start, slash - start);
    int code = SchemeCode(scheme);
    port = DefaultPort(code == URL_SCHEME_HTTPS || code == URL_SCHEME_FTP ? code : URL_SCHEME_HTTP);
  }
  path = slash < url.size() ? url.substr(slash) : std::string("/");
}

CHttpClient::~CHttpClient() {
  CloseRequest();
  CloseConnection();
}

bool CHttpClient::OpenUrl(const char* url, const char* user, const char* password, const char* agent) {
  std::string scheme, url_user, url_password, host, path;
  int port = 0;
  SplitUrl(url, scheme, url_user, url_password, host, path, port);
  path_ = path;
  if ((user == nullptr || *user == '\0') && !url_user.empty()) user = url_user.c_str();
  if ((password == nullptr || *password == '\0') && !url_password.empty()) password = url_password.c_str();
  return Connect(host.c_str(), port, user, password, SchemeCode(scheme), agent);
}

bool CHttpClient::Connect(const char* host, int port, const char* user, const char* password, int scheme,
                          const char* agent) {
  CloseRequest();
  CloseConnection();
  try {
    session_ = InternetOpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (session_ == nullptr) throw ClientError{"open internet failed..."};
    if (scheme != URL_SCHEME_FTP && scheme != URL_SCHEME_HTTP && scheme != URL_SCHEME_HTTPS) {
      throw ClientError{"connect failed..."};
    }
    int used_port = port != 0 ? port : DefaultPort(scheme);
    if (used_port < 1 || used_port > 65535) throw ClientError{"connect failed..."};
    bool ftp = scheme == URL_SCHEME_FTP;
    connection_ =
        InternetConnectA(session_, host, static_cast<uint16_t>(used_port), user, password,
                         ftp ? INTERNET_SERVICE_FTP : INTERNET_SERVICE_HTTP, ftp ? INTERNET_FLAG_PASSIVE : 0, 0);
    if (connection_ == nullptr) throw ClientError{"connect failed..."};
    if (InternetAttemptConnect(0) != INTERNET_ERROR_SUCCESS) throw ClientError{"connect failed..."};
    host_ = Text(host);
    port_ = used_port;
    scheme_ = scheme;
    if (user != nullptr) user_ = user;
    if (password != nullptr) password_ = password;
    cookies_.clear();
    form_args_.clear();
    return true;
  } catch (const ClientError& error) {
    CloseConnection();
    ReportError(error.text);
  } catch (...) {
    CloseConnection();
    ReportError("unknown exception...");
  }
  return false;
}

bool CHttpClient::SendRequest(const char* path, int verb, const char* referrer) {
  bool sent = false;
  std::string error;
  try {
    switch (verb) {
      case HTTP_VERB_GET: sent = Get(path, referrer); break;
      case HTTP_VERB_POST_FORM: sent = PostForm(path, referrer); break;
      case HTTP_VERB_POST_MULTIPART: sent = PostMultipart(path, referrer); break;
      default: CloseRequest(); return false;
    }
  } catch (const ClientError& raised) {
    error = raised.text;
  } catch (...) {
    error = "unknown exception...";
  }
  if (!sent) {
    CloseRequest();
    if (!error.empty()) ReportError(error);
    return false;
  }
  path_ = Text(path);
  return true;
}

void CHttpClient::OpenRequest(const char* verb, const char* path, const char* referrer, uint32_t flags,
                              const char* extra_header) {
  if (connection_ == nullptr) throw ClientError{"handle not opened..."};
  CloseRequest();
  const char* accept_types[] = {"*/*", nullptr};
  request_ = HttpOpenRequestA(connection_, verb, path, "HTTP/1.0", referrer, accept_types, flags, 0);
  if (request_ == nullptr) throw ClientError{"request failed..."};
  if (!HttpAddRequestHeadersA(request_, "Accept: */*\r\n", -1, HTTP_ADDREQ_FLAG_REPLACE)) {
    throw ClientError{"additional header failed..."};
  }
  if (extra_header != nullptr && !HttpAddRequestHeadersA(request_, extra_header, -1, HTTP_ADDREQ_FLAG_ADD_IF_NEW)) {
    throw ClientError{"additional header failed..."};
  }
  if (cookies_.empty()) return;
  std::string url = scheme_ == URL_SCHEME_HTTP ? "http://" : scheme_ == URL_SCHEME_HTTPS ? "https://" : "";
  url += host_;
  if (!(scheme_ == URL_SCHEME_HTTP && port_ == 80) && !(scheme_ == URL_SCHEME_HTTPS && port_ == 443)) {
    url += ":" + std::to_string(port_);
  }
  url += Text(path);
  for (const HttpCookie& cookie : cookies_) {
    if (!InternetSetCookieA(url.c_str(), cookie.name.c_str(), cookie.value.c_str())) {
      throw ClientError{"add cookie failed..."};
    }
  }
}

bool CHttpClient::Get(const char* path, const char* referrer) {
  if (scheme_ == URL_SCHEME_FTP) {
    // An ftp URL is fetched as a file of the FTP connection.
    if (connection_ == nullptr) throw ClientError{"handle not opened..."};
    CloseRequest();
    request_ = FtpOpenFileA(connection_, path, INTERNET_GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    if (request_ == nullptr) throw ClientError{"request failed..."};
    return true;
  }
  OpenRequest("GET", path, referrer, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | kSecureFlag[scheme_],
              nullptr);
  if (!HttpSendRequestA(request_, nullptr, 0, nullptr, 0)) throw ClientError{"request failed..."};
  return true;
}

bool CHttpClient::PostForm(const char* path, const char* referrer) {
  OpenRequest(
      "POST", path, referrer,
      INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_FORMS_SUBMIT | kSecureFlag[scheme_],
      nullptr);
  std::string body;
  for (const HttpFormArg& arg : form_args_) {
    if (!body.empty()) body += '&';
    body += arg.name + "=" + arg.value;
  }
  if (!HttpSendRequestA(request_, "Content-Type: application/x-www-form-urlencoded\r\n", -1, body.data(),
                        static_cast<uint32_t>(body.size())) &&
      InternetGetLastError() != ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION) {
    throw ClientError{"request failed..."};
  }
  return true;
}

bool CHttpClient::PostMultipart(const char* path, const char* referrer) {
  const std::string boundary = kBoundary;
  OpenRequest(
      "POST", path, referrer,
      INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_FORMS_SUBMIT | kSecureFlag[scheme_],
      ("Content-Type: multipart/form-data; boundary=" + boundary + "\r\n").c_str());
  std::string body;
  for (const HttpFormArg& arg : form_args_) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + QuotedPartText(arg.name) + "\"";
    if (!arg.is_file) {
      body += "\r\n\r\n" + arg.value + "\r\n";
      continue;
    }
    body += "; filename=\"" + QuotedPartText(arg.value) + "\"\r\n\r\n";
    CFile file;
    if (!file.Open(CString::FromUtf8(arg.value), CFile::modeRead | CFile::typeBinary)) continue;
    char chunk[1024];
    int64_t got;
    while ((got = file.Read(chunk, sizeof chunk)) > 0) body.append(chunk, static_cast<size_t>(got));
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  std::string length_header = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!HttpAddRequestHeadersA(request_, length_header.c_str(), -1, HTTP_ADDREQ_FLAG_ADD_IF_NEW)) {
    throw ClientError{"additional header failed..."};
  }
  INTERNET_BUFFERSA buffers;
  uint32_t written = 0;
  if (!HttpSendRequestExA(request_, &buffers, nullptr, HSR_INITIATE, 0) ||
      !InternetWriteFile(request_, body.data(), static_cast<uint32_t>(body.size()), &written) ||
      !HttpEndRequestA(request_, nullptr, HSR_INITIATE, 0)) {
    throw ClientError{"request failed"};
  }
  return true;
}

uint32_t CHttpClient::QueryRawHeaders(char* buffer, uint32_t size) {
  uint32_t length = size;
  if (HttpQueryInfoA(request_, HTTP_QUERY_RAW_HEADERS_CRLF, buffer, &length, nullptr)) return length;
  ReportError("query cookie failed...");
  return 0;
}

uint32_t CHttpClient::ReadChunk(char* buffer, uint32_t size) {
  if (request_ == nullptr) {
    ReportError("connection failed...");
    return 0;
  }
  uint32_t read = 0;
  if (!InternetReadFile(request_, buffer, size, &read)) {
    CloseRequest();
    ReportError("response failed...");
    return 0;
  }
  return read;
}

void CHttpClient::CloseRequest() {
  if (request_ != nullptr) InternetCloseHandle(request_);
  request_ = nullptr;
}

void CHttpClient::CloseConnection() {
  if (connection_ != nullptr) InternetCloseHandle(connection_);
  connection_ = nullptr;
  if (session_ != nullptr) InternetCloseHandle(session_);
  session_ = nullptr;
}

void CHttpClient::ReportError(const std::string& message) { last_error_ = message; }
