/*
 * Unit tests for LAN discovery. The per-sender reply limit and the log-line limit are driven with
 * explicit tick values. A responder bound to an ephemeral loopback port is then fed datagrams from
 * a Searcher socket, and its replies and log lines are checked. Last, the login sent in discovery
 * replies is checked against the configured default user. Each responder test calls handle_input
 * itself once per datagram, so no reactor runs.
 */
#include <ace/INET_Addr.h>
#include <ace/SOCK_Dgram.h>
#include <ace/Time_Value.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/log/OperationLog.h"
#include "transfer/discovery/DiscoveryRequest.h"
#include "transfer/discovery/LanSearchHandler.h"
#include "transfer/discovery/ReplyRateLimit.h"
#include "transfer/protocol/SiteRecord.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

// The steps expect four replies per sender in a window of 1000 ticks that opens at the first
// allowed reply: sender 1 is refused at 40 and 999 and allowed again at 1000, and 1000, 1500,
// 1999, 1999 use up that window. Sender 3's window opens at 0xFFFFFF00; at 0x100 the unsigned
// difference is 0x200 = 512 ticks, still inside, and at 0x300 it is 0x400 = 1024, so a new window
// begins.
TEST(ReplyRateLimitTest, BoundsRepliesPerSenderAndWindow) {
  CReplyRateLimit limit;
  struct Step {
    uint32_t sender;
    uint32_t now;
    bool allowed;
  };
  const Step steps[] = {
      {1, 0, true},
      {1, 10, true},
      {1, 20, true},
      {1, 30, true},
      {1, 40, false},  // four per window
      {2, 50, true},   // others are not held up
      {1, 999, false},
      {1, 1000, true},
      {1, 1500, true},
      {1, 1999, true},
      {1, 1999, true},
      {1, 1999, false},
      {3, 0xFFFFFF00u, true},
      {3, 0xFFFFFF00u, true},
      {3, 0xFFFFFF00u, true},
      {3, 0xFFFFFF00u, true},
      {3, 0x100u, false},  // the tick wrapped: still inside
                           // the window
      {3, 0x300u, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.sender) + " at " + std::to_string(s.now));
    EXPECT_EQ(s.allowed, limit.Allow(s.sender, s.now));
  }
}

TEST(ReplyRateLimitTest, FullTableForgetsTheSenderHeardFromLeastRecently) {
  // One reply a second each, three senders remembered.
  CReplyRateLimit limit({1000, 1, 3});
  struct Step {
    uint32_t sender;
    uint32_t now;
    bool allowed;
  };
  // Table order, least recent first: after the first four steps it is 2, 3, 1. Sender 4 evicts 2,
  // giving 3, 1, 4. The refusals at 30 and 40 reorder it to 4, 1, 3. Sender 2 evicts 4 and sender
  // 4 then evicts 1, leaving 3, 2, 4, all still inside their windows at 70 to 90.
  const Step steps[] = {
      {1, 0, true},   {2, 0, true},   {3, 0, true},   {1, 10, false},  // heard again, refused: now the most recent
      {4, 20, true},                                                   // takes the place of 2
      {1, 30, false}, {3, 40, false},                                  // both still remembered with their windows
      {2, 50, true},                                                   // forgotten, so new again: takes the place of 4
      {4, 60, true},                                                   // takes the place of 1
      {3, 70, false}, {2, 80, false}, {4, 90, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.sender) + " at " + std::to_string(s.now));
    EXPECT_EQ(s.allowed, limit.Allow(s.sender, s.now));
  }

  // A flood of new senders within one window never turns a newcomer away, and a known sender keeps
  // its window as long as it is heard from.
  CReplyRateLimit full;
  const uint32_t table = static_cast<uint32_t>(CReplyRateLimit::kReplies.max_senders);
  // Every slot is filled at tick 0, so the newcomer at 10 can only get in by displacing a
  // remembered sender.
  for (uint32_t sender = 0; sender < table; ++sender) ASSERT_TRUE(full.Allow(sender, 0));
  EXPECT_TRUE(full.Allow(0xABCDu, 10));
  for (int i = 1; i < CReplyRateLimit::kReplies.per_sender; ++i) EXPECT_TRUE(full.Allow(0xABCDu, 10));
  // Three tables' worth of newcomers would push out any sender not heard from. 0xABCD is asked
  // about every 512 senders, and a refused request still counts as hearing from it, so it keeps
  // its used-up window.
  for (uint32_t sender = 0x10000; sender < 0x10000 + 3 * table; ++sender) {
    ASSERT_TRUE(full.Allow(sender, 20));
    if (sender % 512 == 0) {
      EXPECT_FALSE(full.Allow(0xABCDu, 20)) << "remembered, its window used up";
    }
  }
  EXPECT_TRUE(full.Allow(0xABCDu + 1, 30));
}

