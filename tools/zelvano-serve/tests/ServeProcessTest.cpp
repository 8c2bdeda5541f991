// The share service in a process of its own (zelvano-serve over a temporary program directory),
// driven over 127.0.0.1. Each request comes from its own loopback address, so that the log lines of
// each request can be picked out by the address they carry.

#include <ace/INET_Addr.h>
#include <ace/Init_ACE.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Dgram.h>
#include <ace/SOCK_Stream.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/codec/ZlibCodec.h"
#include "common/log/OperationLog.h"
#include "platform/fs/WindowsPath.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HeldPort.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "transfer/discovery/DiscoveryRequest.h"
#include "transfer/discovery/ReplyRateLimit.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/SiteRecord.h"
#include "transfer/serving/TransferConnection.h"
#include "transfer/serving/UploadTransferConnection.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using zelvano::testing::ChildProcess;
using zelvano::testing::HeldLoopbackPort;
using zelvano::testing::ReadHostFile;
using zelvano::testing::TempDir;
using zelvano::testing::WaitUntil;
using zelvano::testing::WriteHostFile;

class AceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ACE::init(); }
  void TearDown() override { ACE::fini(); }
};
const auto* const kAce = ::testing::AddGlobalTestEnvironment(new AceEnvironment);

constexpr size_t kFileSize = 5000;  // share\a.txt: a full page and a short one

Bytes Pattern(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i % 3 == 0 ? generator() : i / 64);
  return bytes;
}

template <typename Record>
Bytes Encode(const Record& record) {
  const auto bytes = record.Encode();
  return Bytes(bytes.begin(), bytes.end());
}

Bytes Header(uint32_t type, const CString& user, const CString& password) {
  return Encode(PeerRequestHeader{type, user, password});
}
Bytes BrowseReq(const CString& user, const CString& password, const CString& path) {
  BrowseRequest r;
  r.header.user = user;
  r.header.password = password;
  r.path = path;
  return Encode(r);
}
Bytes DownloadReq(const CString& user, const CString& password, const CString& path, uint32_t page) {
  PageRequest r;
  r.header.user = user;
  r.header.password = password;
  r.path = path;
  r.page_index = page;
  return Encode(r);
}
Bytes MakeDirReq(const CString& user, const CString& password, const CString& path) {
  MakeDirRequest r;
  r.header.user = user;
  r.header.password = password;
  r.path = path;
  return Encode(r);
}
Bytes UploadReq(const CString& user, const CString& password, const CString& path, uint32_t size) {
  UploadRequest r;
  r.header.user = user;
  r.header.password = password;
  r.path = path;
  r.file_size = size;
  return Encode(r);
}

std::string Ip(int octet) { return "127.0.0." + std::to_string(octet); }

struct LogLine {
  int kind;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

void PrintTo(const LogLine& line, std::ostream* os) { *os << "{" << line.kind << ", \"" << line.text << "\"}"; }

struct ServerOptions {
  int need_login = 1;
  int zip_buf = 0;
  // The process's descriptor limit (soft and hard); 0 keeps the test's own.
  int descriptor_limit = 0;
  // The first record's limit (--first-record-ms); 0 keeps the service's own.
  std::chrono::milliseconds first_record{0};
};

// A program directory with shares, users and an upload directory, and the server process over it.
class ServeProcess {
 public:
  explicit ServeProcess(const ServerOptions& options) {
    for (const char* d : {"config", "log", "share", "share/sub", "share2", "outside", "upload", "upload/dir"}) {
      EXPECT_EQ(mkdir(dir_.Join(d).c_str(), 0755), 0);
    }
    file_ = Pattern(kFileSize, 11);
    WriteHostFile(dir_.Join("share/a.txt"), std::string(file_.begin(), file_.end()));
    WriteHostFile(dir_.Join("share/sub/b.txt"), "b");
    WriteHostFile(dir_.Join("share2/c.txt"), "c");
    WriteHostFile(dir_.Join("outside/secret.txt"), "secret");
    WriteHostFile(dir_.Join("upload/file"), "f");
    EXPECT_EQ(symlink(dir_.Join("outside").c_str(), dir_.Join("share/out-link").c_str()), 0);
    EXPECT_EQ(symlink(dir_.Join("outside").c_str(), dir_.Join("upload/out-link").c_str()), 0);
    root_ = HostToWindowsPath(dir_.path());

    CAppConfigDocument doc;
    doc.BuildDefaults();
    doc.SetLocalSiteName(u"测试站点");
    doc.SetNeedLogin(options.need_login);
    doc.SetZipBuf(options.zip_buf);
    doc.SetUploadDir(Win(u"upload\\"));
    // Stored as the share page stores it: two backslashes after the drive.
    doc.AddShareDir(u"share", u"Z:\\\\" + root_.Mid(3) + u"\\share\\");
    doc.AddUser(u"full", u"pw-full", 1, 1, 1, 1, 0);
    doc.AddUser(u"shallow", u"pw-shallow", 1, 1, 0, 1, 0);
    doc.AddUser(u"disabled", u"pw-disabled", 1, 1, 1, 1, 1);
    doc.AddUser(u"nobrowse", u"pw-nobrowse", 0, 1, 1, 1, 0);
    doc.AddUser(u"nodownload", u"pw-nodownload", 1, 0, 1, 1, 0);
    doc.AddUser(u"noupload", u"pw-noupload", 1, 1, 1, 0, 0);
    EXPECT_TRUE(doc.SaveXmlDocument(HostToWindowsPath(dir_.Join("config")) + u"\\appconfig.xml"));
    Start(options.descriptor_limit, options.first_record);
  }

  CString Win(const char16_t* relative) const { return root_ + u"\\" + relative; }
  const Bytes& file() const { return file_; }
  int port() const { return port_; }
  int udp_port() const { return udp_port_; }
  const TempDir& dir() const { return dir_; }
  pid_t pid() const { return process_.pid(); }

  // SIGTERM; gives how long the process took to end.
  Clock::duration Stop() {
    const Clock::time_point start = Clock::now();
    const int status = process_.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return Clock::now() - start;
  }

