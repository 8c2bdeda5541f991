/*
 * Tests the pull-style client against a LoopbackHttpServer on 127.0.0.1. Each test sets the
 * server's reply for each path, opens the session, connection and request handles through
 * GetRequest, and sends. It then checks the HttpQueryInfoA header text, the sizes and content of
 * InternetReadFile reads, and InternetGetLastError codes. The fixture clears the proxy variables
 * so requests go straight to the loopback server. It also saves the process-wide limits in SetUp
 * and restores them in TearDown, so a test that shortens the stall limit cannot affect later
 * tests.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/inet/Inet.h"
#include "platform/inet/tests/LoopbackHttpServer.h"
#include "tests/support/HeldPort.h"
#include "tests/support/Wait.h"

namespace {

using zelvano::testing::HttpResponse;
using zelvano::testing::LoopbackHttpServer;
using zelvano::testing::PatternBody;

// A GET of one path on 127.0.0.1, through the three handles.
class GetRequest {
 public:
  // Any open that fails leaves its handle null; the later opens are still attempted with that null
  // parent, and the destructor skips null handles.
  GetRequest(int port, const char* path) {
    session_ = InternetOpenA("agent", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    connection_ = InternetConnectA(session_, "127.0.0.1", static_cast<uint16_t>(port), nullptr, nullptr,
                                   INTERNET_SERVICE_HTTP, 0, 0);
    const char* accept[] = {"*/*", nullptr};
    request_ = HttpOpenRequestA(connection_, "GET", path, "HTTP/1.0", nullptr, accept, 0, 0);
  }
  ~GetRequest() {
    // Closes in the reverse order of opening: request, then connection, then session.
    for (HINTERNET handle : {request_, connection_, session_}) {
      if (handle != nullptr) InternetCloseHandle(handle);
    }
  }
  HINTERNET request() const { return request_; }
  bool Send() { return HttpSendRequestA(request_, nullptr, 0, nullptr, 0); }
  // Reads in pieces of `size` until 0 bytes or a failure; the sizes of the reads are recorded.
  bool ReadAll(uint32_t size, std::string& body, std::vector<uint32_t>& reads) {
    std::vector<char> buffer(size);
    for (;;) {
      uint32_t got = 0;
      // A failure returns at once, so `body` keeps what earlier reads appended; the broken-body
      // test relies on that.
      if (!InternetReadFile(request_, buffer.data(), size, &got)) return false;
      if (got == 0) return true;
      reads.push_back(got);
      body.append(buffer.data(), got);
    }
  }

 private:
  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
};

class InetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelvano::testing::ClearProxyEnvironment();
    saved_limits_ = InternetGetLimits();
  }
  void TearDown() override { InternetSetLimits(saved_limits_); }

  LoopbackHttpServer server_;
  InternetLimits saved_limits_;
};

TEST_F(InetTest, ReadsFillTheBufferUntilTheBodyEnds) {
  const std::string small = PatternBody(10000);
  const std::string large = PatternBody(3 * 1024 * 1024 + 123);
  // The small body trickles in 100-byte pieces; the large one comes as fast as it can.
  server_.Set("/small", LoopbackHttpServer::Reply{HttpResponse(200, small), 100});
  server_.Set("/large", HttpResponse(200, large));

  GetRequest get_small(server_.port(), "/small");
  ASSERT_TRUE(get_small.Send());
  std::string body;
  std::vector<uint32_t> reads;
  ASSERT_TRUE(get_small.ReadAll(4096, body, reads));
  EXPECT_EQ(body, small);
  // 10000 bytes in 4096-byte reads give 4096 + 4096 + 1808; the 100-byte trickle must not end a
  // read early, because each read blocks until its buffer is full.
  EXPECT_EQ(reads, (std::vector<uint32_t>{4096, 4096, 1808}));

  GetRequest get_large(server_.port(), "/large");
  ASSERT_TRUE(get_large.Send());
  body.clear();
  reads.clear();
  ASSERT_TRUE(get_large.ReadAll(4096, body, reads));
  EXPECT_TRUE(body == large) << "large body differs, " << body.size() << " bytes read";
  ASSERT_FALSE(reads.empty());
  // 3 * 1024 * 1024 + 123 = 3145851 bytes give 768 full reads of 4096 and a last read of 123
  // bytes.
  for (size_t i = 0; i + 1 < reads.size(); ++i) ASSERT_EQ(reads[i], 4096u) << "read " << i;
  EXPECT_EQ(reads.back(), large.size() % 4096);
}