TEST(PeerLogLimitTest, OneLinePerSenderAMinuteAndABoundInAllWithTheRestCounted) {
  CPeerLogLimit limit;
  constexpr uint32_t kMinute = CPeerLogLimit::kMinuteMs;
  EXPECT_TRUE(limit.Allow(1, 0));
  EXPECT_FALSE(limit.Allow(1, 10));
  EXPECT_TRUE(limit.Allow(2, 20));
  EXPECT_FALSE(limit.Allow(1, kMinute - 1));
  EXPECT_EQ(limit.TakeHeldBack(kMinute - 1), std::nullopt);  // the minute still runs
  // Many senders: the bound in all holds the rest back.
  int written = 2;
  for (uint32_t sender = 100; sender < 100 + 3 * CPeerLogLimit::kLinesPerMinute; ++sender) {
    if (limit.Allow(sender, 100)) ++written;
  }
  EXPECT_EQ(written, CPeerLogLimit::kLinesPerMinute);
  // The refused lines are sender 1 at 10 and at kMinute - 1, plus the 3 * kLinesPerMinute -
  // (kLinesPerMinute - 2) loop senders turned away.
  const int held_back = 2 + 3 * CPeerLogLimit::kLinesPerMinute - (CPeerLogLimit::kLinesPerMinute - 2);
  EXPECT_EQ(limit.TakeHeldBack(kMinute), std::optional<int>(held_back));
  EXPECT_EQ(limit.TakeHeldBack(kMinute + 1), std::nullopt);  // given once
  // The next minute: each sender once more.
  EXPECT_TRUE(limit.Allow(1, kMinute + 5));
  EXPECT_FALSE(limit.Allow(1, kMinute + 6));
  EXPECT_TRUE(limit.Allow(3, kMinute + 7));
  // Only sender 1's refusal at kMinute + 6 falls in the second minute, so the count is 1.
  EXPECT_EQ(limit.TakeHeldBack(2 * kMinute + 5), std::optional<int>(1));
}

// A datagram socket on 127.0.0.1 that plays the searcher.
class Searcher {
 public:
  // Binding port 0 lets the system pick a free port, which is read back so tests can match the log
  // line that names the sender.
  Searcher() {
    ACE_INET_Addr local(static_cast<u_short>(0), "127.0.0.1", AF_INET);
    EXPECT_EQ(0, socket_.open(local, PF_INET));
    ACE_INET_Addr bound;
    socket_.get_local_addr(bound);
    port_ = bound.get_port_number();
  }
  ~Searcher() { socket_.close(); }

  int port() const { return port_; }
  void Send(const std::vector<uint8_t>& bytes, int to_port) {
    ACE_INET_Addr to(static_cast<u_short>(to_port), "127.0.0.1", AF_INET);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), socket_.send(bytes.data(), bytes.size(), to));
  }
  // The next datagram within `wait_ms`; empty when none came.
  std::vector<uint8_t> Receive(int wait_ms) {
    std::vector<uint8_t> buffer(2048);
    ACE_INET_Addr from;
    // The wait is given in microseconds. A receive that times out or fails gives n <= 0 and so an
    // empty buffer, which callers use to end their loops.
    const ACE_Time_Value wait(0, wait_ms * 1000);
    const ssize_t n = socket_.recv(buffer.data(), buffer.size(), from, 0, &wait);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
  }

 private:
  ACE_SOCK_Dgram socket_;
  int port_ = 0;
};

std::vector<uint8_t> Request() { return std::vector<uint8_t>(DISCOVERY_REQUEST.begin(), DISCOVERY_REQUEST.end()); }

size_t LogSize() {
  CLockedOperationLog& log = CLockedOperationLog::Instance();
  log.Lock();
  const size_t size = log.records().size();
  log.Unlock();
  return size;
}

// Reads under the log's own lock. The front record is taken as the latest line, which the reply
// test compares with the line it expects.
CString NewestLogText() {
  CLockedOperationLog& log = CLockedOperationLog::Instance();
  log.Lock();
  const CString text = log.records().empty() ? CString() : CString(log.records().front().text);
  log.Unlock();
  return text;
}

class ResponderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(handler_.IsOpen());
    handler_.SetInfo(u"10.1.2.3", site_name_, 8088, 9000, u"guest", password_);
  }

  const CString site_name_ = CString(u'\u7AD9', 250);          // cut to 200 units on the wire
  const CString password_ = CString(u"abcdefghijklmnopqrst");  // fills its field
  CLanSearchHandler handler_{u"127.0.0.1:0"};
  Searcher searcher_;
};

