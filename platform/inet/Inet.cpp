/*
 * Implements a WinINet-style API on top of libcurl. Every handle is a heap object derived from
 * InternetHandle and kept in a global registry, and each call looks it up and checks its type
 * before use. A session gives connections that hold the host, port and credentials, and a
 * connection gives HTTP requests or FTP file reads. An HTTP request is opened, given headers and
 * sent, either whole or as a streamed body that ends with HttpEndRequestA; after that its headers
 * can be queried and its body read through CurlTransfer. FTP opens start the transfer at once.
 * Errors go to a per-thread code, time limits and the CA file are process-wide settings, and
 * cookies live in one libcurl share.
 */
#include "platform/inet/Inet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/inet/CurlTransfer.h"

// Has a virtual destructor so that deleting through HINTERNET destroys the right type, and so that
// Lookup can use dynamic_cast.
struct InternetHandle {
  virtual ~InternetHandle() = default;
};

namespace {

// Cap on followed redirects; only GET requests follow them.
constexpr long kMaxRedirects = 10;

// Holds only the user agent, which each Connection copies.
struct Session : InternetHandle {
  std::string agent;
};

struct Connection : InternetHandle {
  std::string agent;
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
  uint32_t service = 0;
  // InternetConnectA overwrites this from INTERNET_FLAG_PASSIVE, so a connection is passive only
  // when that flag is given.
  bool passive = true;
};

// An HTTP request or an FTP file being read.
struct Request : InternetHandle {
  // The transfer goes first because its easy handle was given header_list through
  // CURLOPT_HTTPHEADER; freeing the list first would leave the handle pointing at freed memory
  // while it is cleaned up.
  ~Request() override {
    transfer.reset();
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  // A copy, so the request keeps working after its connection handle is closed.
  Connection connection;
  bool ftp = false;
  std::string url;
  std::string verb;
  bool secure = false;
  long http_version = CURL_HTTP_VERSION_1_1;
  std::string referrer;
  std::vector<std::pair<std::string, std::string>> headers;
  // True from HttpSendRequestExA until HttpEndRequestA; in that span, body collects what
  // InternetWriteFile gives.
  bool streaming = false;
  // Must outlive the transfer, because libcurl reads POST data in place from this buffer.
  std::string body;
  curl_slist* header_list = nullptr;
  // Set once an HTTP request is sent, or at open for FTP; while set, no more headers can be added
  // and no second send is allowed.
  std::unique_ptr<CurlTransfer> transfer;
};

// The calling thread's last error; successful calls reset it to INTERNET_ERROR_SUCCESS.
thread_local uint32_t t_last_error = INTERNET_ERROR_SUCCESS;

// Returns false so bool calls can write return Fail(code); calls that return handles call it and
// then return nullptr.
bool Fail(uint32_t error) {
  t_last_error = error;
  return false;
}

// Settings are copied under this lock for each request, so a change only affects requests
// configured afterwards.
std::mutex g_settings_mutex;
InternetLimits g_limits;
std::string g_ca_file;

std::mutex g_handles_mutex;
// Live handles; Lookup and InternetCloseHandle reject any pointer not in this set, so closed or
// unknown handles give INVALID_HANDLE.
std::unordered_set<InternetHandle*> g_handles;

// The process's cookie store, shared by every request.
CURLSH* g_share = nullptr;
// One mutex per kind of shared data, indexed by curl_lock_data; the access kind is ignored, so
// every lock is exclusive.
std::mutex g_share_locks[CURL_LOCK_DATA_LAST];

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { g_share_locks[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { g_share_locks[data].unlock(); }

// Runs once across all threads. Only cookies are shared. If the share cannot be made, g_share
// stays null: HTTP goes without shared cookies and InternetSetCookieA refuses.
void EnsureGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    g_share = curl_share_init();
    if (g_share != nullptr) {
      curl_share_setopt(g_share, CURLSHOPT_LOCKFUNC, &LockShare);
      curl_share_setopt(g_share, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
      curl_share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
  });
}

// The raw pointer becomes the caller's handle, and the registry owns it until InternetCloseHandle
// deletes it.
HINTERNET Register(std::unique_ptr<InternetHandle> handle) {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  g_handles.insert(handle.get());
  return handle.release();
}

// The membership check happens under the lock and the type check after it; a wrong type sets
// INCORRECT_HANDLE_TYPE. Success leaves the last error untouched.
template <typename T>
T* Lookup(HINTERNET handle) {
  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    if (handle == nullptr || g_handles.count(handle) == 0) {
      t_last_error = INTERNET_ERROR_INVALID_HANDLE;
      return nullptr;
    }
  }
  T* typed = dynamic_cast<T*>(handle);
  if (typed == nullptr) t_last_error = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
  return typed;
}

// A null pointer becomes an empty string.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Folds only ASCII letters; other bytes must match exactly, so "accept" equals "Accept".
bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// A host name or IPv4 address only: nothing that could change what a URL built around it means.
bool IsPlainHost(const std::string& host) {
  // 253 is the longest DNS name. Since ':', '/', '@' and '?' are not in the allowed set, IPv6
  // literals and anything that could add a port, user or path are refused.
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

// The object path as it goes into a URL: starts with '/', blanks and bytes past ASCII percent-encoded.
// Nothing when it holds a control character.
std::optional<std::string> UrlObjectPath(const char* object_name) {
  // Example: "docs/a b" has no leading slash, so it becomes "/docs/a%20b"; a byte 0xC3 becomes
  // "%C3"; a null name gives "/". Other ASCII such as '?' or '#' passes unchanged.
  static const char kHex[] = "0123456789ABCDEF";
  std::string path;
  if (object_name == nullptr || object_name[0] != '/') path = "/";
  for (const char* p = object_name; p != nullptr && *p != '\0'; ++p) {
    auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    if (byte == ' ' || byte >= 0x80) {
      path += '%';
      path += kHex[byte >> 4];
      path += kHex[byte & 15];
    } else {
      path += static_cast<char>(byte);
    }
  }
  return path;
}

// Codes not listed here all become ERROR_INTERNET_CONNECTION_ABORTED.
uint32_t ErrorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK: return INTERNET_ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return ERROR_INTERNET_SEC_CERT_ERRORS;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_INVALID_URL;
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND: return ERROR_FTP_TRANSFER_FAILED;
    default: return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

// Time limits, certificate checks and credentials, common to HTTP and FTP.
void ApplyCommonOptions(CURL* easy, const Request& request) {
  // Copied under the lock so libcurl is configured without holding it.
  InternetLimits limits;
  std::string ca_file;
  {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    limits = g_limits;
    ca_file = g_ca_file;
  }
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for timeouts, which a multi-threaded process cannot rely on.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
  // Together with the next line, aborts a transfer that receives less than one byte per second for
  // stall_seconds; the line after applies the same limit to waits for server replies.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, limits.stall_seconds);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
  // Credentials go out only when a user name is set; the password is then sent even if it is
  // empty.
  if (!request.connection.user.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, request.connection.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, request.connection.password.c_str());
  }
}

bool HasHeader(const Request& request, const char* name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& header) { return EqualsNoCase(header.first, name); });
}