  // The log after Stop, oldest first.
  std::vector<LogLine> Log() const {
    const std::string bytes = ReadHostFile(dir_.Join("log/Corvane.Log"));
    std::vector<LogLine> lines;
    for (size_t at = 0; at + OperationLogRecord::kSize <= bytes.size(); at += OperationLogRecord::kSize) {
      const OperationLogRecord record = OperationLogRecord::Load(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
      lines.push_back({record.kind, CString(record.text).ToUtf8()});
    }
    return lines;
  }

  // The lines that carry this address.
  std::vector<LogLine> LinesOf(const std::string& ip) const {
    std::vector<LogLine> mine;
    for (const LogLine& line : Log()) {
      const size_t at = line.text.find(ip);
      if (at == std::string::npos) continue;
      const size_t end = at + ip.size();
      if (end == line.text.size() || line.text[end] == ' ') mine.push_back(line);
    }
    return mine;
  }

 private:
  // The server takes ports the system chooses and reports them.
  void Start(int descriptor_limit, std::chrono::milliseconds first_record) {
    std::vector<std::string> args = {dir_.path(), "--port", "0", "--udp-port", "0"};
    if (first_record.count() > 0) {
      args.push_back("--first-record-ms");
      args.push_back(std::to_string(first_record.count()));
    }
    if (descriptor_limit > 0) {
      std::vector<std::string> limited = {
          "--nofile=" + std::to_string(descriptor_limit) + ":" + std::to_string(descriptor_limit), ZELVANO_SERVE_PATH};
      limited.insert(limited.end(), args.begin(), args.end());
      ASSERT_TRUE(process_.Start("/usr/bin/prlimit", limited)) << "zelvano-serve did not start";
    } else {
      ASSERT_TRUE(process_.Start(ZELVANO_SERVE_PATH, args)) << "zelvano-serve did not start";
    }
    port_ = process_.ReportedNumber("port");
    udp_port_ = process_.ReportedNumber("udp-port");
    ASSERT_GT(port_, 0);
    ASSERT_GT(udp_port_, 0);
  }

  TempDir dir_;
  CString root_;
  Bytes file_;
  int port_ = 0;
  int udp_port_ = 0;
  ChildProcess process_;
};

// A connection from 127.0.0.<octet>.
class Client {
 public:
  // `receive_buffer` > 0: the socket's receive buffer, set before it connects (a peer that reads slowly).
  Client(int port, int octet, int receive_buffer = 0) {
    ACE_INET_Addr server(static_cast<u_short>(port), "127.0.0.1", AF_INET);
    ACE_INET_Addr local(static_cast<u_short>(0), Ip(octet).c_str(), AF_INET);
    if (receive_buffer > 0) {
      stream_.open(SOCK_STREAM, PF_INET, 0, 0);
      stream_.set_option(SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    }
    ACE_SOCK_Connector connector;
    ACE_Time_Value limit(5);
    connected_ = connector.connect(stream_, server, &limit, local) == 0;
    EXPECT_TRUE(connected_) << "connect from " << Ip(octet);
  }
  ~Client() { stream_.close(); }

  void Send(const Bytes& bytes) {
    ASSERT_EQ(stream_.send_n(bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void EndSending() { stream_.close_writer(); }
  // Exactly `count` bytes, or nothing.
  std::optional<Bytes> Receive(size_t count) {
    Bytes bytes(count);
    ACE_Time_Value limit(10);
    if (stream_.recv_n(bytes.data(), count, &limit) != static_cast<ssize_t>(count)) return std::nullopt;
    return bytes;
  }
  // Everything until the server closes; nothing when it does not close in time.
  std::optional<Bytes> ReceiveUntilClosed(std::chrono::milliseconds wait = 10s) {
    Bytes all;
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
      uint8_t buffer[4096];
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      ACE_Time_Value limit(static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000));
      const ssize_t n = stream_.recv(buffer, sizeof(buffer), &limit);
      if (n == 0) return all;
      if (n < 0) return errno == ECONNRESET ? std::optional<Bytes>(all) : std::nullopt;
      all.insert(all.end(), buffer, buffer + n);
    }
  }
  bool connected() const { return connected_; }
  // True when the server has ended the connection (looked at without waiting).
  bool ClosedByServer() {
    uint8_t byte;
    ACE_Time_Value none(0);
    const ssize_t n = stream_.recv(&byte, 1, &none);
    return n == 0 || (n < 0 && errno != ETIME && errno != EWOULDBLOCK);
  }

 private:
  ACE_SOCK_Stream stream_;
  bool connected_ = false;
};

// What the server answers.
enum class Reply { Closed, Listing, Page0, Page1, PageOfB, MakeDirOk, MakeDirFailed, PageRequestBack };

// Reads the answer of `reply` and checks it.
void ExpectReply(Client& client, Reply reply, const ServeProcess& server) {
  switch (reply) {
    case Reply::Closed: {
      const std::optional<Bytes> rest = client.ReceiveUntilClosed();
      ASSERT_TRUE(rest);
      EXPECT_TRUE(rest->empty()) << rest->size() << " bytes";
      return;
    }
    case Reply::Listing: {
      const std::optional<Bytes> rest = client.ReceiveUntilClosed();
      ASSERT_TRUE(rest);
      ASSERT_GE(rest->size(), BrowseReplyHeader::kSize);
      const uint32_t count = BrowseReplyHeader::Decode(rest->data()).count;
      EXPECT_GE(count, 1u);
      EXPECT_EQ(rest->size(), BrowseReplyHeader::kSize + count * BrowseEntry::kSize);
      return;
    }
    case Reply::Page0:
    case Reply::Page1: {
      const uint32_t index = reply == Reply::Page0 ? 0 : 1;
      const std::optional<Bytes> head = client.Receive(PageHeader::kSize);
      ASSERT_TRUE(head);
      const PageHeader header = PageHeader::Decode(head->data());
      EXPECT_EQ(header.page_index, index);
      ASSERT_GT(header.length, 0u);
      ASSERT_LE(header.length, PEER_PAGE_DATA_CAP);
      const std::optional<Bytes> data = client.Receive(header.length);
      ASSERT_TRUE(data);
      Bytes page = *data;
      if (header.compressed == 1) {
        int length = 0;
        const std::unique_ptr<uint8_t[]> inflated =
            DecompressBuffer(data->data(), static_cast<int>(data->size()), &length, 8192);
        ASSERT_TRUE(inflated);
        page.assign(inflated.get(), inflated.get() + length);
      }
      const size_t begin = index * PEER_PAGE_SIZE;
      const size_t end = std::min(kFileSize, begin + PEER_PAGE_SIZE);
      EXPECT_EQ(page, Bytes(server.file().begin() + static_cast<ptrdiff_t>(begin),
                            server.file().begin() + static_cast<ptrdiff_t>(end)));
      return;
    }
    case Reply::PageOfB: {
      const std::optional<Bytes> head = client.Receive(PageHeader::kSize);
      ASSERT_TRUE(head);
      const PageHeader header = PageHeader::Decode(head->data());
      const std::optional<Bytes> data = client.Receive(header.length);
      ASSERT_TRUE(data);
      int length = 0;
      const std::unique_ptr<uint8_t[]> inflated =
          header.compressed == 1 ? DecompressBuffer(data->data(), static_cast<int>(data->size()), &length, 8192)
                                 : nullptr;
      const Bytes page = header.compressed == 1 && inflated ? Bytes(inflated.get(), inflated.get() + length) : *data;
      EXPECT_EQ(page, Bytes{'b'});
      return;
    }
    case Reply::MakeDirOk:
    case Reply::MakeDirFailed: {
      const std::optional<Bytes> bytes = client.Receive(MakeDirReply::kSize);
      ASSERT_TRUE(bytes);
      const MakeDirReply answer = MakeDirReply::Decode(bytes->data());
      EXPECT_EQ(answer.ok, reply == Reply::MakeDirOk ? 1u : 0u);
      EXPECT_EQ(answer.error, reply == Reply::MakeDirOk ? 0u : 6u);
      const std::optional<Bytes> rest = client.ReceiveUntilClosed();
      ASSERT_TRUE(rest);
      EXPECT_TRUE(rest->empty());
      return;
    }
    case Reply::PageRequestBack: {
      // The roles reverse: the receiver asks for the first page, with an empty login and path.
      const std::optional<Bytes> bytes = client.Receive(PageRequest::kSize);
      ASSERT_TRUE(bytes);
      const PageRequest ask = PageRequest::Decode(bytes->data());
      EXPECT_EQ(ask.header.type, PEER_REQ_DOWNLOAD);
      EXPECT_EQ(ask.page_index, 0u);
      EXPECT_TRUE(ask.header.user.IsEmpty());
      EXPECT_TRUE(ask.path.IsEmpty());
      return;
    }
  }
}

constexpr int kInfo = LOG_KIND_INFO;
constexpr int kError = LOG_KIND_ERROR;

struct RequestCase {
  std::string name;
  Bytes request;
  Reply reply;
  // Lines with "%ip" for the request's address.
  std::vector<LogLine> lines;
  bool end_sending = false;  // the client stops sending after the request
};

std::string WithIp(std::string text, const std::string& ip) {
  const size_t at = text.find("%ip");
  if (at != std::string::npos) text.replace(at, 3, ip);
  return text;
}

// Runs each case from its own address, then stops the server and compares each address's lines.
void RunCases(ServeProcess& server, const std::vector<RequestCase>& cases, int first_octet = 10) {
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Client client(server.port(), first_octet + static_cast<int>(i));
    ASSERT_TRUE(client.connected());
    client.Send(cases[i].request);
    if (cases[i].end_sending) client.EndSending();
    ExpectReply(client, cases[i].reply, server);
  }
  server.Stop();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string ip = Ip(first_octet + static_cast<int>(i));
    std::vector<LogLine> expected;
    for (const LogLine& line : cases[i].lines) expected.push_back({line.kind, WithIp(line.text, ip)});
    EXPECT_EQ(server.LinesOf(ip), expected);
  }
  for (const LogLine& line : server.Log()) EXPECT_EQ(line.text.find("pw-"), std::string::npos) << line.text;
}

std::string U8(const CString& text) { return text.ToUtf8(); }

TEST(ServeProcessTest, RequestsWithLoginAreCheckedAgainstUsersAndRights) {
  ServeProcess server({.need_login = 1});
  const CString share = server.Win(u"share\\");
  const CString sub = server.Win(u"share\\sub\\");
  const CString a = server.Win(u"share\\a.txt");
  const CString b = server.Win(u"share\\sub\\b.txt");
  auto browse = [](const std::string& user, const CString& path) {
    return LogLine{kInfo, "远程连接 %ip 用户 " + user + " 请求浏览目录 " + U8(path)};
  };
  auto download = [](const std::string& user, const CString& path) {
    return LogLine{kInfo, "远程连接 %ip 用户 " + user + " 请求下载文件 " + U8(path)};
  };
  auto makedir = [](const std::string& user, const std::string& path) {
    return LogLine{kInfo, "远程连接 %ip 用户 " + user + " 请求上传目录 " + path};
  };
  auto upload = [](const std::string& user, const std::string& path) {
    return LogLine{kInfo, "远程连接 %ip 用户 " + user + " 请求上传文件 " + path};
  };
  auto refused = [](const std::string& user) { return LogLine{kError, "用户 %ip " + user + " 验证失败"}; };
  auto no_download = [](const std::string& user) {
    return LogLine{kError, "用户 ip: %ip user: " + user + " 下载权限验证失败"};
  };
  auto no_makedir = [](const std::string& user) {
    return LogLine{kError, "用户 %ip " + user + " 上传目录权限验证失败"};
  };
  auto no_upload = [](const std::string& user) {
    return LogLine{kError, "用户 %ip " + user + " 上传文件权限验证失败"};
  };
  Bytes truncated_body = BrowseReq(u"full", u"pw-full", share);
  truncated_body.resize(PeerRequestHeader::kSize + 100);

  const std::vector<RequestCase> cases = {
      {"share list", BrowseReq(u"full", u"pw-full", u""), Reply::Listing, {browse("full", u"")}},
      {"missing user", BrowseReq(u"ghost", u"pw-full", u""), Reply::Closed, {refused("ghost"), browse("ghost", u"")}},
      {"wrong password", BrowseReq(u"full", u"pw-bad", u""), Reply::Closed, {refused("full"), browse("full", u"")}},
      {"empty login", BrowseReq(u"", u"", u""), Reply::Closed, {refused(""), browse("", u"")}},
      {"disabled user",
       BrowseReq(u"disabled", u"pw-disabled", u""),
       Reply::Closed,
       {refused("disabled"), browse("disabled", u"")}},
      {"no browse right",
       BrowseReq(u"nobrowse", u"pw-nobrowse", share),
       Reply::Closed,
       {refused("nobrowse"), browse("nobrowse", share)}},
      {"shallow user browses a share",
       BrowseReq(u"shallow", u"pw-shallow", share),
       Reply::Listing,
       {browse("shallow", share)}},
      {"shallow user below a share",
       BrowseReq(u"shallow", u"pw-shallow", sub),
       Reply::Closed,
       {refused("shallow"), browse("shallow", sub)}},
      {"recursing user below a share", BrowseReq(u"full", u"pw-full", sub), Reply::Listing, {browse("full", sub)}},
      {"download", DownloadReq(u"full", u"pw-full", a, 1), Reply::Page1, {download("full", a)}},
      {"download, wrong password",
       DownloadReq(u"full", u"pw-bad", a, 0),
       Reply::Closed,
       {no_download("full"), download("full", a)}},
      {"download, disabled",
       DownloadReq(u"disabled", u"pw-disabled", a, 0),
       Reply::Closed,
       {no_download("disabled"), download("disabled", a)}},
      {"no download right",
       DownloadReq(u"nodownload", u"pw-nodownload", a, 0),
       Reply::Closed,
       {no_download("nodownload"), download("nodownload", a)}},
      {"shallow user, file in a share",
       DownloadReq(u"shallow", u"pw-shallow", a, 0),
       Reply::Page0,
       {download("shallow", a)}},
      {"shallow user, file below a share",
       DownloadReq(u"shallow", u"pw-shallow", b, 0),
       Reply::Closed,
       {no_download("shallow"), download("shallow", b)}},
      {"make directory", MakeDirReq(u"full", u"pw-full", u"new"), Reply::MakeDirOk, {makedir("full", "new")}},
      {"existing directory", MakeDirReq(u"full", u"pw-full", u"dir"), Reply::MakeDirOk, {makedir("full", "dir")}},
      {"no upload right, make directory",
       MakeDirReq(u"noupload", u"pw-noupload", u"new2"),
       Reply::Closed,
       {no_makedir("noupload"), makedir("noupload", "new2")}},
      {"make directory, missing user",
       MakeDirReq(u"ghost", u"", u"new3"),
       Reply::Closed,
       {no_makedir("ghost"), makedir("ghost", "new3")}},
      {"upload", UploadReq(u"full", u"pw-full", u"up.bin", 10), Reply::PageRequestBack, {upload("full", "up.bin")}},
      {"no upload right",
       UploadReq(u"noupload", u"pw-noupload", u"up2.bin", 10),
       Reply::Closed,
       {no_upload("noupload"), upload("noupload", "up2.bin")}},
      {"upload, disabled",
       UploadReq(u"disabled", u"pw-disabled", u"up3.bin", 10),
       Reply::Closed,
       {no_upload("disabled"), upload("disabled", "up3.bin")}},
      {"type word 0", Header(0, u"full", u"pw-full"), Reply::Closed, {{kInfo, "未识别的远程连接请求 %ip"}}},
      {"type word 5", Header(5, u"full", u"pw-full"), Reply::Closed, {{kInfo, "远程连接 %ip 请求未识别"}}},
      {"half a header", Bytes(50, 1), Reply::Closed, {{kInfo, "从远程连接 %ip 接收数据失败,操作结束."}}, true},
      {"half a browse record", truncated_body, Reply::Closed, {browse("full", u"")}, true},
  };
  RunCases(server, cases);
  struct stat st;
  EXPECT_EQ(stat(server.dir().Join("upload/new").c_str(), &st), 0);
  EXPECT_NE(stat(server.dir().Join("upload/new2").c_str(), &st), 0);
  EXPECT_NE(stat(server.dir().Join("upload/up2.bin").c_str(), &st), 0);
}

TEST(ServeProcessTest, PathRulesHoldWithoutLoginAndEveryTraversalIsRefused) {
  ServeProcess server({.need_login = 0, .zip_buf = 1});
  const CString tail = server.Win(u"").Mid(2);  // "\tmp\...\" without the drive
  auto download = [](const CString& path) { return LogLine{kInfo, "远程连接 %ip 用户  请求下载文件 " + U8(path)}; };
  auto no_download = LogLine{kError, "用户 ip: %ip user:  下载权限验证失败"};
  auto refused_download = [&](const std::string& name, const CString& path) {
    return RequestCase{name, DownloadReq(u"", u"", path, 0), Reply::Closed, {no_download, download(path)}};
  };
  auto refused_browse = [&](const std::string& name, const CString& path) {
    return RequestCase{name,
                       BrowseReq(u"", u"", path),
                       Reply::Closed,
                       {{kError, "用户 %ip  验证失败"}, {kInfo, "远程连接 %ip 用户  请求浏览目录 " + U8(path)}}};
  };
  auto refused_makedir = [&](const std::string& name, const CString& path) {
    return RequestCase{
        name,
        MakeDirReq(u"", u"", path),
        Reply::Closed,
        {{kError, "用户 %ip  上传目录权限验证失败"}, {kInfo, "远程连接 %ip 用户  请求上传目录 " + U8(path)}}};
  };
  auto refused_upload = [&](const std::string& name, const CString& path) {
    return RequestCase{
        name,
        UploadReq(u"", u"", path, 10),
        Reply::Closed,
        {{kError, "用户 %ip  上传文件权限验证失败"}, {kInfo, "远程连接 %ip 用户  请求上传文件 " + U8(path)}}};
  };
  const CString doubled = u"Z:\\\\" + server.Win(u"share\\a.txt").Mid(3);
  const CString lower_drive = u"z:" + server.Win(u"share\\a.txt").Mid(2);
  const std::vector<RequestCase> cases = {
      // Served without any login; pages come compressed.
      {"empty login, share list",
       BrowseReq(u"", u"", u""),
       Reply::Listing,
       {{kInfo, "远程连接 %ip 用户  请求浏览目录 "}}},
      {"empty login, page 0",
       DownloadReq(u"", u"", server.Win(u"share\\a.txt"), 0),
       Reply::Page0,
       {download(server.Win(u"share\\a.txt"))}},
      {"doubled backslash", DownloadReq(u"", u"", doubled, 1), Reply::Page1, {download(doubled)}},
      {"drive letter case", DownloadReq(u"", u"", lower_drive, 0), Reply::Page0, {download(lower_drive)}},
      {"below a share",
       DownloadReq(u"", u"", server.Win(u"share\\sub\\b.txt"), 0),
       Reply::PageOfB,
       {download(server.Win(u"share\\sub\\b.txt"))}},
      refused_download("parent, backslash", server.Win(u"share\\..\\outside\\secret.txt")),
      refused_download("parent, slash", server.Win(u"share/../outside/secret.txt")),
      refused_download("parent twice", server.Win(u"share\\sub\\..\\..\\outside\\secret.txt")),
      refused_download("sibling share2", server.Win(u"share2\\c.txt")),
      refused_download("name case", server.Win(u"SHARE\\a.txt")),
      refused_download("link out of the share", server.Win(u"share\\out-link\\secret.txt")),
      refused_download("rooted, no drive", tail + u"share\\a.txt"),
      refused_download("relative", u"share\\a.txt"),
      refused_download("drive-relative", u"Z:" + tail.Mid(1) + u"share\\a.txt"),
      refused_download("other drive", u"D:" + tail + u"share\\a.txt"),
      refused_download("home drive", u"C:" + tail + u"share\\a.txt"),
      refused_download("absolute outside", u"Z:\\etc\\passwd"),
      refused_browse("browse parent", server.Win(u"share\\..\\")),
      refused_browse("browse outside", server.Win(u"outside\\")),
      refused_browse("browse through a link", server.Win(u"share\\out-link\\")),
      refused_browse("browse root", u"Z:\\"),
      refused_makedir("make directory, parent", u"..\\evil"),
      refused_makedir("make directory, parent slash", u"dir/../../evil"),
      refused_makedir("make directory, absolute", u"\\evil"),
      refused_makedir("make directory, drive", u"Z:\\evil"),
      refused_makedir("make directory, through a link", u"out-link\\evil"),
      refused_upload("upload, parent", u"..\\evil.bin"),
      refused_upload("upload, slash parent", u"../evil.bin"),
      refused_upload("upload, rooted", u"/evil.bin"),
      refused_upload("upload, drive-relative", u"c:evil.bin"),
      refused_upload("upload, through a link", u"out-link\\evil.bin"),
      refused_upload("upload, empty", u""),
      {"make directory on a file",
       MakeDirReq(u"", u"", u"file"),
       Reply::MakeDirFailed,
       {{kInfo, "远程连接 %ip 用户  请求上传目录 file"}}},
      {"make directory, missing parent",
       MakeDirReq(u"", u"", u"no\\such"),
       Reply::MakeDirFailed,
       {{kInfo, "远程连接 %ip 用户  请求上传目录 no\\such"}}},
      {"empty login, upload",
       UploadReq(u"", u"", u"dir\\up.bin", 10),
       Reply::PageRequestBack,
       {{kInfo, "远程连接 %ip 用户  请求上传文件 dir\\up.bin"}}},
  };
  RunCases(server, cases);
  struct stat st;
  EXPECT_NE(stat(server.dir().Join("evil").c_str(), &st), 0);
  EXPECT_NE(stat(server.dir().Join("outside/evil").c_str(), &st), 0);
  EXPECT_NE(stat(server.dir().Join("outside/evil.bin").c_str(), &st), 0);
  EXPECT_NE(stat(server.dir().Join("evil.bin").c_str(), &st), 0);
}

TEST(ServeProcessTest, RandomAndTruncatedRecordsLeaveTheServiceServing) {
  ServeProcess server({.need_login = 1});
  std::mt19937 generator(20240517);
  const std::vector<Bytes> valid = {BrowseReq(u"full", u"pw-full", server.Win(u"share\\")),
                                    DownloadReq(u"full", u"pw-full", server.Win(u"share\\a.txt"), 0),
                                    MakeDirReq(u"full", u"pw-full", u"fuzz"),
                                    UploadReq(u"full", u"pw-full", u"fuzz.bin", 7)};
  for (int round = 0; round < 120; ++round) {
    Client client(server.port(), 10 + round % 200);
    ASSERT_TRUE(client.connected());
    Bytes bytes;
    switch (round % 4) {
      case 0:  // random bytes of a random length
        bytes.resize(generator() % 1400);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
        break;
      case 1: {  // a valid record cut short
        bytes = valid[generator() % valid.size()];
        bytes.resize(generator() % bytes.size());
        break;
      }
      case 2: {  // a valid header with a random type and a random tail
        bytes = Header(generator() % 8, u"full", u"pw-full");
        bytes.resize(bytes.size() + generator() % 700);
        for (size_t i = PeerRequestHeader::kSize; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(generator());
        break;
      }
      default: {  // a valid record with random bytes flipped
        bytes = valid[generator() % valid.size()];
        for (int flips = 0; flips < 6; ++flips) bytes[generator() % bytes.size()] ^= static_cast<uint8_t>(generator());
        break;
      }
    }
    client.Send(bytes);
    client.EndSending();
    // Whatever comes back, the server ends the exchange on its own or waits for more; either way the
    // client goes.
    client.ReceiveUntilClosed(200ms);
  }
  // Still serving: a browse, a page and a discovery reply.
  {
    Client client(server.port(), 250);
    client.Send(BrowseReq(u"full", u"pw-full", u""));
    ExpectReply(client, Reply::Listing, server);
  }
  {
    Client client(server.port(), 251);
    client.Send(DownloadReq(u"full", u"pw-full", server.Win(u"share\\a.txt"), 1));
    ExpectReply(client, Reply::Page1, server);
  }
  ACE_SOCK_Dgram socket(ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1", AF_INET), PF_INET);
  const ACE_INET_Addr responder(static_cast<u_short>(server.udp_port()), "127.0.0.1", AF_INET);
  ASSERT_EQ(socket.send(DISCOVERY_REQUEST.data(), DISCOVERY_REQUEST.size(), responder), 16);
  uint8_t reply[2048];
  ACE_INET_Addr from;
  ACE_Time_Value limit(5);
  ASSERT_EQ(socket.recv(reply, sizeof(reply), from, 0, &limit), static_cast<ssize_t>(SiteRecord::kSize));
  const SiteRecord site = SiteRecord::Decode(reply);
  EXPECT_EQ(site.tcp_port, static_cast<uint32_t>(server.port()));
  EXPECT_EQ(site.site_name, CString(u"测试站点"));
  socket.close();
  server.Stop();
}

// A connection that the service closes at once, without an answer.
void ExpectClosedAtOnce(Client& client) {
  const Clock::time_point start = Clock::now();
  const std::optional<Bytes> rest = client.ReceiveUntilClosed(5s);
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty());
  EXPECT_LT(Clock::now() - start, zelvano::testing::Scaled(2s));  // well before the first record's limit
}

// A browse of the share list and a download of page 0 from 127.0.0.<octet>, both within `limit`.
void ExpectServedWithin(const ServeProcess& server, int octet, const CString& user, const CString& password,
                        Clock::duration limit) {
  const Clock::time_point start = Clock::now();
  {
    Client browse(server.port(), octet);
    browse.Send(BrowseReq(user, password, u""));
    ExpectReply(browse, Reply::Listing, server);
  }
  {
    Client download(server.port(), octet);
    download.Send(DownloadReq(user, password, server.Win(u"share\\a.txt"), 0));
    ExpectReply(download, Reply::Page0, server);
  }
  EXPECT_LT(Clock::now() - start,
            zelvano::testing::Scaled(std::chrono::duration_cast<std::chrono::milliseconds>(limit)));
}

// A line of /proc/<pid>/status, as a number; -1 when it is missing.
long ProcessStatus(pid_t pid, const std::string& field) {
  const std::string status = ReadHostFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\n" + field + ":");
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + field.size() + 2, nullptr, 10);
}

// The sockets the process holds open. Other descriptors are left out: the service may open one of
// them (its log, say) after the count it is compared with was taken.
size_t OpenSockets(pid_t pid) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  size_t count = 0;
  if (DIR* listing = opendir(fds.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      char target[64] = {};
      const ssize_t length = readlink((fds + entry->d_name).c_str(), target, sizeof target - 1);
      count += length > 0 && std::strncmp(target, "socket:", 7) == 0;
    }
    closedir(listing);
  }
  return count;
}

TEST(ServeProcessTest, WhenFullTheAddressHoldingMostLosesOneAndANewAddressGetsIn) {
  // 192 descriptors: 64 connections in all, 8 per address. The idle connections must outlive the
  // setup however slow the machine is, so the first record's limit is longer than the service's own.
  constexpr std::chrono::milliseconds kFirstRecord = 20s;
  ServeProcess server(
      {.need_login = 0, .descriptor_limit = 192, .first_record = zelvano::testing::Scaled(kFirstRecord)});
  constexpr int kTotal = 64;
  constexpr int kPerAddress = 8;
  const size_t idle_sockets = OpenSockets(server.pid());
  std::vector<std::unique_ptr<Client>> most;
  for (int i = 0; i < kPerAddress; ++i) most.push_back(std::make_unique<Client>(server.port(), 10));
  {
    Client extra(server.port(), 10);
    ExpectClosedAtOnce(extra);
  }
  std::vector<std::unique_ptr<Client>> others;
  for (int i = 0; i < kTotal - kPerAddress; ++i) {
    others.push_back(std::make_unique<Client>(server.port(), 11 + i / (kPerAddress - 1)));  // 7 each
  }
  // Connected is not yet accepted: the service is full once it holds them all.
  ASSERT_TRUE(WaitUntil([&] { return OpenSockets(server.pid()) >= idle_sockets + kTotal; }));
  // Which of them is the oldest is the loop's own test; here the order the service accepted them in
  // may differ from the order they connected in under load.
  std::vector<bool> lost(most.size(), false);
  const auto count_lost = [&] {
    for (size_t i = 0; i < most.size(); ++i) lost[i] = lost[i] || most[i]->ClosedByServer();
    return std::count(lost.begin(), lost.end(), true);
  };
  // Full: a new address is served, and one connection of the address holding most is closed.
  auto first = std::make_unique<Client>(server.port(), 100);
  first->Send(BrowseReq(u"", u"", u""));
  ExpectReply(*first, Reply::Listing, server);
  EXPECT_TRUE(WaitUntil([&] { return count_lost() > 0; }));
  // The service ends a listing before it lets the connection's place go, and closes the connection
  // after: once the dropped connection and the answered newcomer are closed, the next newcomer finds a
  // place free.
  EXPECT_TRUE(WaitUntil([&] { return OpenSockets(server.pid()) < idle_sockets + kTotal; }));
  first.reset();
  Client second(server.port(), 101);
  second.Send(BrowseReq(u"", u"", u""));
  ExpectReply(second, Reply::Listing, server);
  EXPECT_EQ(count_lost(), 1);
  for (size_t i = 0; i < others.size(); ++i) {
    const bool closed = others[i]->ClosedByServer();
    EXPECT_FALSE(closed) << i;
  }
  // Idle connections, each on no thread: the process runs far fewer threads than it holds them.
  EXPECT_LT(ProcessStatus(server.pid(), "Threads"), 30);
  // Every idle connection is closed at the first record's limit.
  EXPECT_TRUE(WaitUntil([&] { return others.back()->ClosedByServer(); }, kFirstRecord + 8s));
  most.clear();
  others.clear();
  server.Stop();
}

// A serving connection takes ten streams of one file for one address: peers of that address that
// fetch the same file together with more streams are served as well, none refused.
TEST(ServeProcessTest, MoreThanTenStreamsOfOneFileFromOneAddressAreAllServed) {
  ServeProcess server({.need_login = 0});
  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 0; i < 25; ++i) {
    streams.push_back(std::make_unique<Client>(server.port(), 7));
    streams.back()->Send(DownloadReq(u"", u"", server.Win(u"share\\a.txt"), 0));
    ExpectReply(*streams.back(), Reply::Page0, server);
  }
  streams.clear();
  server.Stop();
}

