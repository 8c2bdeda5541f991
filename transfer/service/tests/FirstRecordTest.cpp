// The first request record of a connection has a short time limit of its own, for the whole record.

#include <ace/INET_Addr.h>
#include <ace/Init_ACE.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/service/PeerRequests.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using zelvano::testing::TempDir;

constexpr std::chrono::milliseconds kLimit = 400ms;

// What the client does: after each wait, send the bytes.
using Script = std::vector<std::pair<std::chrono::milliseconds, Bytes>>;

struct Outcome {
  Clock::duration closed_after{};  // from the start of the request thread to the server's close
  Bytes received;
  bool closed = false;
  bool reset = false;  // the server's end was a reset, not a normal close
};

class FirstRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ACE::init();
    ASSERT_EQ(mkdir(program_.Join("log").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(program_.Join("share").c_str(), 0755), 0);
    zelvano::testing::WriteHostFile(program_.Join("share/a.txt"), "a");
    SetModuleDirectoryForTesting(HostToWindowsPath(program_.path()));
    CAppConfigDocument::Instance().BuildDefaults();
    SetNeedLogin(0);
    ClearShareDirs();
    AddShareDir(u"share", HostToWindowsPath(program_.Join("share")) + u"\\");
    SetFirstRecordTimeout(kLimit);
    ACE_INET_Addr local(static_cast<u_short>(0), "127.0.0.1", AF_INET);
    ASSERT_EQ(acceptor_.open(local, 1, PF_INET), 0);
  }
  void TearDown() override {
    acceptor_.close();
    SetFirstRecordTimeout(kFirstRecordTimeoutDefault);
    ACE::fini();
  }

  // Runs the request thread on an accepted connection while the client plays `script`, and reads
  // until the server closes (at most 5 s).
  Outcome Run(const Script& script) {
    ACE_INET_Addr bound;
    acceptor_.get_local_addr(bound);
    ACE_INET_Addr server(bound.get_port_number(), "127.0.0.1", AF_INET);
    ACE_SOCK_Stream client;
    ACE_SOCK_Connector connector;
    EXPECT_EQ(connector.connect(client, server), 0);
    auto* accepted = new ACE_SOCK_Stream;
    ACE_Time_Value accept_wait(5);
    EXPECT_EQ(acceptor_.accept(*accepted, nullptr, &accept_wait), 0);
    const Clock::time_point start = Clock::now();
    std::thread request_thread([accepted] { PeerConnectionProc(accepted); });
    std::thread sender([&client, &script] {
      for (const auto& [wait, bytes] : script) {
        std::this_thread::sleep_for(wait);
        client.send_n(bytes.data(), bytes.size());  // may fail once the server has closed
      }
    });
    Outcome outcome;
    const Clock::time_point deadline = start + zelvano::testing::Scaled(5s);
    while (Clock::now() < deadline) {
      uint8_t buffer[4096];
      ACE_Time_Value wait(0, 50 * 1000);
      const ssize_t n = client.recv(buffer, sizeof(buffer), &wait);
      if (n > 0) {
        outcome.received.insert(outcome.received.end(), buffer, buffer + n);
      } else if (n == 0 || errno != ETIME) {
        outcome.closed = true;
        outcome.reset = n < 0 && errno == ECONNRESET;
        outcome.closed_after = Clock::now() - start;
        break;
      }
    }
    sender.join();
    request_thread.join();
    client.close();
    return outcome;
  }

  TempDir program_;
  ACE_SOCK_Acceptor acceptor_;
};

Bytes ShareListRequest() {
  const auto bytes = BrowseRequest{}.Encode();
  return Bytes(bytes.begin(), bytes.end());
}

Bytes Prefix(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }

Bytes UploadRequestBytes(const CString& path) {
  UploadRequest request;
  request.path = path;
  request.file_size = 5000;
  const auto bytes = request.Encode();
  return Bytes(bytes.begin(), bytes.end());
}

TEST_F(FirstRecordTest, ConnectionsThatHoldBackTheirRecordAreClosedAtTheLimit) {
  const Bytes record = ShareListRequest();
  Script trickle = {{0ms, Prefix(record, PeerRequestHeader::kSize)}};
  // Every piece comes well within the limit, the record as a whole does not.
  for (size_t at = PeerRequestHeader::kSize; at + 20 < record.size() && trickle.size() < 7; at += 20)
    trickle.push_back({150ms, Bytes(record.begin() + at, record.begin() + at + 20)});
  const std::vector<std::pair<std::string, Script>> cases = {
      {"nothing", {}},
      {"half a header", {{0ms, Prefix(record, 50)}}},
      {"header and half the rest", {{0ms, Prefix(record, PeerRequestHeader::kSize + 100)}}},
      {"record trickled in", trickle},
  };
  for (const auto& [name, script] : cases) {
    SCOPED_TRACE(name);
    const Outcome outcome = Run(script);
    ASSERT_TRUE(outcome.closed);
    EXPECT_TRUE(outcome.received.empty());
    EXPECT_GE(outcome.closed_after, kLimit - 50ms);
    EXPECT_LT(outcome.closed_after, kLimit + zelvano::testing::Scaled(600ms));
  }
}

TEST_F(FirstRecordTest, RecordCompleteWithinTheLimitIsServed) {
  const Bytes record = ShareListRequest();
  const Outcome outcome = Run({{0ms, Prefix(record, 50)}, {250ms, Bytes(record.begin() + 50, record.end())}});
  ASSERT_TRUE(outcome.closed);
  // The share list: a header and the one share.
  EXPECT_EQ(outcome.received.size(), BrowseReplyHeader::kSize + BrowseEntry::kSize);
}

// An upload that this side refuses, or that nothing takes, ends with a reset: a normal close tells an
// uploader that this side holds its file. A refused browse still ends normally.
TEST_F(FirstRecordTest, ARefusedUploadIsResetNotClosed) {
  const struct {
    const char* name;
    Bytes request;
    bool reset;
  } cases[] = {
      {"a path out of the upload directory", UploadRequestBytes(u"..\\out.bin"), true},
      {"no serving connection takes it", UploadRequestBytes(u"in.bin"), true},
      {"the record never completes", Prefix(UploadRequestBytes(u"in.bin"), PeerRequestHeader::kSize + 10), true},
      {"a browse record that never completes", Prefix(ShareListRequest(), PeerRequestHeader::kSize + 10), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run({{0ms, c.request}});
    ASSERT_TRUE(outcome.closed);
    EXPECT_TRUE(outcome.received.empty());
    EXPECT_EQ(outcome.reset, c.reset);
  }
}

}  // namespace
