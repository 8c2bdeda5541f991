#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "platform/fs/WindowsPath.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "transfer/cache/PageFetch.h"

namespace {

using zelvano::testing::ReadHostFile;
using zelvano::testing::TempDir;
using namespace std::chrono_literals;

std::string Pattern(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// A peer that answers every request at once from `source`, unless held: a held link waits before its
// first answer until released (or two seconds passed).
class FakeLink : public IPageFetchLink {
 public:
  FakeLink(const std::string& source, CLockedBlockCache& cache, bool held)
      : source_(source), cache_(cache), held_(held) {}

  bool SendRequests(const uint32_t*, size_t) override { return true; }
  bool ReceiveAnswer(uint32_t page_index, uint32_t expected, uint8_t* out) override {
    if (held_) {
      std::unique_lock<std::mutex> lock(mutex_);
      released_.wait_for(lock, 2s, [this] { return !held_; });
    }
    std::memcpy(out, source_.data() + size_t{page_index} * CBlockCache::PageSize, expected);
    return true;
  }
  void PageArrived(uint32_t) override {
    ++arrived_;
    most_blocks_ = std::max(most_blocks_.load(), cache_.GetCachedBlockCount());
  }
  void SetBeforeWait(void (*)(void*), void*) override {}
  size_t UnreadBytes() override { return 0; }

  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    released_.notify_all();
  }
  int arrived() const { return arrived_; }
  size_t most_blocks() const { return most_blocks_; }

 private:
  const std::string& source_;
  CLockedBlockCache& cache_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_;
  std::atomic<int> arrived_{0};
  std::atomic<size_t> most_blocks_{0};
};

// A connection that holds up the oldest block does not let the others fill memory with the blocks
// after it: they wait for room, and the file still ends complete and identical.
TEST(PageFetchTest, AHeldUpConnectionKeepsTheCacheBounded) {
  TempDir dir;
  const std::string source = Pattern((2 * CBlockCache::MaxFetchBlocks + 32) * CBlockCache::BlockSize + 1000, 12);
  CLockedBlockCache cache;
  ASSERT_TRUE(cache.Open(HostToWindowsPath(dir.Join("f.bin")), CACHE_MODE_WRITE, 0));
  cache.SetSizeFresh(static_cast<uint32_t>(source.size()));

  FakeLink slow(source, cache, true);
  FakeLink fast(source, cache, false);
  PageFetchEnd slow_end = PageFetchEnd::kFailed;
  PageFetchEnd fast_end = PageFetchEnd::kFailed;
  std::thread slow_worker([&] { slow_end = FetchCachePages(cache, slow); });
  // The slow worker has taken the first block before the fast one starts.
  std::this_thread::sleep_for(50ms);
  std::thread fast_worker([&] { fast_end = FetchCachePages(cache, fast); });
  const auto deadline = std::chrono::steady_clock::now() + zelvano::testing::Scaled(5s);
  int seen = -1;
  // Until the fast worker stops getting pages.
  while (fast.arrived() != seen && std::chrono::steady_clock::now() < deadline) {
    seen = fast.arrived();
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_LT(fast.arrived(), static_cast<int>(CBlockCache::MaxFetchBlocks * 3 / 2 * CBlockCache::PagesPerBlock))
      << "the fast worker went far past the held block";
  slow.Release();
  slow_worker.join();
  fast_worker.join();
  EXPECT_EQ(slow_end, PageFetchEnd::kNoPageLeft);
  EXPECT_EQ(fast_end, PageFetchEnd::kNoPageLeft);
  EXPECT_LE(std::max(slow.most_blocks(), fast.most_blocks()), CBlockCache::MaxFetchBlocks + 1);
  cache.Lock();
  cache.WriteAllBlocks();
  EXPECT_EQ(cache.GetBytesReceived(), source.size());
  EXPECT_EQ(cache.GetBytesWritten(), source.size());
  cache.Unlock();
  cache.Close();
  EXPECT_EQ(ReadHostFile(dir.Join("f.bin")), source);
}

// A peer whose connection is stopped while answer `stop_at` is awaited: the stop comes from another
// thread while the receive waits, and the receive then either still gets its answer or fails, as it
// does when the stop closes the connection.
class StoppingLink : public IPageFetchLink {
 public:
  StoppingLink(const std::string& source, CLockedBlockCache& cache, int stop_at, bool fail_at_stop)
      : source_(source), cache_(cache), stop_at_(stop_at), fail_at_stop_(fail_at_stop) {}

  bool SendRequests(const uint32_t*, size_t count) override {
    asked_ += static_cast<int>(count);
    return true;
  }
  bool ReceiveAnswer(uint32_t page_index, uint32_t expected, uint8_t* out) override {
    ++received_;
    if (received_ == stop_at_) {
      cache_.SetStop();
      if (fail_at_stop_) return false;
    } else if (received_ > stop_at_) {
      ++after_stop_;
    }
    std::memcpy(out, source_.data() + size_t{page_index} * CBlockCache::PageSize, expected);
    return true;
  }
  void PageArrived(uint32_t) override {}
  void SetBeforeWait(void (*)(void*), void*) override {}
  size_t UnreadBytes() override { return 0; }

  int asked() const { return asked_; }
  int received() const { return received_; }
  int after_stop() const { return after_stop_; }

 private:
  const std::string& source_;
  CLockedBlockCache& cache_;
  int stop_at_;
  bool fail_at_stop_;
  int asked_ = 0;
  int received_ = 0;
  int after_stop_ = 0;
};

// A stop reads no answer beyond the one awaited when it came, however many are under way: they go
// back to the queue unread, and the next fetch brings each page that did not arrive exactly once.
TEST(PageFetchTest, AStopAwaitsNoFurtherAnswer) {
  const struct {
    const char* name;
    bool fail_at_stop;
  } cases[] = {{"the awaited answer still arrives", false}, {"the stop ends the awaited receive", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string source = Pattern(64 * CBlockCache::BlockSize + 777, 5);
    const int pages = static_cast<int>((source.size() + CBlockCache::PageSize - 1) / CBlockCache::PageSize);
    CLockedBlockCache cache;
    ASSERT_TRUE(cache.Open(HostToWindowsPath(dir.Join("f.bin")), CACHE_MODE_WRITE, 0));
    cache.SetSizeFresh(static_cast<uint32_t>(source.size()));

    StoppingLink stopping(source, cache, 100, c.fail_at_stop);
    EXPECT_EQ(FetchCachePages(cache, stopping), PageFetchEnd::kStopped);
    EXPECT_EQ(stopping.after_stop(), 0);
    EXPECT_GT(stopping.asked(), stopping.received()) << "no request was under way at the stop";
    const int arrived = c.fail_at_stop ? 99 : 100;
    cache.Lock();
    EXPECT_EQ(cache.GetBytesReceived(), static_cast<uint32_t>(arrived) * CBlockCache::PageSize);
    cache.Unlock();

    cache.ClearStop();
    StoppingLink rest(source, cache, pages + 1, false);
    EXPECT_EQ(FetchCachePages(cache, rest), PageFetchEnd::kNoPageLeft);
    EXPECT_EQ(rest.received(), pages - arrived);
    cache.Lock();
    cache.WriteAllBlocks();
    EXPECT_EQ(cache.GetBytesWritten(), source.size());
    cache.Unlock();
    cache.Close();
    EXPECT_EQ(ReadHostFile(dir.Join("f.bin")), source);
  }
}

// A link as the window sees it: requests reach the peer half a round trip after they are sent, the
// peer sends one answer after another at the link's rate, and each answer arrives half a round trip
// later. The fetch keeps the window full; it reads the answers as they arrive, or, when it is busy
// elsewhere, all that arrived at once every `busy` interval. The window after `seconds` of this.
struct SimulatedLink {
  std::chrono::microseconds round_trip;
  double pages_per_second;  // 0: no limit but the round trip
  std::chrono::microseconds busy{0};
};

uint32_t WindowAfter(const SimulatedLink& link, double seconds, uint32_t* largest_step) {
  using Clock = CFetchWindow::Clock;
  CFetchWindow window;
  const Clock::time_point start{};
  const auto page_time =
      std::chrono::nanoseconds(link.pages_per_second > 0 ? static_cast<int64_t>(1e9 / link.pages_per_second) : 0);
  struct Request {
    CFetchWindow::Stamp stamp;
    Clock::time_point arrives;
  };
  std::deque<Request> in_flight;
  Clock::time_point now = start;
  Clock::time_point peer_free = start;  // when the peer's link is free for the next answer
  auto send_to_fill = [&] {
    while (in_flight.size() < window.Pages()) {
      // The answers that arrived and wait to be read.
      uint64_t unread = 0;
      while (unread < in_flight.size() && in_flight[unread].arrives <= now) ++unread;
      const Clock::time_point at_peer = now + link.round_trip / 2;
      const Clock::time_point leaves = std::max(at_peer, peer_free) + page_time;
      peer_free = leaves;
      in_flight.push_back(Request{window.OnSend(now, unread), leaves + link.round_trip / 2});
    }
  };
  send_to_fill();
  uint32_t last = window.Pages();
  Clock::time_point round_start = now;
  while (now - start < std::chrono::duration<double>(seconds)) {
    Clock::time_point read_at = in_flight.front().arrives;
    if (link.busy.count() > 0) read_at = start + (read_at - start + link.busy) / link.busy * link.busy;
    now = std::max(now, read_at);
    window.OnAnswer(in_flight.front().stamp, now);
    in_flight.pop_front();
    send_to_fill();
    if (now - round_start >= link.round_trip) {
      *largest_step = std::max(*largest_step, window.Pages() * 100 / last);
      last = window.Pages();
      round_start = now;
    }
  }
  return window.Pages();
}

// The window grows to what the link carries in a round trip, with room to spare, and no further; it
// grows at most by its gain in a round trip, and it stays within its bounds on a link of almost no
// delay and on one whose product is beyond them.
TEST(FetchWindowTest, FitsTheBandwidthDelayProduct) {
  using namespace std::chrono;
  // 1 Gbit/s in 4096-byte pages with their headers: 60.7 pages in 2 ms.
  constexpr double kGigabit = 1e9 / 8 / 4116;
  // The window for a product of `pages`.
  const auto fits = [](double pages) { return static_cast<uint32_t>(CFetchWindow::kGain * pages) + kRequestGroup; };
  const struct {
    const char* name;
    SimulatedLink link;
    uint32_t low, high;
  } cases[] = {
      {"loopback", {microseconds(20), 250000}, CFetchWindow::kMinPages, fits(6)},
      {"1 Gbit/s, 2 ms", {milliseconds(2), kGigabit}, fits(60), fits(62)},
      // Answers read in bursts every 3 ms look like a round trip of 3 ms; those that waited unread
      // when a request went out do not make the link look faster.
      {"1 Gbit/s, 2 ms, read every 3 ms", {milliseconds(2), kGigabit, milliseconds(3)}, fits(60), fits(92)},
      {"100 Mbit/s, 20 ms", {milliseconds(20), kGigabit / 10}, fits(60), fits(62)},
      {"1 Gbit/s, 20 ms", {milliseconds(20), kGigabit}, fits(600), fits(620)},
      {"no limit, 50 ms", {milliseconds(50), 0}, CFetchWindow::kMaxPages, CFetchWindow::kMaxPages},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t largest_step = 0;
    const uint32_t pages = WindowAfter(c.link, 3.0, &largest_step);
    EXPECT_GE(pages, c.low);
    EXPECT_LE(pages, c.high);
    EXPECT_LE(largest_step,
              static_cast<uint32_t>(CFetchWindow::kGain * 100) + 100 * kRequestGroup / CFetchWindow::kMinPages)
        << "percent in one round trip";
  }
}

// Several connections of one task on one link: each keeps its window of requests full as far as the
// task's cache has room for their pages (which follows their windows); the peer sends the answers of all of them one
// after another at the link's rate. Gives the pages per second delivered in the last second of `seconds`, and each
// window at the end.
struct SharedLinkRun {
  double pages_per_second = 0;
  std::vector<uint32_t> windows;
};

SharedLinkRun RunSharedLink(const SimulatedLink& link, size_t connections, double seconds) {
  using Clock = CFetchWindow::Clock;
  struct Request {
    CFetchWindow::Stamp stamp;
    Clock::time_point arrives;
  };
  struct Connection {
    CFetchWindow window;
    std::deque<Request> in_flight;
    uint32_t reach = 0;  // added to the cache's fetch reach
  };
  // Only the cache's room to fetch is used: what the connections' windows let it hold.
  CBlockCache cache;
  const auto page_time = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / link.pages_per_second));
  const Clock::time_point start{};
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<Connection> all(connections);
  Clock::time_point now = start;
  Clock::time_point peer_free = start;
  size_t held = 0;  // pages asked for and not arrived, of every connection
  uint64_t delivered_last_second = 0;
  auto fill = [&](Connection& c) {
    const uint32_t reach = FetchReach(c.window.Pages());
    cache.AddFetchReach(int64_t{reach} - c.reach);
    c.reach = reach;
    const size_t room = cache.GetFetchBlockLimit() * CBlockCache::PagesPerBlock;
    while (c.in_flight.size() < c.window.Pages() && held < room) {
      const Clock::time_point leaves = std::max(now + link.round_trip / 2, peer_free) + page_time;
      peer_free = leaves;
      c.in_flight.push_back(Request{c.window.OnSend(now, 0), leaves + link.round_trip / 2});
      ++held;
    }
  };
  for (Connection& c : all) fill(c);
  while (now < end) {
    Connection* next = nullptr;
    for (Connection& c : all) {
      if (!c.in_flight.empty() && (next == nullptr || c.in_flight.front().arrives < next->in_flight.front().arrives)) {
        next = &c;
      }
    }
    if (next == nullptr) break;
    now = next->in_flight.front().arrives;
    next->window.OnAnswer(next->in_flight.front().stamp, now);
    next->in_flight.pop_front();
    --held;
    if (end - now <= std::chrono::seconds(1)) ++delivered_last_second;
    fill(*next);
    for (Connection& c : all) fill(c);
  }
  SharedLinkRun run;
  run.pages_per_second = static_cast<double>(delivered_last_second);
  for (const Connection& c : all) run.windows.push_back(c.window.Pages());
  return run;
}

// A far link is filled by one connection as by ten: every window grows to its share of the link, and
// the task's cache has room for what the link holds in a round trip.
TEST(FetchWindowTest, EveryConnectionOfATaskGrowsUntilTheLinkIsFull) {
  using namespace std::chrono;
  constexpr double kGigabit = 1e9 / 8 / 4116;
  const struct {
    const char* name;
    SimulatedLink link;
    size_t connections;
  } cases[] = {
      {"1 Gbit/s, 100 ms, 10 connections", {milliseconds(100), kGigabit}, 10},
      {"500 Mbit/s, 100 ms, 1 connection", {milliseconds(100), kGigabit / 2}, 1},
      {"1 Gbit/s, 20 ms, 10 connections", {milliseconds(20), kGigabit}, 10},
      {"100 Mbit/s, 100 ms, 3 connections", {milliseconds(100), kGigabit / 10}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SharedLinkRun run = RunSharedLink(c.link, c.connections, 6.0);
    EXPECT_GE(run.pages_per_second, 0.95 * c.link.pages_per_second);
    for (const uint32_t pages : run.windows) EXPECT_GT(pages, CFetchWindow::kMinPages);
  }
}

}  // namespace