TEST(ServeProcessTest, WaitingConnectionsAndSlowDownloadsHoldNoThreads) {
  ServeProcess server({.need_login = 0});
  PageRequest next;
  next.page_index = 1;
  const auto next_bytes = next.Encode();
  constexpr size_t kPart = 100;
  std::vector<std::unique_ptr<Client>> held;
  // Downloads that take their first page and then ask for nothing more, or send part of a request.
  for (int i = 0; i < 120; ++i) {
    held.push_back(std::make_unique<Client>(server.port(), 20 + i % 12));
    held.back()->Send(DownloadReq(u"", u"", server.Win(u"share\\a.txt"), 0));
    ExpectReply(*held.back(), Reply::Page0, server);
    if (i % 2 == 1) held.back()->Send(Bytes(next_bytes.begin(), next_bytes.begin() + kPart));
  }
  // Connections that have not sent their first record.
  for (int i = 0; i < 200; ++i) held.push_back(std::make_unique<Client>(server.port(), 40 + i % 10));
  EXPECT_LT(ProcessStatus(server.pid(), "Threads"), 40);
  ExpectServedWithin(server, 3, u"", u"", 1s);
  // A slow download still gets its page once its request is whole.
  Client& slow = *held[1];
  slow.Send(Bytes(next_bytes.begin() + kPart, next_bytes.end()));
  ExpectReply(slow, Reply::Page1, server);
  held.clear();
  server.Stop();
}

