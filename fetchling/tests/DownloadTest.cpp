#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fetchling/Fetchling.h"
#include "fetchling/tests/RecordingWindow.h"
#include "platform/fs/WindowsPath.h"
#include "platform/inet/Inet.h"
#include "platform/inet/tests/LoopbackHttpServer.h"
#include "platform/inet/tests/ScriptServer.h"
#include "tests/support/TempDir.h"

namespace {

using zelvano::testing::HttpResponse;
using zelvano::testing::LoopbackHttpServer;
using zelvano::testing::PatternBody;
using zelvano::testing::ReadHostFile;
using zelvano::testing::RecordingWindow;
using zelvano::testing::ScriptServer;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

bool Exists(const std::string& host_path) { return access(host_path.c_str(), F_OK) == 0; }

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { zelvano::testing::ClearProxyEnvironment(); }

  // The Windows-form path the exports take for a file of the temporary directory.
  std::string Target(const std::string& name) const { return HostToWindowsPath(dir_.Join(name)).ToUtf8(); }

  TempDir dir_;
  LoopbackHttpServer server_;
};

TEST_F(DownloadTest, AnErrorPageIsWrittenAndCountsAsSuccess) {
  server_.Set("/missing.xml", HttpResponse(404, "<html>no such page</html>"));
  EXPECT_EQ(DownloadFileA(server_.Url("/missing.xml").c_str(), Target("page").c_str()), 1);
  EXPECT_EQ(ReadHostFile(dir_.Join("page")), "<html>no such page</html>");
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("User-Agent"), std::vector<std::string>{"Mozilla/4.0 (compatible; )"});
}

TEST_F(DownloadTest, AFailedRequestCreatesNoFile) {
  int closed_port;
  {
    LoopbackHttpServer gone;
    closed_port = gone.port();
  }
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  for (const std::string& url : {refused, std::string("gopher://127.0.0.1/x")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(DownloadFileA(url.c_str(), Target("out").c_str()), 0);
    EXPECT_EQ(DownloadFileB(url.c_str(), Target("out").c_str(), 0, nullptr), 0);
    EXPECT_FALSE(Exists(dir_.Join("out")));
  }
  server_.Set("/x", HttpResponse(200, "data"));
  EXPECT_EQ(DownloadFileA(server_.Url("/x").c_str(), Target("no-such-dir/out").c_str()), 0);
  EXPECT_EQ(DownloadFileA(nullptr, Target("out").c_str()), 0);
  EXPECT_EQ(DownloadFileA(server_.Url("/x").c_str(), nullptr), 0);
}

TEST_F(DownloadTest, ProgressMessagesFollowTheExpectedSize) {
  server_.Set("/10000", LoopbackHttpServer::Reply{HttpResponse(200, PatternBody(10000)), 1000});
  server_.Set("/empty", HttpResponse(200, ""));
  struct Case {
    const char* path;
    uint32_t expected;
    std::vector<uintptr_t> percentages;
    int result;
  };
  const Case cases[] = {
      {"/10000", 10000, {40, 81, 100}, 1},
      {"/10000", 20000, {20, 40, 50}, 0},
      {"/10000", 5000, {81, 163, 200}, 0},
      // Nothing expected: no division by zero.
      {"/10000", 0, {100, 100, 100}, 0},
      {"/empty", 0, {}, 1},
  };
  for (const Case& c : cases) {
    for (auto* download : {&DownloadFileB, &DownloadFileC}) {
      SCOPED_TRACE(std::string(c.path) + " expecting " + std::to_string(c.expected));
      RecordingWindow window;
      EXPECT_EQ(download(server_.Url(c.path).c_str(), Target("out").c_str(), c.expected, &window), c.result);
      EXPECT_EQ(window.wparams(), c.percentages);
      EXPECT_EQ(window.messages(), std::vector<uint32_t>(c.percentages.size(), WM_DOWNLOAD_PROGRESS));
      EXPECT_FALSE(window.unexpected_lparam());
      EXPECT_EQ(ReadHostFile(dir_.Join("out")).size(), c.path == std::string("/empty") ? 0u : 10000u);
    }
  }
  EXPECT_EQ(DownloadFileB(server_.Url("/10000").c_str(), Target("quiet").c_str(), 10000, nullptr), 1);
  EXPECT_EQ(ReadHostFile(dir_.Join("quiet")), PatternBody(10000));
}

TEST_F(DownloadTest, ABodyThatBreaksOffIsAFailure) {
  server_.Set("/cut", "HTTP/1.0 200 OK\r\nContent-Length: 9000\r\n\r\n" + std::string(5000, 'c'));
  EXPECT_EQ(DownloadFileA(server_.Url("/cut").c_str(), Target("a").c_str()), 0);
  RecordingWindow window;
  EXPECT_EQ(DownloadFileB(server_.Url("/cut").c_str(), Target("b").c_str(), 9000, &window), 0);
  // What arrived is in the file.
  EXPECT_EQ(ReadHostFile(dir_.Join("b")), std::string(5000, 'c'));
  EXPECT_EQ(window.wparams(), (std::vector<uintptr_t>{45, 55}));
}

TEST_F(DownloadTest, ALargeBodyBehindARedirect) {
  const std::string large = PatternBody(3 * 1024 * 1024 + 17);
  server_.Set("/start", HttpResponse(302, "", {"Location: /large.bin"}));
  server_.Set("/large.bin", HttpResponse(200, large));
  RecordingWindow window;
  ASSERT_EQ(DownloadFileB(server_.Url("/start").c_str(), Target("large").c_str(), static_cast<uint32_t>(large.size()),
                          &window),
            1);
  EXPECT_TRUE(ReadHostFile(dir_.Join("large")) == large);
  std::vector<uintptr_t> percentages = window.wparams();
  EXPECT_EQ(percentages.size(), (large.size() + 4095) / 4096);
  EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));
  ASSERT_FALSE(percentages.empty());
  EXPECT_EQ(percentages.back(), 100u);
}

