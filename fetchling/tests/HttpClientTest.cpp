#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetchling/HttpClient.h"
#include "platform/fs/WindowsPath.h"
#include "platform/inet/tests/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"

namespace {

using zelvano::testing::HttpResponse;
using zelvano::testing::LoopbackHttpServer;

constexpr char kEmptyMultipart[] = "----MULTI-PARTS-FORM-DATA-BOUNDARY--\r\n";

// Gives the tests the client's fields, which nothing else in the library fills.
class TestClient : public CHttpClient {
 public:
  using CHttpClient::cookies_;
  using CHttpClient::form_args_;
  using CHttpClient::port_;
  using CHttpClient::user_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { zelvano::testing::ClearProxyEnvironment(); }

  std::string ReadBody(CHttpClient& client) {
    std::string body;
    char buffer[1000];
    while (uint32_t got = client.ReadChunk(buffer, sizeof buffer)) body.append(buffer, got);
    return body;
  }

  LoopbackHttpServer server_;
};

TEST_F(HttpClientTest, GetSendsOneRequestAndReadsTheResponse) {
  server_.Set("/doc", HttpResponse(200, "the body", {"X-Test: yes"}));
  CHttpClient client;
  ASSERT_TRUE(client.OpenUrl(server_.Url("/doc?x=1").c_str(), nullptr, nullptr, "agent/1"));
  EXPECT_EQ(client.path(), "/doc?x=1");
  ASSERT_TRUE(client.SendRequest(client.path().c_str(), HTTP_VERB_GET, "http://referrer.example/"));

  char headers[1024] = {};
  uint32_t length = client.QueryRawHeaders(headers, sizeof headers);
  EXPECT_EQ(length, std::string(headers).size());
  EXPECT_EQ(std::string(headers).rfind("HTTP/1.0 200 ", 0), 0u) << headers;
  EXPECT_NE(std::string(headers).find("X-Test: yes\r\n"), std::string::npos);
  EXPECT_EQ(ReadBody(client), "the body");
  EXPECT_TRUE(client.HasOpenRequest());
  EXPECT_EQ(client.LastError(), "");

  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].RequestLine(), "GET /doc?x=1 HTTP/1.0");
  EXPECT_EQ(requests[0].Header("Accept"), std::vector<std::string>{"*/*"});
  EXPECT_EQ(requests[0].Header("User-Agent"), std::vector<std::string>{"agent/1"});
  EXPECT_EQ(requests[0].Header("Referer"), std::vector<std::string>{"http://referrer.example/"});
  EXPECT_TRUE(requests[0].Header("Authorization").empty());
}

TEST_F(HttpClientTest, PortZeroMeansTheSchemesDefault) {
  struct Case {
    const char* url;
    int port;
  };
  for (const Case& c :
       {Case{"http://127.0.0.1:0/x", 80}, Case{"https://127.0.0.1:0/", 443}, Case{"ftp://127.0.0.1:0/", 21}}) {
    SCOPED_TRACE(c.url);
    TestClient client;
    // Connecting does no network work, so nothing needs to listen there.
    ASSERT_TRUE(client.OpenUrl(c.url, nullptr, nullptr, "agent"));
    EXPECT_EQ(client.port_, c.port);
  }
}

TEST_F(HttpClientTest, FailuresGiveTheirErrorTexts) {
  struct Case {
    std::string url;
    int verb;
    const char* error;
  };
  const Case cases[] = {
      {"gopher://127.0.0.1/", HTTP_VERB_GET, "connect failed..."},
      {"httpx://127.0.0.1/", HTTP_VERB_GET, "connect failed..."},
      {"http://127.0.0.1:70000/", HTTP_VERB_GET, "connect failed..."},
      {"http://u:p@127.0.0.1@evil.example/", HTTP_VERB_GET, "connect failed..."},
      // FTP serves files, never forms.
      {"ftp://127.0.0.1:" + std::to_string(server_.port()) + "/", HTTP_VERB_POST_FORM, "request failed..."},
      {"ftp://127.0.0.1:" + std::to_string(server_.port()) + "/", HTTP_VERB_POST_MULTIPART, "request failed..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CHttpClient client;
    bool sent = client.OpenUrl(c.url.c_str(), nullptr, nullptr, "agent") &&
                client.SendRequest(client.path().c_str(), c.verb, nullptr);
    EXPECT_FALSE(sent);
    EXPECT_EQ(client.LastError(), c.error);
    EXPECT_FALSE(client.HasOpenRequest());
  }

  CHttpClient unconnected;
  EXPECT_FALSE(unconnected.SendRequest("/", HTTP_VERB_GET, nullptr));
  EXPECT_EQ(unconnected.LastError(), "handle not opened...");
  char buffer[16];
  EXPECT_EQ(unconnected.ReadChunk(buffer, sizeof buffer), 0u);
  EXPECT_EQ(unconnected.LastError(), "connection failed...");

  CHttpClient client;
  ASSERT_TRUE(client.OpenUrl(server_.Url("/").c_str(), nullptr, nullptr, "agent"));
  EXPECT_FALSE(client.SendRequest("/", 7, nullptr));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HttpClientTest, CredentialsAreSentOnlyWhenChallengedAndTheCallersWin) {
  server_.Set("/private", [](const LoopbackHttpServer::Request& request) {
    if (request.Header("Authorization").empty()) {
      return LoopbackHttpServer::Reply{HttpResponse(401, "who?", {"WWW-Authenticate: Basic realm=\"z\""})};
    }
    return LoopbackHttpServer::Reply{HttpResponse(200, "secret")};
  });
  struct Case {
    const char* user;
    const char* password;
    const char* authorization;
  };
  const Case cases[] = {
      {"caller", "callerpw", "Basic Y2FsbGVyOmNhbGxlcnB3"},  // caller:callerpw
      {nullptr, nullptr, "Basic dXJsdXNlcjp1cmxwdw=="},      // urluser:urlpw
  };
  const std::string url = "http://urluser:urlpw@127.0.0.1:" + std::to_string(server_.port()) + "/private";
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authorization);
    CHttpClient client;
    ASSERT_TRUE(client.OpenUrl(url.c_str(), c.user, c.password, "agent"));
    ASSERT_TRUE(client.SendRequest(client.path().c_str(), HTTP_VERB_GET, nullptr));
    EXPECT_EQ(ReadBody(client), "secret");
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), seen + 2);
    EXPECT_TRUE(requests[seen].Header("Authorization").empty());
    EXPECT_EQ(requests[seen + 1].Header("Authorization"), std::vector<std::string>{c.authorization});
    seen = requests.size();
  }
}