TEST(ServeProcessTest, BrowsesThatAreNotReadHoldNoThreadAndLittleMemory) {
  ServeProcess server({.need_login = 0});
  // A directory whose answer (about 2 MB) is far more than a slow reader's socket takes.
  constexpr int kEntries = 2000;
  ASSERT_EQ(mkdir(server.dir().Join("share/many").c_str(), 0755), 0);
  for (int i = 0; i < kEntries; ++i) WriteHostFile(server.dir().Join("share/many/entry-" + std::to_string(i)), "");
  [[maybe_unused]] const long memory_before = ProcessStatus(server.pid(), "VmRSS");
  // More peers that never read than the service has work threads, one after another: each answer has
  // begun, and what the socket did not take waits without a thread.
  constexpr int kSlow = 140;
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<Client>(server.port(), 60, 4096));
    slow.back()->Send(BrowseReq(u"", u"", server.Win(u"share\\many\\")));
    ASSERT_TRUE(slow.back()->Receive(BrowseReplyHeader::kSize));
  }
  EXPECT_LT(ProcessStatus(server.pid(), "Threads"), 40);
  ExpectServedWithin(server, 61, u"", u"", 1s);
  // Far less than one answer's bytes per waiting browse. Not under AddressSanitizer: its allocator keeps
  // freed blocks in quarantine (up to 256 MB) and pads every block, so the process's size no longer
  // tells what the service holds.
