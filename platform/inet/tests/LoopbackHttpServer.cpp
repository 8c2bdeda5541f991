#include "platform/inet/tests/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace zelvano::testing {

namespace {

// Bounds each wait for request bytes, so a client that never finishes its request cannot keep a
// worker waiting indefinitely.
constexpr int kReceiveTimeoutMs = 5000;

std::string Lower(std::string text) {
  for (char& c : text) {
    // ASCII only: 'A'..'Z' shift by 32 to 'a'..'z'; other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a send to a socket the client has closed return an error instead of
    // raising SIGPIPE in the test process.
    ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Appends what arrives to `into`; false at the end of the stream, on error or after the time limit.
bool ReceiveMore(int fd, std::string& into) {
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, kReceiveTimeoutMs) <= 0) return false;
  char buffer[4096];
  ssize_t got = recv(fd, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  into.append(buffer, static_cast<size_t>(got));
  return true;
}

}  // namespace

void ClearProxyEnvironment() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
}

std::string HttpResponse(int status, const std::string& body, const std::vector<std::string>& headers) {
  std::string response = "HTTP/1.0 " + std::to_string(status) + " Status\r\n";
  for (const std::string& header : headers) response += header + "\r\n";
  response += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return response + body;
}

std::string LoopbackHttpServer::Request::RequestLine() const { return head.substr(0, head.find("\r\n")); }

std::vector<std::string> LoopbackHttpServer::Request::Header(const std::string& name) const {
  std::vector<std::string> values;
  std::string wanted = Lower(name) + ":";
  // Skips the request line; each pass moves past one CR LF and takes the line up to the next one.
  size_t start = head.find("\r\n");
  while (start != std::string::npos && start + 2 < head.size()) {
    start += 2;
    size_t end = head.find("\r\n", start);
    std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Case-insensitive match on the name plus its colon, so "content-length: 12" gives "12" after
    // skipping spaces, while "Content-Length-X: 1" does not match.
    if (Lower(line.substr(0, wanted.size())) == wanted) {
      size_t value = line.find_first_not_of(' ', wanted.size());
      values.push_back(value == std::string::npos ? std::string() : line.substr(value));
    }
    start = end;
  }
  return values;
}

LoopbackHttpServer::LoopbackHttpServer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // With stopping_ set under the lock, any connection accepted from now on is closed at once;
    // shutting down the open sockets wakes workers blocked in poll or send.
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  stopped_cv_.notify_all();
  // Makes the blocked accept4 fail so AcceptLoop returns.
  if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor is joined first so workers_ no longer grows while it is walked.
  for (std::thread& worker : workers_) worker.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::Set(const std::string& path, Reply reply) {
  Set(path, [reply](const Request&) { return reply; });
}

void LoopbackHttpServer::Set(const std::string& path, std::function<Reply(const Request&)> responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responders_[path] = std::move(responder);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void LoopbackHttpServer::AcceptLoop() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void LoopbackHttpServer::Serve(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string received;
  size_t head_end;
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    if (!ReceiveMore(fd, received)) break;
  }
  // If the head never completes, the reply stays empty and the socket is just closed.
  Reply reply;
  if (head_end != std::string::npos) {
    Request request;
    // The head keeps the last header's CR LF so Header can find each line by its CR LF; anything
    // after the blank line is the start of the body.
    request.head = received.substr(0, head_end + 2);
    request.body = received.substr(head_end + 4);
    std::vector<std::string> length = request.Header("Content-Length");
    size_t body_size = length.empty() ? 0 : std::strtoul(length[0].c_str(), nullptr, 10);
    while (request.body.size() < body_size && ReceiveMore(fd, request.body)) {
    }
    std::string line = request.RequestLine();
    // "GET /a?b HTTP/1.0" gives target "/a?b" and path "/a".
    size_t target_start = line.find(' ') + 1;
    std::string target = line.substr(target_start, line.find(' ', target_start) - target_start);
    std::string path = target.substr(0, target.find('?'));
    std::function<Reply(const Request&)> responder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      auto found = responders_.find(path);
      if (found != responders_.end()) responder = found->second;
    }
    reply = responder ? responder(request) : Reply{HttpResponse(404, "<html>not found</html>")};
  }
  const char* data = reply.bytes.data();
  size_t left = reply.bytes.size();
  // piece_size 0 sends everything in one piece; a piece_size of 100 sends 100 bytes, sleeps 1 ms
  // and repeats, with no sleep after the last piece.
  size_t piece = reply.piece_size == 0 ? left : reply.piece_size;
  while (left > 0) {
    size_t n = std::min(piece, left);
    if (!SendAll(fd, data, n)) break;
    data += n;
    left -= n;
    if (left > 0 && reply.piece_size != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // A held connection stays open until the destructor sets stopping_.
  if (reply.hold_open) stopped_cv_.wait(lock, [this] { return stopping_; });
  // The fd is removed under the lock before it is closed, so the destructor never shuts down an fd
  // number that is already closed and may have been reused.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

}  // namespace zelvano::testing