// Builds a fresh transfer for every send and stores it only when Start succeeds, so a failed send
// can be tried again; once one succeeds, any further send is refused.
bool SendHttp(Request& request) {
  if (request.transfer != nullptr) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  auto transfer = std::make_unique<CurlTransfer>();
  CURL* easy = transfer->easy();
  if (easy == nullptr) return Fail(ERROR_INTERNET_EXTENDED_ERROR);
  ApplyCommonOptions(easy, request);

  // A list left by an earlier failed send is dropped before building the new one.
  if (request.header_list != nullptr) curl_slist_free_all(request.header_list);
  request.header_list = nullptr;
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headers) lines.push_back(name + ": " + value);
  // Headers the caller did not ask for are not sent.
  if (!HasHeader(request, "Accept")) lines.push_back("Accept:");
  if (request.verb == "POST" && !HasHeader(request, "Content-Type")) lines.push_back("Content-Type:");
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(request.header_list, line.c_str());
    // A list that is only partly built stays in header_list and is freed by the next send or the
    // destructor.
    if (grown == nullptr) return Fail(ERROR_INTERNET_EXTENDED_ERROR);
    request.header_list = grown;
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.header_list);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, request.http_version);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.secure ? "https" : "http");
  // Never from https down to plain http.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, request.secure ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  if (!request.connection.agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, request.connection.agent.c_str());
  if (!request.referrer.empty()) curl_easy_setopt(easy, CURLOPT_REFERER, request.referrer.c_str());
  // Lets libcurl choose the authentication method from the server's challenge.
  if (!request.connection.user.empty()) curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  if (g_share != nullptr) {
    curl_easy_setopt(easy, CURLOPT_SHARE, g_share);
    // An empty cookie file turns on the cookie engine without reading any file, and the share
    // makes the store common to all requests.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  }
  // POST does not follow redirects, so its body is never replayed to another location; GET does
  // follow them.
  if (request.verb == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  }

  // Start drives the transfer until the final headers are in or the body begins; on failure the
  // transfer is discarded along with its easy handle.
  if (!transfer->Start(true)) return Fail(ErrorFromCurl(transfer->result()));
  request.transfer = std::move(transfer);
  // A POST answered with 3xx and a Location keeps its transfer, so the headers can still be
  // queried, but the call reports that the redirect needs confirmation.
  if (request.verb == "POST") {
    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (status / 100 == 3 && location != nullptr) return Fail(ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION);
  }
  t_last_error = INTERNET_ERROR_SUCCESS;
  return true;
}