#if !defined(__SANITIZE_ADDRESS__)
  const long answer_kb = kEntries * static_cast<long>(BrowseEntry::kSize) / 1024;
  EXPECT_LT(ProcessStatus(server.pid(), "VmRSS") - memory_before, 8 * answer_kb);
#endif
  // A slow reader that reads gets the whole answer.
  const std::optional<Bytes> rest = slow.front()->ReceiveUntilClosed();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), static_cast<size_t>(kEntries) * BrowseEntry::kSize);
  slow.clear();
  server.Stop();
}

TEST(ServeProcessTest, PageAnswersThatAreNotReadHoldNoThread) {
  ServeProcess server({.need_login = 0});
  const Bytes big = Pattern(64 * PEER_PAGE_SIZE, 12);
  WriteHostFile(server.dir().Join("share/big.bin"), std::string(big.begin(), big.end()));
  // Peers that ask for a window of pages and read none of them: ten streams per address and file.
  constexpr int kSlow = 140;
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<Client>(server.port(), 70 + i / CTransferConnection::kWorkerCount, 4096));
    Bytes requests = DownloadReq(u"", u"", server.Win(u"share\\big.bin"), 0);
    for (uint32_t page = 1; page < 32; ++page) {
      PageRequest next;
      next.page_index = page;
      const Bytes bytes = Encode(next);
      requests.insert(requests.end(), bytes.begin(), bytes.end());
    }
    slow.back()->Send(requests);
    ASSERT_TRUE(slow.back()->Receive(PageHeader::kSize));
  }
  EXPECT_LT(ProcessStatus(server.pid(), "Threads"), 40);
  ExpectServedWithin(server, 90, u"", u"", 1s);
  // A slow reader that reads gets every page it asked for, in order.
  Client& reader = *slow.front();
  ASSERT_TRUE(reader.Receive(PEER_PAGE_SIZE));
  for (uint32_t page = 1; page < 32; ++page) {
    const std::optional<Bytes> head = reader.Receive(PageHeader::kSize);
    ASSERT_TRUE(head);
    EXPECT_EQ(PageHeader::Decode(head->data()).page_index, page);
    const std::optional<Bytes> data = reader.Receive(PEER_PAGE_SIZE);
    ASSERT_TRUE(data);
    EXPECT_TRUE(std::equal(data->begin(), data->end(), big.begin() + page * PEER_PAGE_SIZE));
  }
  slow.clear();
  server.Stop();
}

