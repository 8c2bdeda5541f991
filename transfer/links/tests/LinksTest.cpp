/*
 * Tests the client links against a scripted loopback listener: download page requests and how
 * answers are parsed, connections opened ahead, prompt connect failures, and upload announcements,
 * page answers and directory requests. Each test opens a ScriptedPeer on a system-chosen port and
 * connects a link. It accepts after the connect, because the handshake already finished in the
 * backlog. It then writes prepared answer bytes and reads back the record the link sent, decoding
 * it with the PeerRecords codecs. A global environment initialises ACE once for the whole test
 * binary.
 */
#include <ace/ACE.h>
#include <ace/INET_Addr.h>
#include <ace/Init_ACE.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "common/codec/ZlibCodec.h"
#include "tests/support/Wait.h"
#include "transfer/links/DownloadLink.h"
#include "transfer/links/LinkAhead.h"
#include "transfer/links/UploadLink.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/PeerTimeouts.h"
#include "transfer/protocol/tests/PageAnswers.h"

namespace {

using zelvano::testing::Answer;
using zelvano::testing::Compressed;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class AceEnvironment : public ::testing::Environment {
 public:
  // ACE is set up before the first test and torn down after the last one.
  void SetUp() override { ACE::init(); }
  void TearDown() override { ACE::fini(); }
};
// Registration runs during static initialisation. Google Test takes ownership of the environment
// object.
const auto* const kAce = ::testing::AddGlobalTestEnvironment(new AceEnvironment);

// A listener on 127.0.0.1 playing the other instance; `peer` is the accepted end.
struct ScriptedPeer {
  ScriptedPeer() {
    // Port 0 lets the system choose a free port; the second argument to open asks for address
    // reuse.
    ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1", AF_INET);
    EXPECT_EQ(acceptor.open(any, 1, PF_INET), 0);
    ACE_INET_Addr bound;
    acceptor.get_local_addr(bound);
    // The chosen port is read back, so clients know where to connect.
    port = bound.get_port_number();
  }
  ~ScriptedPeer() {
    peer.close();
    acceptor.close();
  }
  // The client connects first: the handshake completes in the backlog.
  void Accept() {
    ACE_Time_Value wait(5);
    ASSERT_EQ(acceptor.accept(peer, nullptr, &wait), 0);
  }
  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(peer.send_n(bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::vector<uint8_t> Receive(size_t count) {
    std::vector<uint8_t> bytes(count);
    ACE_Time_Value wait(5);
    // A short read fails the expectation, but the zero-padded vector is still returned.
    EXPECT_EQ(peer.recv_n(bytes.data(), count, &wait), static_cast<ssize_t>(count));
    return bytes;
  }
  // True when nothing more arrives before the client closes.
  bool NothingMore() {
    uint8_t byte = 0;
    ACE_Time_Value wait(5);
    // A single byte is read with a 5 s limit. A result of 0 means an orderly close.
    const ssize_t n = peer.recv(&byte, 1, &wait);
    return n == 0 || (n < 0 && errno == ECONNRESET);  // reset: the client left answer bytes unread
  }

  ACE_SOCK_Acceptor acceptor;
  ACE_SOCK_Stream peer;
  int port = 0;
};

std::vector<uint8_t> PatternBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(count);
  // Every seventh byte is random and the others are i/50 cut to a byte (i=1..6 give 0, i=50 gives
  // 1). The data has runs for compression, and misplaced bytes still show up.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i % 7 == 0 ? generator() : i / 50);
  return bytes;
}

template <typename Record>
std::vector<uint8_t> Bytes(const Record& record) {
  // Encode returns a std::array; copying it into a vector lets it be compared with bytes the peer
  // received.
  const auto bytes = record.Encode();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

const CString kUser = u"alice";
const CString kPassword = u"pa55";

TEST(DownloadLinkTest, RequestPageSendsTheLinksLoginAndTheRequestedFields) {
  ScriptedPeer server;
  CDownloadLink link;
  ACE_Time_Value limit(2);
  // 25 units: the field keeps 20 and has no terminator.
  ASSERT_TRUE(link.Connect(u"127.0.0.1", server.port, u"abcdefghijklmnopqrstuvwxy", kPassword, &limit));
  server.Accept();
  const std::vector<uint8_t> page = PatternBytes(4096, 1);
  // The answer is queued before the request is sent, so RequestPage finds it waiting once its own
  // request is out.
  server.Send(Answer(7, 0, page));

  std::array<uint8_t, 4096> out{};
  EXPECT_EQ(link.RequestPage(u"D:\\music\\a.mp3", 7, out.data(), &limit, 8192), 4096);
  EXPECT_EQ(std::memcmp(out.data(), page.data(), page.size()), 0);

  // The request the link sent is still in the peer's socket buffer and is read only now.
  const std::vector<uint8_t> bytes = server.Receive(PageRequest::kSize);
  const PageRequest request = PageRequest::Decode(bytes.data());
  EXPECT_EQ(request.header.type, PEER_REQ_DOWNLOAD);
  EXPECT_EQ(request.header.user, CString(u"abcdefghijklmnopqrst"));
  EXPECT_EQ(request.header.password, kPassword);
  EXPECT_EQ(request.page_index, 7u);
  EXPECT_EQ(request.path, CString(u"D:\\music\\a.mp3"));
  EXPECT_EQ(request.resume_offset, 8192u);
  // Re-encoding the decoded record must give the same bytes, which checks the codec in both
  // directions.
  EXPECT_EQ(bytes, Bytes(request));
  link.Close();
}

TEST(DownloadLinkTest, AttachedLinkSendsAnEmptyLoginAndLeavesTheStreamToItsOwner) {
  ScriptedPeer server;
  CUploadLink uploader;  // any connected stream will do as the accepted side of an upload
  ACE_Time_Value limit(2);
  ASSERT_TRUE(uploader.Connect(u"127.0.0.1", server.port, u"", u"", &limit));
  server.Accept();
  // The accepted handle moves into a heap stream. Clearing the peer's handle keeps ScriptedPeer's
  // destructor from closing it a second time.
  auto* stream = new ACE_SOCK_Stream(server.peer.get_handle());
  server.peer.set_handle(ACE_INVALID_HANDLE);
  {
    CDownloadLink link(CDownloadLink::Attach, stream);
    std::vector<uint8_t> answer = Answer(3, 0, PatternBytes(10, 2));
    ASSERT_EQ(uploader.Send(answer.data(), answer.size(), &limit), static_cast<int>(answer.size()));
    std::array<uint8_t, 4096> out{};
    // The link sends an empty path and the resume offset 4096, which the uploader checks once the
    // link is gone.
    EXPECT_EQ(link.RequestPage(u"", 3, out.data(), &limit, 4096), 10);
  }
  // The link neither closed nor deleted the stream.
  std::array<uint8_t, PageRequest::kSize> bytes{};
  ASSERT_EQ(uploader.ReceivePageRequest(bytes.data(), &limit), static_cast<int>(PageRequest::kSize));
  const PageRequest request = PageRequest::Decode(bytes.data());
  EXPECT_TRUE(request.header.user.IsEmpty());
  EXPECT_TRUE(request.header.password.IsEmpty());
  EXPECT_TRUE(request.path.IsEmpty());
  EXPECT_EQ(request.resume_offset, 4096u);
  const uint8_t byte = 9;
  // The send succeeds after the link was destroyed, which shows the handle is still open.
  EXPECT_EQ(stream->send_n(&byte, 1), 1);
  stream->close();
  delete stream;
  uploader.Close();
}

struct PageAnswerCase {
  const char* name;
  std::vector<uint8_t> answer;
  bool close_after;  // the peer closes after its answer
  int expected;      // bytes stored
  std::vector<uint8_t> stored;
};

TEST(DownloadLinkTest, RequestPageTakesOnlyAWholeMatchingAnswer) {
  const std::vector<uint8_t> page = PatternBytes(4096, 3);
  const std::vector<uint8_t> raw5000 = PatternBytes(5000, 4);
  const std::vector<uint8_t> last = PatternBytes(1, 5);
  const std::vector<uint8_t> cases_garbage = PatternBytes(300, 6);
  std::vector<uint8_t> truncated = Answer(5, 0, page);
  // The copy keeps the page header and 1000 of the 4096 data bytes, then the peer closes: the data
  // is cut short.
  truncated.resize(PageHeader::kSize + 1000);
  // Each answer is for page 5. The answer is refused when its index differs, its length is 0 or
  // above the cap, its compressed data does not inflate, or the stream ends early. A compressed
  // word of 2 is read as raw, and a raw length of 5000 stores only 4096 bytes.
  const std::vector<PageAnswerCase> cases = {
      {"raw page", Answer(5, 0, page), false, 4096, page},
      {"compressed page", Answer(5, 1, Compressed(page)), false, 4096, page},
      {"compressed word 2 is raw", Answer(5, 2, page), false, 4096, page},
      {"raw 5000 keeps one page", Answer(5, 0, raw5000), false, 4096,
       std::vector<uint8_t>(raw5000.begin(), raw5000.begin() + 4096)},
      {"short last page", Answer(5, 0, last), false, 1, last},
      {"compressed short page", Answer(5, 1, Compressed(last)), false, 1, last},
      {"other index", Answer(6, 0, page), false, 0, {}},
      {"length 0", Answer(5, 0, {}), false, 0, {}},
      {"length above the cap", Answer(5, 0, 9000, {}), false, 0, {}},
      {"garbage marked compressed", Answer(5, 1, cases_garbage), false, 0, {}},
      {"closed after the header", Answer(5, 0, 4096, {}), true, 0, {}},
      {"closed inside the data", truncated, true, 0, {}},
      {"closed before the header", {1, 2, 3}, true, 0, {}},
  };
  for (const PageAnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer server;
    CDownloadLink link;
    // A long limit means any wait for data that never comes would break the 2 s check below.
    ACE_Time_Value limit(30);
    ASSERT_TRUE(link.Connect(u"127.0.0.1", server.port, kUser, kPassword, &limit));
    server.Accept();
    server.Send(c.answer);
    if (c.close_after) server.peer.close();
    // 0xEE marks bytes the link should leave alone, so a write past the stored length is caught.
    std::vector<uint8_t> out(4096, 0xEE);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(link.RequestPage(u"c:\\f", 5, out.data(), &limit, 0), c.expected);
    // A refused header is never followed by a wait for data.
    EXPECT_LT(Clock::now() - start, zelvano::testing::Scaled(2s));
    if (c.expected > 0) {
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.expected), c.stored);
      if (c.expected < 4096) {
        EXPECT_EQ(out[static_cast<size_t>(c.expected)], 0xEE);
      }
    }
    link.Close();
  }
}

TEST(DownloadLinkTest, NullBufferPathTooLongOrNullStreamFail) {
  ScriptedPeer server;
  CDownloadLink link;
  ACE_Time_Value limit(2);
  ASSERT_TRUE(link.Connect(u"127.0.0.1", server.port, kUser, kPassword, &limit));
  server.Accept();
  std::array<uint8_t, 4096> out{};
  // The too-long path is refused before sending, so the answer queued next is still unread for the
  // following call.
  EXPECT_EQ(link.RequestPage(CString(u'x', PEER_PATH_UNITS + 1), 0, out.data(), &limit, 0), 0);
  server.Send(Answer(0, 0, PatternBytes(100, 7)));
  // A null output buffer fails, even though its request goes out.
  EXPECT_EQ(link.RequestPage(u"c:\\f", 0, nullptr, &limit, 0), 0);
  link.Close();
  // Only the second call reached the wire.
  server.Receive(PageRequest::kSize);
  EXPECT_TRUE(server.NothingMore());

  // A link attached to no stream fails both a request and a connect.
  CDownloadLink detached(CDownloadLink::Attach, nullptr);
  EXPECT_EQ(detached.RequestPage(u"c:\\f", 0, out.data(), &limit, 0), 0);
  EXPECT_FALSE(detached.Connect(u"127.0.0.1", server.port, kUser, kPassword, &limit));
  detached.Close();
}

// A connection opened ahead to a peer is the one the next link to that peer uses: the peer accepts one
// connection, and the link's request arrives on it. One to a refused port is dropped and the link
// connects by itself; one that nobody takes is closed once its life is over, and the peer sees it end.
TEST(LinkAheadTest, NextLinkToThePeerTakesItAndAnUntakenOneCloses) {
  CLinkAhead& ahead = CLinkAhead::Instance();
  ACE_Time_Value limit(2);
  ScriptedPeer peer;
  ahead.Open(u"127.0.0.1", peer.port);
  // A different address and port make a separate peer, so that connection stays waiting after the
  // link takes the first one.
  ahead.Open(u"127.0.0.9", peer.port + 1);  // another peer: not taken by this link
  CDownloadLink link;
  ASSERT_TRUE(link.Connect(u"127.0.0.1", peer.port, kUser, kPassword, &limit));
  EXPECT_EQ(ahead.Waiting(), 1u);
  peer.Accept();
  const uint32_t index = 3;
  ASSERT_TRUE(link.SendPageRequests(u"C:\\a.bin", &index, 1, 0));
  EXPECT_EQ(PageRequest::PageIndexOf(peer.Receive(PageRequest::kSize).data()), index);
  // A 100 ms accept that times out shows the peer got no second connection.
  ACE_Time_Value none(0, 100000);
  ACE_SOCK_Stream second;
  EXPECT_EQ(peer.acceptor.accept(second, nullptr, &none), -1) << "the link connected again";
  link.Close();

  int closed_port = 0;
  {
    ScriptedPeer gone;
    closed_port = gone.port;
  }
  // The ahead connection to the closed port is refused. The link's own connect is refused as well,
  // so Connect fails.
  ahead.Open(u"127.0.0.1", closed_port);
  ScriptedPeer other;
  CDownloadLink fallback;
  EXPECT_FALSE(fallback.Connect(u"127.0.0.1", closed_port, kUser, kPassword, &limit));

  ahead.Open(u"127.0.0.1", other.port);
  other.Accept();
  // The sleep is longer than kLife, so every connection still waiting is stale when CloseStale
  // runs.
  std::this_thread::sleep_for(CLinkAhead::kLife + 100ms);
  ahead.CloseStale();
  EXPECT_EQ(ahead.Waiting(), 0u);
  // The peer sees the stale connection end without receiving any bytes.
  EXPECT_TRUE(other.NothingMore());
}

TEST(LinkConnectTest, RefusedPortEmptyAddressAndBadPortFailPromptly) {
  int closed_port = 0;
  {
    ScriptedPeer gone;
    closed_port = gone.port;
  }
  ScriptedPeer listener;
  // A long limit, so only a failure without waiting passes the 2 s check.
  ACE_Time_Value limit(30);
  const Clock::time_point start = Clock::now();
  CDownloadLink download;
  EXPECT_FALSE(download.Connect(u"127.0.0.1", closed_port, kUser, kPassword, &limit));
  CUploadLink upload;
  EXPECT_FALSE(upload.Connect(u"127.0.0.1", closed_port, kUser, kPassword, &limit));
  // An empty host would reach this machine through 0.0.0.0: it must not connect at all.
  EXPECT_FALSE(download.Connect(u"", listener.port, kUser, kPassword, &limit));
  EXPECT_FALSE(upload.Connect(u"", listener.port, kUser, kPassword, &limit));
  // 70000 is above 65535 and fails before any connect.
  EXPECT_FALSE(upload.Connect(u"127.0.0.1", 70000, kUser, kPassword, &limit));
  EXPECT_LT(Clock::now() - start, zelvano::testing::Scaled(2s));
  ACE_Time_Value none(0, 100000);
  ACE_SOCK_Stream stray;
  // None of the failed calls reached the listener.
  EXPECT_EQ(listener.acceptor.accept(stray, nullptr, &none), -1);
}

TEST(UploadLinkTest, UploadRequestCarriesLoginPathAndSize) {
  ScriptedPeer server;
  CUploadLink link;
  ACE_Time_Value limit(2);
  ASSERT_TRUE(link.Connect(u"127.0.0.1", server.port, u"ignored", u"ignored", &limit));
  server.Accept();
  // A path one unit too long is refused and sends nothing, so the next record is the first one on
  // the wire.
  EXPECT_FALSE(link.SendUploadRequest(kUser, kPassword, CString(u'x', PEER_PATH_UNITS + 1), 1, &limit));
  ASSERT_TRUE(link.SendUploadRequest(kUser, kPassword, u"dir\\song.mp3", 123456789u, &limit));
  const std::vector<uint8_t> bytes = server.Receive(UploadRequest::kSize);
  const UploadRequest request = UploadRequest::Decode(bytes.data());
  EXPECT_EQ(request.header.type, PEER_REQ_UPLOAD);
  EXPECT_EQ(request.header.user, kUser);
  EXPECT_EQ(request.header.password, kPassword);
  // The link never sets first_page, so it goes out as zero.
  EXPECT_EQ(request.first_page, 0u);
  EXPECT_EQ(request.path, CString(u"dir\\song.mp3"));
  EXPECT_EQ(request.file_size, 123456789u);
  EXPECT_EQ(bytes, Bytes(request));

  // Roles reverse: the receiver asks, the uploader answers.
  PageRequest ask;
  ask.header.user = u"";
  ask.page_index = 2;
  ask.resume_offset = 8192;
  const auto ask_bytes = ask.Encode();
  server.Send(std::vector<uint8_t>(ask_bytes.begin(), ask_bytes.end()));
  std::array<uint8_t, PageRequest::kSize> got{};
  ASSERT_EQ(link.ReceivePageRequest(got.data(), &limit), static_cast<int>(PageRequest::kSize));
  EXPECT_EQ(PageRequest::Decode(got.data()).page_index, 2u);
  const std::vector<uint8_t> page = PatternBytes(4096, 8);
  EXPECT_EQ(link.Send(page.data(), page.size(), &limit), 4096);
  EXPECT_EQ(server.Receive(4096), page);

  // A request that stops half-way and then times out, then a closed peer.
  server.Send(std::vector<uint8_t>(100, 1));
  // 200 ms is enough for the 100 bytes to arrive but not for a whole request, so the receive runs
  // out of time.
  ACE_Time_Value short_limit(0, 200000);
  EXPECT_EQ(link.ReceivePageRequest(got.data(), &short_limit), -1);
  server.peer.close();
  // With the peer closed, the next receive reports 0 rather than -1.
  EXPECT_EQ(link.ReceivePageRequest(got.data(), &limit), 0);
  link.Close();
}

TEST(UploadLinkTest, SendToAClosedPeerFailsWithoutKillingTheProcess) {
  ScriptedPeer server;
  CUploadLink link;
  ACE_Time_Value limit(2);
  ASSERT_TRUE(link.Connect(u"127.0.0.1", server.port, kUser, kPassword, &limit));
  server.Accept();
  server.peer.close();
  const std::vector<uint8_t> block(65536, 1);
  int result = 0;
  // Up to 100 blocks of 64 KiB are sent, because the first sends can fit into socket buffers
  // before the peer's reset shows. The loop stops at the first -1.
  for (int i = 0; i < 100 && result != -1; ++i) result = link.Send(block.data(), block.size(), &limit);
  EXPECT_EQ(result, -1);
  link.Close();
}

struct MakeDirCase {
  const char* name;
  std::vector<uint8_t> reply;
  bool expected;
};

TEST(UploadLinkTest, MakeRemoteDirNeedsAWholeReplyThatSaysOk) {
  // The peer timeout is shortened so that cases waiting for a missing reply end within 2 s. It is
  // set back to the default at the end.
  SetPeerIoTimeout(2s);
  const auto ok = MakeDirReply{1, 0}.Encode();
  const auto failed = MakeDirReply{0, 6}.Encode();
  const std::vector<MakeDirCase> cases = {
      {"ok 1", {ok.begin(), ok.end()}, true},
      {"ok 0 error 6", {failed.begin(), failed.end()}, false},
      {"closed without a reply", {}, false},
      {"half a reply", {ok.begin(), ok.begin() + 200}, false},
  };
  for (const MakeDirCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer server;
    CUploadLink link;
    ACE_Time_Value limit(2);
    ASSERT_TRUE(link.Connect(u"127.0.0.1", server.port, kUser, kPassword, &limit));
    server.Accept();
    if (!c.reply.empty()) server.Send(c.reply);
    // Shutting down the peer's write side puts the end of stream right after the prepared reply,
    // so the link never waits for more.
    server.peer.close_writer();
    EXPECT_EQ(link.MakeRemoteDir(kUser, kPassword, u"new\\dir"), c.expected);
    // The request is read only after the call, from the peer's buffer, which checks its login and
    // path.
    const std::vector<uint8_t> bytes = server.Receive(MakeDirRequest::kSize);
    const MakeDirRequest request = MakeDirRequest::Decode(bytes.data());
    EXPECT_EQ(request.header.type, PEER_REQ_MAKE_DIR);
    EXPECT_EQ(request.header.user, kUser);
    EXPECT_EQ(request.header.password, kPassword);
    EXPECT_EQ(request.path, CString(u"new\\dir"));
    link.Close();
  }
  SetPeerIoTimeout(kPeerIoTimeoutDefault);
}

}  // namespace