// Lines "Name: value" separated by CR LF.
bool ParseHeaders(const std::string& text, std::vector<std::pair<std::string, std::string>>& out) {
  size_t start = 0;
  while (start < text.size()) {
    // Splits at every CR or LF, so a CR LF pair leaves an empty line that is skipped. Example: "A:
    // 1\r\nB:2" gives (A,"1") and (B,"2").
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    size_t colon = line.find(':');
    // Fails on a line with no colon, a colon at the start, or a name containing a blank or tab.
    // Leading blanks of the value are stripped and trailing ones kept.
    if (colon == std::string::npos || colon == 0) return false;
    std::string name = line.substr(0, colon);
    size_t value_start = line.find_first_not_of(" \t", colon + 1);
    std::string value = value_start == std::string::npos ? std::string() : line.substr(value_start);
    if (name.find_first_of(" \t") != std::string::npos) return false;
    out.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

}  // namespace

// Access type, proxy and flags are ignored; the first call sets up libcurl and the cookie share.
HINTERNET InternetOpenA(const char* agent, uint32_t, const char*, const char*, uint32_t) {
  EnsureGlobalInit();
  auto session = std::make_unique<Session>();
  session->agent = Text(agent);
  t_last_error = INTERNET_ERROR_SUCCESS;
  return Register(std::move(session));
}

HINTERNET InternetConnectA(HINTERNET session_handle, const char* host, uint16_t port, const char* user,
                           const char* password, uint32_t service, uint32_t flags, uintptr_t) {
  Session* session = Lookup<Session>(session_handle);
  if (session == nullptr) return nullptr;
  std::string host_text = Text(host);
  // Port 0 is refused along with any host that IsPlainHost rejects.
  if (!IsPlainHost(host_text) || port == 0) {
    Fail(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  if (service != INTERNET_SERVICE_HTTP && service != INTERNET_SERVICE_FTP) {
    Fail(INTERNET_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto connection = std::make_unique<Connection>();
  connection->agent = session->agent;
  connection->host = host_text;
  connection->port = port;
  connection->user = Text(user);
  connection->password = Text(password);
  connection->service = service;
  connection->passive = (flags & INTERNET_FLAG_PASSIVE) != 0;
  t_last_error = INTERNET_ERROR_SUCCESS;
  return Register(std::move(connection));
}

// Always reports success without checking anything.
uint32_t InternetAttemptConnect(uint32_t) { return INTERNET_ERROR_SUCCESS; }

bool InternetCloseHandle(HINTERNET handle) {
  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    // Erasing under the lock means a second close of the same pointer fails instead of deleting
    // twice; the delete itself happens outside the lock.
    if (handle == nullptr || g_handles.erase(handle) == 0) return Fail(INTERNET_ERROR_INVALID_HANDLE);
  }
  delete handle;
  return true;
}

HINTERNET HttpOpenRequestA(HINTERNET connection_handle, const char* verb, const char* object_name, const char* version,
                           const char* referrer, const char* const* accept_types, uint32_t flags, uintptr_t) {
  Connection* connection = Lookup<Connection>(connection_handle);
  if (connection == nullptr) return nullptr;
  if (connection->service != INTERNET_SERVICE_HTTP) {
    Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  // A null verb means GET; only GET and POST are accepted, and of the flags only
  // INTERNET_FLAG_SECURE is read.
  std::string verb_text = verb != nullptr ? std::string(verb) : std::string("GET");
  std::optional<std::string> path = UrlObjectPath(object_name);
  if ((verb_text != "GET" && verb_text != "POST") || !path) {
    Fail(INTERNET_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto request = std::make_unique<Request>();
  request->connection = *connection;
  request->verb = verb_text;
  request->secure = (flags & INTERNET_FLAG_SECURE) != 0;
  request->url = std::string(request->secure ? "https://" : "http://") + connection->host + ":" +
                 std::to_string(connection->port) + *path;
  // Only the exact text "HTTP/1.0" selects 1.0; anything else keeps 1.1.
  if (version != nullptr && std::strcmp(version, "HTTP/1.0") == 0) request->http_version = CURL_HTTP_VERSION_1_0;
  request->referrer = Text(referrer);
  if (accept_types != nullptr && accept_types[0] != nullptr) {
    std::string accept;
    for (const char* const* type = accept_types; *type != nullptr; ++type) {
      if (!accept.empty()) accept += ", ";
      accept += *type;
    }
    request->headers.emplace_back("Accept", accept);
  }
  t_last_error = INTERNET_ERROR_SUCCESS;
  return Register(std::move(request));
}

bool HttpAddRequestHeadersA(HINTERNET request_handle, const char* headers, int32_t length, uint32_t modifiers) {
  Request* request = Lookup<Request>(request_handle);
  if (request == nullptr) return false;
  if (request->ftp || request->transfer != nullptr) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (headers == nullptr) return Fail(INTERNET_ERROR_INVALID_PARAMETER);
  // A negative length means the text ends at its NUL.
  std::string text = length < 0 ? std::string(headers) : std::string(headers, static_cast<size_t>(length));
  std::vector<std::pair<std::string, std::string>> parsed;
  if (!ParseHeaders(text, parsed)) return Fail(INTERNET_ERROR_INVALID_PARAMETER);
  // With REPLACE, a found header gets the new value, or is removed when the new value is empty; a
  // missing one fails unless ADD is also set, in which case it is appended. With ADD_IF_NEW, an
  // existing name fails. Otherwise the header is appended, so duplicates can occur. Lines before a
  // failing one stay applied, and empty values are never appended.
  for (auto& [name, value] : parsed) {
    auto existing = std::find_if(request->headers.begin(), request->headers.end(),
                                 [&](const auto& header) { return EqualsNoCase(header.first, name); });
    bool found = existing != request->headers.end();
    if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
      if (found) {
        if (value.empty()) {
          request->headers.erase(existing);
        } else {
          existing->second = value;
        }
        continue;
      }
      if (!(modifiers & HTTP_ADDREQ_FLAG_ADD)) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    } else if ((modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) && found) {
      return Fail(ERROR_HTTP_HEADER_ALREADY_EXISTS);
    }
    if (!value.empty()) request->headers.emplace_back(std::move(name), std::move(value));
  }
  t_last_error = INTERNET_ERROR_SUCCESS;
  return true;
}

bool HttpSendRequestA(HINTERNET request_handle, const char* headers, int32_t headers_length, const void* body,
                      uint32_t body_length) {
  Request* request = Lookup<Request>(request_handle);
  if (request == nullptr) return false;
  if (request->ftp) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  if (headers != nullptr && headers_length != 0 &&
      !HttpAddRequestHeadersA(request_handle, headers, headers_length, HTTP_ADDREQ_FLAG_ADD)) {
    return false;
  }
  // The body is copied into the request, and a null body is sent as empty.
  request->body.assign(body != nullptr ? static_cast<const char*>(body) : "", body != nullptr ? body_length : 0);
  return SendHttp(*request);
}

// Starts a streamed body: the data comes through InternetWriteFile and goes out on
// HttpEndRequestA. Only the header fields of buffers_in are read.
bool HttpSendRequestExA(HINTERNET request_handle, const INTERNET_BUFFERSA* buffers_in, INTERNET_BUFFERSA*, uint32_t,
                        uintptr_t) {
  Request* request = Lookup<Request>(request_handle);
  if (request == nullptr) return false;
  if (request->ftp) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  if (request->transfer != nullptr || request->streaming) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (buffers_in != nullptr && buffers_in->lpcszHeader != nullptr && buffers_in->dwHeadersLength != 0 &&
      !HttpAddRequestHeadersA(request_handle, buffers_in->lpcszHeader,
                              static_cast<int32_t>(buffers_in->dwHeadersLength), HTTP_ADDREQ_FLAG_ADD)) {
    return false;
  }
  request->streaming = true;
  request->body.clear();
  t_last_error = INTERNET_ERROR_SUCCESS;
  return true;
}

bool InternetWriteFile(HINTERNET request_handle, const void* buffer, uint32_t count, uint32_t* written) {
  Request* request = Lookup<Request>(request_handle);
  if (written != nullptr) *written = 0;
  if (request == nullptr) return false;
  if (!request->streaming) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (buffer == nullptr && count != 0) return Fail(INTERNET_ERROR_INVALID_PARAMETER);
  // Collected in memory; nothing reaches the network until HttpEndRequestA.
  request->body.append(static_cast<const char*>(buffer), count);
  if (written != nullptr) *written = count;
  t_last_error = INTERNET_ERROR_SUCCESS;
  return true;
}

bool HttpEndRequestA(HINTERNET request_handle, INTERNET_BUFFERSA*, uint32_t, uintptr_t) {
  Request* request = Lookup<Request>(request_handle);
  if (request == nullptr) return false;
  if (!request->streaming) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  // Cleared before sending, so after a failed send the body cannot be extended with more writes.
  request->streaming = false;
  return SendHttp(*request);
}

// Answers only the raw CR LF header block of the last response.
bool HttpQueryInfoA(HINTERNET request_handle, uint32_t info_level, void* buffer, uint32_t* length, uint32_t*) {
  Request* request = Lookup<Request>(request_handle);
  if (request == nullptr) return false;
  if (request->ftp) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  if (request->transfer == nullptr) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (length == nullptr) return Fail(INTERNET_ERROR_INVALID_PARAMETER);
  // The low 16 bits select the information and any higher modifier bits are ignored.
  if ((info_level & 0xFFFF) != HTTP_QUERY_RAW_HEADERS_CRLF) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  const std::string& headers = request->transfer->headers();
  // Example: with 40 header bytes, a call with *length 0 fails and sets 41, which counts the NUL;
  // a second call with 41 copies the text and its NUL and sets 40.
  if (buffer == nullptr || *length < headers.size() + 1) {
    *length = static_cast<uint32_t>(headers.size() + 1);
    return Fail(INTERNET_ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, headers.c_str(), headers.size() + 1);
  *length = static_cast<uint32_t>(headers.size());
  t_last_error = INTERNET_ERROR_SUCCESS;
  return true;
}

bool InternetReadFile(HINTERNET file_handle, void* buffer, uint32_t count, uint32_t* read) {
  Request* request = Lookup<Request>(file_handle);
  if (read != nullptr) *read = 0;
  if (request == nullptr) return false;
  if (request->transfer == nullptr) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (read == nullptr || (buffer == nullptr && count != 0)) return Fail(INTERNET_ERROR_INVALID_PARAMETER);
  size_t got = 0;
  // A successful read of zero bytes for a non-zero count marks the end of the body.
  if (!request->transfer->Read(buffer, count, &got)) return Fail(ErrorFromCurl(request->transfer->result()));
  *read = static_cast<uint32_t>(got);
  t_last_error = INTERNET_ERROR_SUCCESS;
  return true;
}

// Stores the cookie through a throwaway easy handle tied to g_share, so it lands in the store that
// all requests use. Only the URL's host is kept, and it must be a plain host.
bool InternetSetCookieA(const char* url, const char* name, const char* data) {
  EnsureGlobalInit();
  if (url == nullptr || name == nullptr || data == nullptr || g_share == nullptr) {
    return Fail(INTERNET_ERROR_INVALID_PARAMETER);
  }
  // One line of the store's tab-separated form: nothing in it may break the line.
  auto plain = [](const char* text) { return std::strpbrk(text, "\t\r\n;") == nullptr; };
  // A name or value containing a tab, CR, LF or ';' is refused, as is an empty name.
  if (*name == '\0' || !plain(name) || !plain(data)) return Fail(INTERNET_ERROR_INVALID_PARAMETER);

  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* host = nullptr;
  if (parsed == nullptr || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return Fail(ERROR_INTERNET_INVALID_URL);
  }
  std::string host_text(host);
  curl_free(host);
  if (!IsPlainHost(host_text)) return Fail(ERROR_INTERNET_INVALID_URL);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (easy == nullptr) return Fail(ERROR_INTERNET_EXTENDED_ERROR);
  curl_easy_setopt(easy.get(), CURLOPT_SHARE, g_share);
  // Host only, every path, not secure-only, ends with the session.
  std::string line = host_text + "\tFALSE\t/\tFALSE\t0\t" + name + "\t" + data;
  if (curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str()) != CURLE_OK) {
    return Fail(ERROR_INTERNET_EXTENDED_ERROR);
  }
  t_last_error = INTERNET_ERROR_SUCCESS;
  return true;
}

// Accepts only binary reads and starts the transfer at once, so errors in connecting, logging in
// or finding the file show up here rather than on the first read.
HINTERNET FtpOpenFileA(HINTERNET connection_handle, const char* file_name, uint32_t access, uint32_t flags, uintptr_t) {
  Connection* connection = Lookup<Connection>(connection_handle);
  if (connection == nullptr) return nullptr;
  if (connection->service != INTERNET_SERVICE_FTP) {
    Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  std::optional<std::string> path = UrlObjectPath(file_name);
  // The low two bits of flags hold the transfer type.
  if (access != INTERNET_GENERIC_READ || (flags & 3) != FTP_TRANSFER_TYPE_BINARY || !path) {
    Fail(INTERNET_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto request = std::make_unique<Request>();
  request->connection = *connection;
  request->ftp = true;
  request->url = "ftp://" + connection->host + ":" + std::to_string(connection->port) + *path;
  request->transfer = std::make_unique<CurlTransfer>();
  CURL* easy = request->transfer->easy();
  if (easy == nullptr) {
    Fail(ERROR_INTERNET_EXTENDED_ERROR);
    return nullptr;
  }
  ApplyCommonOptions(easy, *request);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
  // With "-", libcurl uses active mode on the default address.
  if (!connection->passive) curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
  // FTP has no HTTP header block, so headers are not captured.
  if (!request->transfer->Start(false)) {
    Fail(ErrorFromCurl(request->transfer->result()));
    return nullptr;
  }
  t_last_error = INTERNET_ERROR_SUCCESS;
  return Register(std::move(request));
}

uint32_t InternetGetLastError() { return t_last_error; }

// Applies to requests whose options are set after this call.
void InternetSetLimits(const InternetLimits& limits) {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  g_limits = limits;
}

InternetLimits InternetGetLimits() {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  return g_limits;
}

// An empty path leaves libcurl's default certificate bundle in use.
void InternetSetCaFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  g_ca_file = path;
}