TEST_F(ResponderTest, RequestGetsTheSiteRecordAndALogLine) {
  searcher_.Send(Request(), handler_.GetLocalPort());
  // handle_input is called directly to process the one waiting datagram; 0 is expected whether or
  // not a reply is sent.
  EXPECT_EQ(0, handler_.handle_input());
  const std::vector<uint8_t> reply = searcher_.Receive(2000);
  ASSERT_EQ(SiteRecord::kSize, reply.size());
  const SiteRecord record = SiteRecord::Decode(reply.data());
  // The reply starts with the same tag bytes as the request. The 9000 given to SetInfo is not
  // checked here.
  EXPECT_EQ(DISCOVERY_REQUEST, record.tag);
  EXPECT_EQ(CString(u"10.1.2.3"), record.address);
  EXPECT_EQ(8088u, record.tcp_port);
  EXPECT_EQ(site_name_.Left(SITE_NAME_UNITS), record.site_name);
  EXPECT_EQ(CString(u"guest"), record.user);
  EXPECT_EQ(password_, record.password);
  EXPECT_EQ(FormatText(u"收到搜索请求: 127.0.0.1:%d", searcher_.port()), NewestLogText());
}

TEST_F(ResponderTest, AnythingButTheRequestIsIgnored) {
  std::vector<uint8_t> last_byte = Request();
  last_byte.back() ^= 1;
  std::vector<uint8_t> shorter = Request();
  shorter.pop_back();
  std::vector<uint8_t> longer = Request();
  longer.push_back(0);
  std::vector<uint8_t> record(SiteRecord::kSize, 0);
  std::copy(DISCOVERY_REQUEST.begin(), DISCOVERY_REQUEST.end(), record.begin());
  // Five near misses: one bit flipped in the last byte, one byte short, one byte long, a
  // record-sized datagram that begins with the request, and an empty datagram.
  const std::vector<std::vector<uint8_t>> datagrams = {last_byte, shorter, longer, record, {}};
  const size_t log_size = LogSize();
  for (const std::vector<uint8_t>& datagram : datagrams) {
    SCOPED_TRACE(datagram.size());
    searcher_.Send(datagram, handler_.GetLocalPort());
    EXPECT_EQ(0, handler_.handle_input());
  }
  // Once the real request that follows is answered, every earlier datagram has been dealt with.
  searcher_.Send(Request(), handler_.GetLocalPort());
  handler_.handle_input();
  EXPECT_EQ(SiteRecord::kSize, searcher_.Receive(2000).size());
  // A zero wait checks that nothing else is queued, so exactly one reply came and one log line was
  // added, both for the real request.
  EXPECT_TRUE(searcher_.Receive(0).empty());
  EXPECT_EQ(log_size + 1, LogSize());
}

TEST_F(ResponderTest, RepliesToOneSenderAreRateBounded) {
  const size_t log_size = LogSize();
  const int requests = 20;
  for (int i = 0; i < requests; ++i) {
    searcher_.Send(Request(), handler_.GetLocalPort());
    handler_.handle_input();
  }
  size_t replies = 0;
  while (searcher_.Receive(100).size() == SiteRecord::kSize) ++replies;
  // One window allows four; a slow machine may see a second or third window begin.
  EXPECT_GE(replies, static_cast<size_t>(CReplyRateLimit::kReplies.per_sender));
  EXPECT_LE(replies, static_cast<size_t>(3 * CReplyRateLimit::kReplies.per_sender));
  EXPECT_EQ(log_size + 1, LogSize());  // one line per sender a minute
}

TEST(DiscoveryLoginTest, DefaultUserIsSentOnlyWhenPresentAndEnabled) {
  CAppConfigDocument::Instance().BuildDefaults();
  while (GetUserCount() > 0) ASSERT_TRUE(RemoveUserAt(0));
  // The two users differ only in the last AddUser argument. The cases expect the first user to be
  // sent when it is the default, and the second ('off') never.
  AddUser(u"first", u"one", 1, 1, 1, 1, 0);
  AddUser(u"off", u"two", 1, 1, 1, 1, 1);
  struct Case {
    int default_user;
    const char16_t* user;
    const char16_t* password;
  };
  // Index 2 is past both users and -1 names none. In each such case the stale values must be
  // overwritten with empty strings.
  const Case cases[] = {{0, u"first", u"one"}, {1, u"", u""}, {2, u"", u""}, {-1, u"", u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.default_user);
    SetDefaultUser(c.default_user);
    CString user = u"stale";
    CString password = u"stale";
    GetDiscoveryLogin(user, password);
    EXPECT_EQ(CString(c.user), user);
    EXPECT_EQ(CString(c.password), password);
  }
}

}  // namespace
