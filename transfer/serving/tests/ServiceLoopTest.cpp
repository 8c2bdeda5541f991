// The service loop: waits end when a record is whole, the peer ends, the deadline passes or the
// connection is given up for a newcomer; held connections are bounded in all, per address and for
// uploads.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Wait.h"
#include "transfer/protocol/PeerTimeouts.h"
#include "transfer/serving/ServiceLoop.h"

namespace {

using namespace std::chrono_literals;
using WaitEnd = CServiceLoop::WaitEnd;

// A connected pair: the service's end (a stream the loop waits on) and the peer's descriptor.
class Pair {
 public:
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    stream_.set_handle(fds[0]);
    peer_ = fds[1];
  }
  ~Pair() {
    stream_.close();
    if (peer_ >= 0) close(peer_);
  }
  ACE_SOCK_Stream& stream() { return stream_; }
  CRecordBuffer& buffer() { return buffer_; }
  void Send(size_t count, uint8_t byte = 1) {
    const std::vector<uint8_t> bytes(count, byte);
    EXPECT_EQ(send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(count));
  }
  void ClosePeer() {
    close(peer_);
    peer_ = -1;
  }

 private:
  ACE_SOCK_Stream stream_;
  CRecordBuffer buffer_;
  int peer_ = -1;
};

// Where a wait's end is reported.
class Ended {
 public:
  CServiceLoop::Resume Resume() {
    return [this](WaitEnd end) {
      std::lock_guard<std::mutex> lock(mutex_);
      end_ = end;
      changed_.notify_all();
    };
  }
  std::optional<WaitEnd> Wait(std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, zelvano::testing::Scaled(limit), [this] { return end_.has_value(); });
    return end_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<WaitEnd> end_;
};

// A record longer than the socket pair's queue holds at once, and a step that fills it.
constexpr size_t kQueueStep = 150000;
constexpr size_t kLongRecord = 4 * kQueueStep;

// Records of 10 bytes, 20 when the first byte is 2, kLongRecord when it is 3.
size_t TestRecordLength(const uint8_t* queued, size_t count) {
  if (count == 0) return 10;
  return queued[0] == 2 ? 20 : queued[0] == 3 ? kLongRecord : 10;
}

void Wait(Pair& pair, uint32_t address, std::chrono::milliseconds limit, Ended& ended, bool look_now = false) {
  CServiceLoop::Instance().Wait(pair.stream().get_handle(), address,
                                CServiceLoop::Clock::now() + zelvano::testing::Scaled(limit), &TestRecordLength,
                                &pair.buffer(), ended.Resume(), look_now ? CServiceLoop::kLookNow : 0u);
}

TEST(ServiceLoopTest, AWaitEndsWithTheWholeRecordThePeersEndOrTheDeadline) {
  enum class Close { kNever, kBeforeTheWait, kWhileWaiting };
  struct Case {
    std::string name;
    std::vector<std::pair<size_t, uint8_t>> sends;  // the first before the wait, the others while waiting
    Close close_peer;
    WaitEnd end;
  };
  const std::vector<Case> cases = {
      {"whole at once", {{10, 1}}, Close::kNever, WaitEnd::kWhole},
      {"in pieces", {{4, 1}, {6, 1}}, Close::kNever, WaitEnd::kWhole},
      {"longer record by its first byte", {{10, 2}, {10, 2}}, Close::kNever, WaitEnd::kWhole},
      {"part, then the end", {{4, 1}}, Close::kWhileWaiting, WaitEnd::kEnded},
      {"part and the end before the wait", {{4, 1}}, Close::kBeforeTheWait, WaitEnd::kEnded},
      {"part, then nothing", {{15, 2}}, Close::kNever, WaitEnd::kTimedOut},
      // The loop reads a record as it arrives: the socket's queue never has to hold the whole of it.
      {"record longer than the socket's queue, in steps",
       {{kQueueStep, 3}, {kQueueStep, 3}, {kQueueStep, 3}, {kQueueStep, 3}},
       Close::kNever,
       WaitEnd::kWhole},
      {"record longer than the socket's queue, short of its end",
       {{kQueueStep, 3}, {kQueueStep, 3}, {kQueueStep, 3}, {kQueueStep - 1, 3}},
       Close::kNever,
       WaitEnd::kTimedOut},
  };
  // Looked at before the wait or not, a wait ends the same way.
  for (const bool look_now : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (look_now ? ", looked at first" : ""));
      Pair pair;
      Ended ended;
      pair.Send(c.sends[0].first, c.sends[0].second);
      if (c.close_peer == Close::kBeforeTheWait) pair.ClosePeer();
      Wait(pair, 1, 300ms, ended, look_now);
      for (size_t i = 1; i < c.sends.size(); ++i) {
        std::this_thread::sleep_for(20ms);
        pair.Send(c.sends[i].first, c.sends[i].second);
      }
      if (c.close_peer == Close::kWhileWaiting) pair.ClosePeer();
      EXPECT_EQ(ended.Wait(), c.end);
    }
  }
}

