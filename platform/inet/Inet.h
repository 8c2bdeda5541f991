#pragma once

#include <cstdint>
#include <string>

// A small pull-style internet client in the manner of the Windows one, over libcurl.
//
// Order of use: InternetOpenA -> InternetConnectA -> HttpOpenRequestA (or FtpOpenFileA) ->
// HttpSendRequestA -> HttpQueryInfoA / InternetReadFile until it gives 0 bytes -> InternetCloseHandle
// on each handle. A handle belongs to one thread at a time; different handles may be used on
// different threads at once.
//
// Behaviour callers rely on:
// - Connecting does no network work; the request opens the connection.
// - A GET follows redirects (http and https only, never from https down to http, at most 10 hops);
//   the headers kept are those of the final response. Any HTTP status counts as a sent request.
// - InternetReadFile blocks until the buffer is full or the body has ended; TRUE with 0 bytes is the
//   end. A broken connection, a body shorter than announced, or a stall is an error (FALSE).
// - Certificates and host names are always checked. Connection and stall time limits always apply.
// - User names and passwords are sent only in answer to the server's challenge (HTTP) or to log in
//   (FTP), and never to another host after a redirect.

struct InternetHandle;
using HINTERNET = InternetHandle*;

struct INTERNET_BUFFERSA {
  uint32_t dwStructSize = sizeof(INTERNET_BUFFERSA);
  INTERNET_BUFFERSA* Next = nullptr;
  const char* lpcszHeader = nullptr;
  uint32_t dwHeadersLength = 0;
  uint32_t dwHeadersTotal = 0;
  void* lpvBuffer = nullptr;
  uint32_t dwBufferLength = 0;
  uint32_t dwBufferTotal = 0;
  uint32_t dwOffsetLow = 0;
  uint32_t dwOffsetHigh = 0;
};

inline constexpr uint32_t INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr uint32_t INTERNET_SERVICE_FTP = 1;
inline constexpr uint32_t INTERNET_SERVICE_HTTP = 3;

inline constexpr uint32_t INTERNET_FLAG_RELOAD = 0x80000000u;
inline constexpr uint32_t INTERNET_FLAG_PASSIVE = 0x08000000u;
inline constexpr uint32_t INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000u;
inline constexpr uint32_t INTERNET_FLAG_SECURE = 0x00800000u;
inline constexpr uint32_t INTERNET_FLAG_KEEP_CONNECTION = 0x00400000u;
inline constexpr uint32_t INTERNET_FLAG_FORMS_SUBMIT = 0x00000040u;

inline constexpr uint32_t HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000u;
inline constexpr uint32_t HTTP_ADDREQ_FLAG_ADD = 0x20000000u;
inline constexpr uint32_t HTTP_ADDREQ_FLAG_REPLACE = 0x80000000u;

inline constexpr uint32_t HTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr uint32_t HSR_INITIATE = 8;

inline constexpr uint32_t INTERNET_GENERIC_READ = 0x80000000u;
inline constexpr uint32_t FTP_TRANSFER_TYPE_BINARY = 2;

// Error codes given by InternetGetLastError.
inline constexpr uint32_t INTERNET_ERROR_SUCCESS = 0;
inline constexpr uint32_t INTERNET_ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t INTERNET_ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t INTERNET_ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr uint32_t ERROR_INTERNET_EXTENDED_ERROR = 12003;
inline constexpr uint32_t ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr uint32_t ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr uint32_t ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
inline constexpr uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr uint32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr uint32_t ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
inline constexpr uint32_t ERROR_FTP_TRANSFER_FAILED = 12111;
inline constexpr uint32_t ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr uint32_t ERROR_HTTP_HEADER_ALREADY_EXISTS = 12155;
inline constexpr uint32_t ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION = 12168;

HINTERNET InternetOpenA(const char* agent, uint32_t access_type, const char* proxy, const char* proxy_bypass,
                        uint32_t flags);
// service: INTERNET_SERVICE_HTTP or INTERNET_SERVICE_FTP; flags: INTERNET_FLAG_PASSIVE for FTP. The host
// must be a plain host name or IPv4 address.
HINTERNET InternetConnectA(HINTERNET session, const char* host, uint16_t port, const char* user, const char* password,
                           uint32_t service, uint32_t flags, uintptr_t context);
// Always INTERNET_ERROR_SUCCESS: there is no dial-up step on this platform.
uint32_t InternetAttemptConnect(uint32_t reserved);
bool InternetCloseHandle(HINTERNET handle);

// flags: INTERNET_FLAG_SECURE for https; the cache flags are accepted and have no effect.
// accept_types ends with a null entry (may itself be null).
HINTERNET HttpOpenRequestA(HINTERNET connection, const char* verb, const char* object_name, const char* version,
                           const char* referrer, const char* const* accept_types, uint32_t flags, uintptr_t context);
// Lines "Name: value" separated by CR LF; length -1 means zero-terminated.
bool HttpAddRequestHeadersA(HINTERNET request, const char* headers, int32_t length, uint32_t modifiers);
// Connects, sends and reads the response headers. A POST answered with a redirect is not followed:
// the call fails with ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION and the response stays readable.
bool HttpSendRequestA(HINTERNET request, const char* headers, int32_t headers_length, const void* body,
                      uint32_t body_length);
// Streaming form: the body given by InternetWriteFile is sent by HttpEndRequestA.
bool HttpSendRequestExA(HINTERNET request, const INTERNET_BUFFERSA* buffers_in, INTERNET_BUFFERSA* buffers_out,
                        uint32_t flags, uintptr_t context);
bool InternetWriteFile(HINTERNET request, const void* buffer, uint32_t count, uint32_t* written);
bool HttpEndRequestA(HINTERNET request, INTERNET_BUFFERSA* buffers_out, uint32_t flags, uintptr_t context);
// HTTP_QUERY_RAW_HEADERS_CRLF: the status line and headers, each ending in CR LF, then an empty line.
// *length is the buffer size on entry and the text length (without the terminator) on success; a
// buffer too small fails with INTERNET_ERROR_INSUFFICIENT_BUFFER and *length the size needed.
bool HttpQueryInfoA(HINTERNET request, uint32_t info_level, void* buffer, uint32_t* length, uint32_t* index);
bool InternetReadFile(HINTERNET file, void* buffer, uint32_t count, uint32_t* read);
// Adds a cookie for the URL's host to the process's cookie store, which every request uses.
bool InternetSetCookieA(const char* url, const char* name, const char* data);

// Starts reading a file from an FTP connection (binary, INTERNET_GENERIC_READ only); the handle is read
// with InternetReadFile. The login and the transfer start here.
HINTERNET FtpOpenFileA(HINTERNET connection, const char* file_name, uint32_t access, uint32_t flags, uintptr_t context);

// The error of the calling thread's last failed call.
uint32_t InternetGetLastError();

// Process-wide settings of the layer.
struct InternetLimits {
  long connect_timeout_ms = 30000;
  // A transfer that moves no byte for this long fails.
  long stall_seconds = 60;
};
void InternetSetLimits(const InternetLimits& limits);
InternetLimits InternetGetLimits();
// A PEM file of the certificate authorities to trust in place of the system's; empty restores the
// system's. Verification itself can never be turned off.
void InternetSetCaFile(const std::string& path);