// The distinct files below `dir` that the process holds open.
size_t OpenFilesBelow(pid_t pid, const std::string& dir) {
  std::set<std::string> files;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* listing = opendir(fds.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      char target[4096];
      const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)).starts_with(dir)) {
        files.insert(std::string(target, static_cast<size_t>(n)));
      }
    }
    closedir(listing);
  }
  return files.size();
}

TEST(ServeProcessTest, OneAddressMayHoldAHundredUploadStreams) {
  ServeProcess server({.need_login = 0});
  // Ten files of ten streams each, as ten upload tasks of ten connections open them; none of the
  // waiting streams holds a thread.
  constexpr int kFiles = 10;
  constexpr uint32_t kSize = 100 << 20;
  std::vector<std::unique_ptr<Client>> uploads;
  for (int file = 0; file < kFiles; ++file) {
    for (int i = 0; i < CTransferConnection::kWorkerCount; ++i) {
      uploads.push_back(std::make_unique<Client>(server.port(), 50));
      uploads.back()->Send(UploadReq(u"", u"", CString(u"held") + FormatText(u"%d", file) + u".bin", kSize));
      // The first stream of a file is asked for its first page; the others share the pages left.
      if (i == 0) ExpectReply(*uploads.back(), Reply::PageRequestBack, server);
    }
  }
  // Another address is still received.
  Client other(server.port(), 51);
  other.Send(UploadReq(u"", u"", u"other.bin", 10));
  ExpectReply(other, Reply::PageRequestBack, server);
  for (size_t i = 0; i < uploads.size(); ++i) EXPECT_FALSE(uploads[i]->ClosedByServer()) << i;
  // Streams that sent no page hold no file, and made none.
  EXPECT_EQ(OpenFilesBelow(server.pid(), server.dir().Join("upload")), 0u);
  EXPECT_FALSE(std::filesystem::exists(server.dir().Join("upload/held0.bin")));
  EXPECT_FALSE(std::filesystem::exists(server.dir().Join("upload/other.bin")));
  EXPECT_LT(ProcessStatus(server.pid(), "Threads"), 40);
  uploads.clear();
  server.Stop();
}