TEST(ServiceLoopTest, AWholeRecordLeavesWhatFollowsItInTheSocket) {
  // A record and the start of the next one: the buffer gets the record alone, the rest stays queued
  // for the owner.
  Pair pair;
  Ended ended;
  pair.Send(4, 2);
  Wait(pair, 1, 2s, ended);
  std::this_thread::sleep_for(20ms);
  pair.Send(16 + 7, 2);
  ASSERT_EQ(ended.Wait(), WaitEnd::kWhole);
  EXPECT_EQ(pair.buffer().size(), 20u);
  EXPECT_EQ(QueuedBytes(pair.stream().get_handle()), 7u);
}

// Bytes taken from the front while more arrive, so that the kept ones move to the front of the room
// or into a larger one: every byte comes out once, in the order sent.
TEST(ServiceLoopTest, ARecordBufferGivesEveryByteInOrderWhileTakenFromTheFront) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  CRecordBuffer buffer;
  std::vector<uint8_t> sent;
  std::vector<uint8_t> taken;
  // {bytes sent, read limit, bytes taken}: partial reads, reads past a kept remainder, and a limit
  // larger than any room so far.
  const struct {
    size_t send, limit, take;
  } steps[] = {{100, 60, 50}, {100, 200, 30}, {50, 120, 120}, {3000, 5000, 1000}, {0, 5000, 2000}, {7, 7, 7}};
  for (const auto& step : steps) {
    std::vector<uint8_t> bytes(step.send);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(sent.size() * 7 + (&byte - bytes.data()) * 13);
    if (!bytes.empty()) {
      ASSERT_EQ(send(fds[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    EXPECT_TRUE(buffer.ReadFrom(fds[0], step.limit));
    std::vector<uint8_t> out(step.take);
    out.resize(buffer.Take(out.data(), out.size()));
    taken.insert(taken.end(), out.begin(), out.end());
  }
  // What the socket still holds comes after what the buffer kept.
  EXPECT_TRUE(buffer.ReadFrom(fds[0], sent.size()));
  std::vector<uint8_t> rest(buffer.size());
  EXPECT_EQ(buffer.Take(rest.data(), rest.size()), rest.size());
  taken.insert(taken.end(), rest.begin(), rest.end());
  EXPECT_EQ(taken, sent);
  // Freed room takes bytes again; the end of the stream is told.
  buffer.Release();
  EXPECT_EQ(buffer.size(), 0u);
  ASSERT_EQ(send(fds[1], "ab", 2, 0), 2);
  close(fds[1]);
  EXPECT_FALSE(buffer.ReadFrom(fds[0], 10));
  ASSERT_EQ(buffer.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 2), "ab");
  close(fds[0]);
}

TEST(ServiceLoopTest, AnEndingRunHereMayUseTheLoop) {
  // Run by the loop's thread, the ending of such a wait must not hold the loop's lock: releasing a
  // connection takes it.
  for (const bool close_peer : {true, false}) {
    SCOPED_TRACE(close_peer ? "the peer ends" : "the deadline passes");
    Pair pair;
    Ended ended;
    CServiceLoop::Resume report = ended.Resume();
    CServiceLoop::Instance().Wait(
        pair.stream().get_handle(), 1, CServiceLoop::Clock::now() + zelvano::testing::Scaled(300ms), &TestRecordLength,
        &pair.buffer(),
        [&report](WaitEnd end) {
          CServiceLoop::Instance().GetWaitingCount();
          report(end);
        },
        CServiceLoop::kEndHere);
    if (close_peer) pair.ClosePeer();
    EXPECT_EQ(ended.Wait(), close_peer ? WaitEnd::kEnded : WaitEnd::kTimedOut);
  }
}

TEST(ServiceLoopTest, WhenFullANewcomerTakesThePlaceOfAConnectionThatMovesNothing) {
  CServiceLoop& loop = CServiceLoop::Instance();
  loop.SetBounds(6, 3, 6);
  enum { kMoved0, kMoved1, kSilent, kUpload0, kUpload1, kBusy, kCount };
  const uint32_t addresses[kCount] = {20, 20, 10, 30, 30, 40};
  std::vector<std::unique_ptr<Pair>> pairs(kCount);
  std::vector<Ended> ended(kCount);
  for (int i = 0; i < kCount; ++i) {
    pairs[i] = std::make_unique<Pair>();
    ASSERT_TRUE(loop.Admit(&pairs[i]->stream(), addresses[i])) << i;
  }
  // Two connections of address 20 moved data (a whole record, pages sent) and wait again.
  Ended first;
  Wait(*pairs[kMoved0], 20, 10s, first);
  pairs[kMoved0]->Send(10);
  ASSERT_EQ(first.Wait(), WaitEnd::kWhole);
  pairs[kMoved0]->buffer().Clear();
  loop.Moved(&pairs[kMoved1]->stream());
  Wait(*pairs[kMoved0], 20, 10s, ended[kMoved0]);
  Wait(*pairs[kMoved1], 20, 10s, ended[kMoved1]);
  // One waits for its first record; two of address 30 wait without having moved anything; one is
  // on a thread.
  CServiceLoop::Instance().Wait(pairs[kSilent]->stream().get_handle(), 10,
                                CServiceLoop::Clock::now() + zelvano::testing::Scaled(10s), &TestRecordLength,
                                &pairs[kSilent]->buffer(), ended[kSilent].Resume(), CServiceLoop::kFirstRecord);
  Wait(*pairs[kUpload0], 30, 10s, ended[kUpload0]);
  Wait(*pairs[kUpload1], 30, 10s, ended[kUpload1]);

  std::vector<std::unique_ptr<Pair>> newcomers;
  const auto admit = [&](uint32_t address) {
    newcomers.push_back(std::make_unique<Pair>());
    return loop.Admit(&newcomers.back()->stream(), address);
  };
  // Each newcomer (even from an address holding one) takes a place from the address with the most
  // such waits, its oldest; of addresses with as many, the oldest wait.
  const struct {
    uint32_t newcomer;
    int dropped;
  } drops[] = {{50, kUpload0}, {60, kSilent}, {10, kUpload1}};
  for (const auto& drop : drops) {
    SCOPED_TRACE(drop.newcomer);
    ASSERT_TRUE(admit(drop.newcomer));
    EXPECT_EQ(ended[drop.dropped].Wait(), WaitEnd::kDropped);
    loop.Leave(&pairs[drop.dropped]->stream());
  }
  // What is left moves data: a newcomer is refused, though address 20 holds the most.
  EXPECT_FALSE(admit(70));
  EXPECT_FALSE(ended[kMoved0].Wait(0ms).has_value());
  EXPECT_FALSE(ended[kMoved1].Wait(0ms).has_value());
  // Once the data limit has passed without data moved, such a connection gives its place.
  const std::chrono::milliseconds limit = PeerIoTimeout();
  SetPeerIoTimeout(0ms);
  EXPECT_TRUE(admit(70));
  SetPeerIoTimeout(limit);
  EXPECT_EQ(ended[kMoved0].Wait(), WaitEnd::kDropped);
  loop.Leave(&pairs[kMoved0]->stream());

  pairs[kMoved1]->ClosePeer();
  EXPECT_TRUE(ended[kMoved1].Wait().has_value());
  for (const int i : {kMoved1, kBusy}) loop.Leave(&pairs[i]->stream());
  for (const auto& newcomer : newcomers) loop.Leave(&newcomer->stream());
  EXPECT_EQ(loop.GetHeldCount(), 0);
  loop.SetBounds(CServiceLoop::kDefaultTotal, CServiceLoop::kDefaultPerAddress, CServiceLoop::kDefaultUploads);
}

TEST(ServiceLoopTest, UploadsTakeTheirShareAndTheRestStaysForOthers) {
  CServiceLoop& loop = CServiceLoop::Instance();
  loop.SetBounds(4, 4, 2);
  std::vector<std::unique_ptr<Pair>> pairs(4);
  for (auto& pair : pairs) {
    pair = std::make_unique<Pair>();
    ASSERT_TRUE(loop.Admit(&pair->stream(), 10));
  }
  EXPECT_TRUE(loop.TakeUploadPlace(&pairs[0]->stream()));
  EXPECT_TRUE(loop.TakeUploadPlace(&pairs[1]->stream()));
  EXPECT_TRUE(loop.TakeUploadPlace(&pairs[1]->stream()));  // counted once
  EXPECT_FALSE(loop.TakeUploadPlace(&pairs[2]->stream()));
  // A closed upload gives its place back.
  loop.Leave(&pairs[0]->stream());
  EXPECT_TRUE(loop.TakeUploadPlace(&pairs[2]->stream()));
  EXPECT_FALSE(loop.TakeUploadPlace(&pairs[3]->stream()));
  for (int i = 1; i < 4; ++i) loop.Leave(&pairs[i]->stream());
  EXPECT_EQ(loop.GetHeldCount(), 0);
  loop.SetBounds(CServiceLoop::kDefaultTotal, CServiceLoop::kDefaultPerAddress, CServiceLoop::kDefaultUploads);
}

}  // namespace
