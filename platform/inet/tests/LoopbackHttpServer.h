#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvano::testing {

// A body whose every position differs from its neighbours, so a lost or repeated piece shows.
inline std::string PatternBody(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return body;
}

// Removes the proxy settings from the environment, so that loopback requests go straight to loopback.
void ClearProxyEnvironment();

// A complete HTTP response: status line, headers with Content-Length, and the body.
std::string HttpResponse(int status, const std::string& body, const std::vector<std::string>& headers = {});

// A small HTTP server on 127.0.0.1 (port picked by the system) with canned answers per path. Each
// connection is served on its own thread; every request is recorded as received.
class LoopbackHttpServer {
 public:
  struct Reply {
    std::string bytes;       // sent as they are (use HttpResponse for a normal answer)
    size_t piece_size = 0;   // when not 0, the bytes go out in pieces of this size, 1 ms apart
    bool hold_open = false;  // keep the connection open after sending, until the server stops
  };
  struct Request {
    std::string head;  // request line and headers, up to the empty line
    std::string body;
    std::string RequestLine() const;
    // Values of every header with this name (compared without case), in order.
    std::vector<std::string> Header(const std::string& name) const;
  };

  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path
  std::string Url(const std::string& path) const;
  // The answer for a path (the request target without the query). Unknown paths get a 404 page.
  void Set(const std::string& path, Reply reply);
  void Set(const std::string& path, const std::string& bytes) { Set(path, Reply{bytes}); }
  // An answer that depends on the request.
  void Set(const std::string& path, std::function<Reply(const Request&)> responder);
  std::vector<Request> Requests() const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::map<std::string, std::function<Reply(const Request&)>> responders_;
  std::vector<Request> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace zelvano::testing