TEST(ServeProcessTest, LinesThatPeersCauseAreBoundedAndTheRestCounted) {
  ServeProcess server({.need_login = 1});
  constexpr int kFailedLogins = 20;
  for (int i = 0; i < kFailedLogins; ++i) {
    Client client(server.port(), 30);
    client.Send(BrowseReq(u"full", u"pw-bad", u""));
    ExpectReply(client, Reply::Closed, server);
  }
  // Ten downloads served, then downloads of a file that is not there, refused.
  std::vector<std::unique_ptr<Client>> taken;
  for (int i = 0; i < CTransferConnection::kWorkerCount; ++i) {
    taken.push_back(std::make_unique<Client>(server.port(), 31));
    taken.back()->Send(DownloadReq(u"full", u"pw-full", server.Win(u"share\\a.txt"), 0));
    ExpectReply(*taken.back(), Reply::Page0, server);
  }
  constexpr int kRefused = 5;
  for (int i = 0; i < kRefused; ++i) {
    Client refused(server.port(), 31);
    refused.Send(DownloadReq(u"full", u"pw-full", server.Win(u"share\\gone.txt"), 0));
    ExpectReply(refused, Reply::Closed, server);
  }
  taken.clear();
  // Discovery requests from many addresses: each answered, far fewer logged.
  ACE_SOCK_Dgram socket;
  const ACE_INET_Addr responder(static_cast<u_short>(server.udp_port()), "127.0.0.1", AF_INET);
  constexpr int kSenders = 150;
  int answered = 0;
  for (int i = 0; i < kSenders; ++i) {
    ACE_SOCK_Dgram sender(ACE_INET_Addr(static_cast<u_short>(0), ("127.0.1." + std::to_string(1 + i)).c_str(), AF_INET),
                          PF_INET);
    ASSERT_EQ(sender.send(DISCOVERY_REQUEST.data(), DISCOVERY_REQUEST.size(), responder), 16);
    uint8_t reply[2048];
    ACE_INET_Addr from;
    ACE_Time_Value limit(5);
    if (sender.recv(reply, sizeof(reply), from, 0, &limit) == static_cast<ssize_t>(SiteRecord::kSize)) ++answered;
    sender.close();
  }
  EXPECT_EQ(answered, kSenders);
  server.Stop();
  EXPECT_EQ(server.LinesOf(Ip(30)), (std::vector<LogLine>{{kError, "用户 127.0.0.30 full 验证失败"},
                                                          {kInfo, "远程连接 127.0.0.30 用户 full 请求浏览目录 "}}));
  const std::vector<LogLine> log = server.Log();
  const auto count = [&log](const std::string& part) {
    return std::count_if(log.begin(), log.end(),
                         [&part](const LogLine& line) { return line.text.find(part) != std::string::npos; });
  };
  EXPECT_EQ(count("收到搜索请求"), CPeerLogLimit::kLinesPerMinute);
  EXPECT_EQ(server.LinesOf(Ip(31)).size(), static_cast<size_t>(CTransferConnection::kWorkerCount + 1));
  EXPECT_NE(std::find(log.begin(), log.end(),
                      LogLine{kInfo, "一分钟内另有 " + std::to_string(kRefused - 1) + " 个远程连接失败,未逐条记录"}),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(),
                      LogLine{kInfo, "一分钟内另有 " + std::to_string(kSenders - CPeerLogLimit::kLinesPerMinute) +
                                         " 个搜索请求已回答,未逐条记录"}),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(),
                      LogLine{kError,
                              "一分钟内另有 " + std::to_string(kFailedLogins - 1) + " 个远程连接验证失败,未逐条记录"}),
            log.end());
}