TEST_F(HttpClientTest, FormPostsWithoutFields) {
  server_.Set("/form", HttpResponse(200, "ok"));
  for (int verb : {HTTP_VERB_POST_FORM, HTTP_VERB_POST_MULTIPART}) {
    CHttpClient client;
    ASSERT_TRUE(client.OpenUrl(server_.Url("/form").c_str(), nullptr, nullptr, "agent"));
    ASSERT_TRUE(client.SendRequest("/form", verb, nullptr));
    EXPECT_EQ(ReadBody(client), "ok");
  }
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].RequestLine(), "POST /form HTTP/1.0");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].Header("Content-Length"), std::vector<std::string>{"0"});
  EXPECT_EQ(requests[0].Header("Content-Type"), std::vector<std::string>{"application/x-www-form-urlencoded"});

  EXPECT_EQ(requests[1].RequestLine(), "POST /form HTTP/1.0");
  EXPECT_EQ(requests[1].body, kEmptyMultipart);
  EXPECT_EQ(requests[1].Header("Content-Length"), std::vector<std::string>{"38"});
  EXPECT_EQ(requests[1].Header("Content-Type"),
            std::vector<std::string>{"multipart/form-data; boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY"});
  EXPECT_EQ(requests[1].Header("Accept"), std::vector<std::string>{"*/*"});
}

TEST_F(HttpClientTest, AFormPostAnsweredWithARedirectIsNotFollowed) {
  server_.Set("/form", HttpResponse(302, "moved", {"Location: /elsewhere"}));
  CHttpClient client;
  ASSERT_TRUE(client.OpenUrl(server_.Url("/form").c_str(), nullptr, nullptr, "agent"));
  ASSERT_TRUE(client.SendRequest("/form", HTTP_VERB_POST_FORM, nullptr));
  EXPECT_EQ(ReadBody(client), "moved");
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(HttpClientTest, FieldsAndCookiesWhenTheListsHoldThem) {
  zelvano::testing::TempDir dir;
  zelvano::testing::WriteHostFile(dir.Join("up.bin"), std::string("file\0bytes", 10));
  const std::string file = HostToWindowsPath(dir.Join("up.bin")).ToUtf8();
  const std::string missing = HostToWindowsPath(dir.Join("missing.bin")).ToUtf8();
  server_.Set("/form", HttpResponse(200, "ok"));

  TestClient client;
  ASSERT_TRUE(client.OpenUrl(server_.Url("/form").c_str(), nullptr, nullptr, "agent"));
  client.form_args_ = {{"a", "1", false}, {"b", "two", false}};
  client.cookies_ = {{"session", "abc"}};
  ASSERT_TRUE(client.SendRequest("/form", HTTP_VERB_POST_FORM, nullptr));
  client.form_args_ = {{"na\"me", "v", false}, {"f", file, true}, {"g", missing, true}};
  ASSERT_TRUE(client.SendRequest("/form", HTTP_VERB_POST_MULTIPART, nullptr));

  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "a=1&b=two");
  EXPECT_EQ(requests[0].Header("Cookie"), std::vector<std::string>{"session=abc"});
  const std::string b = "--MULTI-PARTS-FORM-DATA-BOUNDARY";
  const std::string expected = "--" + b + "\r\nContent-Disposition: form-data; name=\"na%22me\"\r\n\r\nv\r\n" + "--" +
                               b + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + file + "\"\r\n\r\n" +
                               std::string("file\0bytes", 10) + "\r\n" + "--" + b +
                               "\r\nContent-Disposition: form-data; name=\"g\"; filename=\"" + missing + "\"\r\n\r\n" +
                               "--" + b + "--\r\n";
  EXPECT_EQ(requests[1].body, expected);
  EXPECT_EQ(requests[1].Header("Content-Length"), std::vector<std::string>{std::to_string(expected.size())});
}

TEST_F(HttpClientTest, AReadErrorClosesTheRequest) {
  server_.Set("/cut", "HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(1500, 'c'));
  CHttpClient client;
  ASSERT_TRUE(client.OpenUrl(server_.Url("/cut").c_str(), nullptr, nullptr, "agent"));
  ASSERT_TRUE(client.SendRequest("/cut", HTTP_VERB_GET, nullptr));
  EXPECT_EQ(ReadBody(client), std::string(1500, 'c'));
  EXPECT_FALSE(client.HasOpenRequest());
  EXPECT_EQ(client.LastError(), "response failed...");
}

}  // namespace
