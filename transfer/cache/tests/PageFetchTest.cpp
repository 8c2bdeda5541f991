#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "platform/fs/WindowsPath.h"
#include "tests/support/TempDir.h"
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
  const std::string source = Pattern(96 * CBlockCache::BlockSize + 1000, 12);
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
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int seen = -1;
  // Until the fast worker stops getting pages.
  while (fast.arrived() != seen && std::chrono::steady_clock::now() < deadline) {
    seen = fast.arrived();
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_LT(fast.arrived(), 64 * 16) << "the fast worker went far past the held block";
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

}  // namespace