TEST(ServeProcessTest, SilentConnectionsFromOneAddressDoNotShutOutOthers) {
  ServeProcess server({.need_login = 1});
  constexpr int kSilent = 64;
  Bytes half_record = BrowseReq(u"full", u"pw-full", u"");
  half_record.resize(BrowseRequest::kSize / 2);
  // From 127.0.0.2: connections that send nothing or half a record, each reopened as it is closed.
  std::atomic<bool> stop{false};
  std::atomic<bool> opened{false};
  std::atomic<int> reopened{0};
  std::thread silent([&] {
    std::vector<std::unique_ptr<Client>> connections(kSilent);
    auto open = [&](int i) {
      connections[i] = std::make_unique<Client>(server.port(), 2);
      if (i % 2 == 1 && connections[i]->connected()) connections[i]->Send(half_record);
    };
    for (int i = 0; i < kSilent; ++i) open(i);
    opened = true;
    while (!stop) {
      std::this_thread::sleep_for(20ms);
      for (int i = 0; i < kSilent && !stop; ++i) {
        if (!connections[i]->ClosedByServer()) continue;
        open(i);
        ++reopened;
      }
    }
  });
  // Once the address has been refused some of them, they keep coming back while the others ask.
  const Clock::time_point wait_until = Clock::now() + 10s;
  while ((!opened || reopened == 0) && Clock::now() < wait_until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(opened);
  EXPECT_GT(reopened.load(), 0);  // the address really asked for more than it got

  ExpectServedWithin(server, 3, u"full", u"pw-full", 5s);
  stop = true;
  silent.join();
  server.Stop();
}

TEST(ServeProcessTest, StoppingIsPromptWithEveryKindOfThreadBlockedInARead) {
  ServeProcess server({.need_login = 0});
  // A request thread waiting for a header, one waiting for the rest of a record, a serving worker
  // waiting for the next page request and a receiving worker waiting for a page.
  Client header_wait(server.port(), 10);
  Client body_wait(server.port(), 11);
  body_wait.Send(Header(PEER_REQ_BROWSE, u"", u""));
  Client serving(server.port(), 12);
  serving.Send(DownloadReq(u"", u"", server.Win(u"share\\a.txt"), 0));
  ExpectReply(serving, Reply::Page0, server);
  Client receiving(server.port(), 13);
  receiving.Send(UploadReq(u"", u"", u"slow.bin", 100000));
  ExpectReply(receiving, Reply::PageRequestBack, server);
  // The accept loop polls once a second; everything else is woken at once.
  EXPECT_LT(server.Stop(), 3s);
  EXPECT_EQ(server.LinesOf(Ip(10)), (std::vector<LogLine>{{kInfo, "从远程连接 127.0.0.10 接收数据失败,操作结束."}}));
  EXPECT_EQ(server.LinesOf(Ip(11)), (std::vector<LogLine>{{kInfo, "远程连接 127.0.0.11 用户  请求浏览目录 "}}));
  const std::vector<LogLine> log = server.Log();
  EXPECT_NE(std::find(log.begin(), log.end(), LogLine{kInfo, "网络服务线程关闭"}), log.end());
}

}  // namespace

TEST(ServeProcessTest, NeverReadyWhileAnotherSocketHoldsItsPort) {
  // The test's own listener holds a port the system chose.
  const HeldLoopbackPort holder(HeldLoopbackPort::Mode::Listening);
  ASSERT_NE(holder.port(), 0);
  const std::string port = std::to_string(holder.port());

  TempDir dir;
  ASSERT_EQ(mkdir(dir.Join("config").c_str(), 0755), 0);
  CAppConfigDocument doc;
  doc.BuildDefaults();
  ASSERT_TRUE(doc.SaveXmlDocument(HostToWindowsPath(dir.Join("config")) + u"\\appconfig.xml"));
  ChildProcess process;
  EXPECT_FALSE(process.Start(ZELVANO_SERVE_PATH, {dir.path(), "--port", port, "--udp-port", "0"}));
  const int status = process.Wait(10s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  EXPECT_EQ(process.output().find("ready"), std::string::npos) << process.output();
}