TEST_F(InetTest, RedirectsAreFollowedAndTheFinalHeadersKept) {
  // /first redirects by a relative Location and /second by an absolute URL, so both forms are
  // followed; X-Hop shows which response's headers were kept.
  server_.Set("/first", HttpResponse(302, "moved", {"Location: /second", "X-Hop: first"}));
  server_.Set("/second", HttpResponse(301, "moved", {"Location: " + server_.Url("/final")}));
  server_.Set("/final", HttpResponse(200, "final body", {"X-Hop: final"}));

  GetRequest get(server_.port(), "/first");
  ASSERT_TRUE(get.Send());
  char headers[1024];
  uint32_t length = sizeof headers;
  ASSERT_TRUE(HttpQueryInfoA(get.request(), HTTP_QUERY_RAW_HEADERS_CRLF, headers, &length, nullptr));
  std::string text(headers, length);
  EXPECT_EQ(text.rfind("HTTP/1.0 200 ", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nX-Hop: final\r\n"), std::string::npos) << text;
  // No header of the first hop may survive into the final header text.
  EXPECT_EQ(text.find("first"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");

  std::string body;
  std::vector<uint32_t> reads;
  ASSERT_TRUE(get.ReadAll(4096, body, reads));
  EXPECT_EQ(body, "final body");
  // One request per hop: /first, /second and /final.
  EXPECT_EQ(server_.Requests().size(), 3u);
}

TEST_F(InetTest, HeadersLargerThanTheBufferFailTheQueryOnly) {
  server_.Set("/h", HttpResponse(200, "body", {"X-Long: " + std::string(300, 'x')}));
  GetRequest get(server_.port(), "/h");
  ASSERT_TRUE(get.Send());
  char headers[100];
  uint32_t length = sizeof headers;
  // The X-Long value alone is 300 bytes, so the 100-byte buffer fails and length reports the size
  // needed, which must exceed 300.
  EXPECT_FALSE(HttpQueryInfoA(get.request(), HTTP_QUERY_RAW_HEADERS_CRLF, headers, &length, nullptr));
  EXPECT_EQ(InternetGetLastError(), INTERNET_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_GT(length, 300u);

  std::string body;
  std::vector<uint32_t> reads;
  // The failed query leaves the body readable.
  ASSERT_TRUE(get.ReadAll(4096, body, reads));
  EXPECT_EQ(body, "body");
}

TEST_F(InetTest, ABrokenOrStalledBodyIsAReadErrorNotAnEnd) {
  InternetLimits limits;
  limits.stall_seconds = 1;
  InternetSetLimits(limits);
  // Both replies announce 1000 bytes. /cut sends 500 and the server then closes the connection.
  // /stall sends no body and holds the connection open, so only the 1-second stall limit can end
  // its read.
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n";
  server_.Set("/cut", head + std::string(500, 'z'));
  server_.Set("/stall", LoopbackHttpServer::Reply{head, 0, true});

  struct Case {
    const char* path;
    std::string arrived;
  };
  for (const Case& c : {Case{"/cut", std::string(500, 'z')}, Case{"/stall", ""}}) {
    SCOPED_TRACE(c.path);
    GetRequest get(server_.port(), c.path);
    ASSERT_TRUE(get.Send());
    auto started = std::chrono::steady_clock::now();
    std::string body;
    std::vector<uint32_t> reads;
    EXPECT_FALSE(get.ReadAll(4096, body, reads));
    EXPECT_NE(InternetGetLastError(), INTERNET_ERROR_SUCCESS);
    // What arrived is still handed over before the failure.
    EXPECT_EQ(body, c.arrived);
    // Neither case may hang: both must fail within the scaled 10-second bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, zelvano::testing::Scaled(std::chrono::seconds(10)));
  }
}

TEST_F(InetTest, AClosedPortFailsTheSend) {
  const zelvano::testing::HeldLoopbackPort closed;
  ASSERT_NE(closed.port(), 0);
  GetRequest get(closed.port(), "/");
  // The connection attempt happens in the send, not in InternetConnectA, so the refused connection
  // shows here.
  EXPECT_FALSE(get.Send());
  EXPECT_EQ(InternetGetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
  uint32_t got = 0;
  char buffer[16];
  // A read after a failed send fails rather than reporting an empty body.
  EXPECT_FALSE(InternetReadFile(get.request(), buffer, sizeof buffer, &got));
}

TEST_F(InetTest, HostsThatCouldChangeTheUrlAreRefused) {
  HINTERNET session = InternetOpenA("agent", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  // Each of these is refused: empty, with user info, with a path, with a port, with a space, with
  // a query, or an IPv6 literal; none is a plain host name or IPv4 address.
  for (const char* host : {"", "user@127.0.0.1", "127.0.0.1/x", "127.0.0.1:80", "a b", "h?q", "[::1]"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(InternetConnectA(session, host, 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
  }
  HINTERNET connection = InternetConnectA(session, "127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  EXPECT_NE(connection, nullptr);
  // An object name with a line break could add a header of its own.
  EXPECT_EQ(HttpOpenRequestA(connection, "GET", "/a\r\nX-Evil: 1", "HTTP/1.0", nullptr, nullptr, 0, 0), nullptr);
  EXPECT_TRUE(InternetCloseHandle(connection));
  // A second close of the same handle fails.
  EXPECT_FALSE(InternetCloseHandle(connection));
  EXPECT_TRUE(InternetCloseHandle(session));
}

}  // namespace