// The HTTPS and FTP servers are started once for these tests.
class RemoteDownloadTest : public DownloadTest {
 protected:
  static void SetUpTestSuite() {
    zelvano::testing::ClearProxyEnvironment();
    files_ = new TempDir;
    certificates_ = new TempDir;
    WriteHostFile(files_->Join("update.xml"), "<UpdateConfig/>");
    https_ = new ScriptServer({"https", files_->path(), certificates_->path()});
    ftp_ = new ScriptServer({"ftp", files_->path()});
  }
  static void TearDownTestSuite() {
    delete ftp_;
    delete https_;
    delete certificates_;
    delete files_;
  }
  void TearDown() override { InternetSetCaFile(""); }

  static std::string HttpsUrl(const std::string& host, const std::string& path) {
    return "https://" + host + ":" + std::to_string(https_->port()) + path;
  }

  static TempDir* files_;
  static TempDir* certificates_;
  static ScriptServer* https_;
  static ScriptServer* ftp_;
};

TempDir* RemoteDownloadTest::files_;
TempDir* RemoteDownloadTest::certificates_;
ScriptServer* RemoteDownloadTest::https_;
ScriptServer* RemoteDownloadTest::ftp_;

TEST_F(RemoteDownloadTest, HttpsNeedsATrustedCertificateForTheHost) {
  server_.Set("/update.xml", HttpResponse(200, "<plain/>"));
  const std::string to_https = HttpsUrl("127.0.0.1", "/update.xml");
  const std::string to_http = server_.Url("/update.xml");
  struct Case {
    bool trust;
    std::string url;
    int result;
  };
  const Case cases[] = {
      {true, HttpsUrl("127.0.0.1", "/update.xml"), 1},
      {false, HttpsUrl("127.0.0.1", "/update.xml"), 0},
      // The certificate is for 127.0.0.1, not for this name.
      {true, HttpsUrl("localhost", "/update.xml"), 0},
      {true, HttpsUrl("127.0.0.1", "/redirect?to=" + to_https), 1},
      // No redirect from https down to plain http.
      {true, HttpsUrl("127.0.0.1", "/redirect?to=" + to_http), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + (c.trust ? " trusted" : " untrusted"));
    InternetSetCaFile(c.trust ? certificates_->Join("cert.pem") : "");
    unlink(dir_.Join("out").c_str());
    EXPECT_EQ(DownloadFileA(c.url.c_str(), Target("out").c_str()), c.result);
    if (c.result == 1) {
      EXPECT_EQ(ReadHostFile(dir_.Join("out")), "<UpdateConfig/>");
    } else {
      EXPECT_FALSE(Exists(dir_.Join("out")));
    }
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(RemoteDownloadTest, FtpFilesAnonymousOrWithALogin) {
  const std::string port = std::to_string(ftp_->port());
  struct Case {
    std::string url;
    int result;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1:" + port + "/update.xml", 1},
      {"ftp://alice:s3cret@127.0.0.1:" + port + "/update.xml", 1},
      {"ftp://alice:wrong@127.0.0.1:" + port + "/update.xml", 0},
      {"ftp://127.0.0.1:" + port + "/absent.xml", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    unlink(dir_.Join("out").c_str());
    RecordingWindow window;
    EXPECT_EQ(DownloadFileB(c.url.c_str(), Target("out").c_str(), 15, &window), c.result);
    if (c.result == 1) {
      EXPECT_EQ(ReadHostFile(dir_.Join("out")), "<UpdateConfig/>");
      EXPECT_EQ(window.wparams(), std::vector<uintptr_t>{100});
    } else {
      EXPECT_FALSE(Exists(dir_.Join("out")));
    }
  }
}

}  // namespace
