#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/WindowsPath.h"
#include "tests/support/TempDir.h"
#include "transfer/cache/BlockCache.h"

namespace {

using zelvano::testing::ReadHostFile;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

constexpr uint32_t kPage = CBlockCache::PageSize;
constexpr unsigned kKeepFile = CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite;

std::string Pattern(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

uint32_t PageLength(size_t size, uint32_t index) {
  const uint64_t start = static_cast<uint64_t>(index) * kPage;
  return start >= size ? 0 : static_cast<uint32_t>(std::min<uint64_t>(size - start, kPage));
}

CString WindowsPath(const std::string& host) { return HostToWindowsPath(host); }

// A worker's part: fill the page from `source` and set it done, under the caller's lock.
void Receive(CBlockCache& cache, CachePage* page, const std::string& source) {
  const uint32_t length = PageLength(source.size(), page->page_index);
  std::memcpy(page->GetBuffer(), source.data() + static_cast<size_t>(page->page_index) * kPage, length);
  page->length = length;
  page->SetDone();
  cache.AddBytesReceived(length);
}

// Fetches every page still to fetch; the indices in the order they were handed out.
std::vector<uint32_t> FetchAll(CBlockCache& cache, const std::string& source) {
  std::vector<uint32_t> order;
  while (CachePage* page = cache.NextPageToFetch()) {
    order.push_back(page->page_index);
    Receive(cache, page, source);
  }
  return order;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t end) {
  std::vector<uint32_t> indices;
  for (uint32_t i = first; i < end; ++i) indices.push_back(i);
  return indices;
}

class BlockCacheTest : public ::testing::Test {
 protected:
  std::string HostFile(const std::string& name = "f.bin") const { return dir_.Join(name); }
  CString File(const std::string& name = "f.bin") const { return WindowsPath(HostFile(name)); }

  TempDir dir_;
};

TEST_F(BlockCacheTest, ReadModeHandsOutEveryPageWithTheFileBytes) {
  struct Case {
    size_t size;
    uint32_t pages;
    uint32_t blocks;
  } cases[] = {{0, 0, 0}, {5000, 2, 1}, {4097, 2, 1}, {65536, 16, 1}, {200000, 49, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string source = Pattern(c.size, 7);
    WriteHostFile(HostFile(), source);
    CBlockCache cache;
    ASSERT_TRUE(cache.Open(File(), CACHE_MODE_READ, 0));
    EXPECT_EQ(cache.GetFileSize(), c.size);
    EXPECT_EQ(cache.GetPageCount(), c.pages);
    EXPECT_EQ(cache.GetBlockCount(), c.blocks);
    for (uint32_t i = 0; i < c.pages; ++i) {
      CachePage* page = cache.GetPage(i);
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->page_index, i);
      ASSERT_EQ(page->length, PageLength(c.size, i));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(page->GetBuffer()), page->length),
                source.substr(static_cast<size_t>(i) * kPage, page->length));
      page->SetDone();
    }
    EXPECT_EQ(cache.GetPage(c.pages), nullptr);
    EXPECT_EQ(cache.NextPageToFetch(), nullptr);
  }
}

TEST_F(BlockCacheTest, RefusesWhatIsNotARegularFileAndHonoursTheStopFlag) {
  ASSERT_EQ(mkfifo(HostFile("fifo").c_str(), 0600), 0);
  for (int mode : {CACHE_MODE_READ, CACHE_MODE_WRITE}) {
    CBlockCache cache;
    EXPECT_FALSE(cache.Open(File("missing"), CACHE_MODE_READ, 0));
    EXPECT_FALSE(cache.Open(WindowsPath(dir_.path()), mode, 0));
    EXPECT_FALSE(cache.Open(File("fifo"), mode, 0));
    EXPECT_FALSE(cache.IsOpen());
  }
  EXPECT_FALSE(CBlockCache().Open(File("other"), 2, 0));

  WriteHostFile(HostFile(), Pattern(10000, 1));
  CBlockCache reader;
  ASSERT_TRUE(reader.Open(File(), CACHE_MODE_READ, 0));
  reader.SetStop();
  EXPECT_EQ(reader.GetPage(0), nullptr);
  reader.ClearStop();
  EXPECT_NE(reader.GetPage(0), nullptr);
}

TEST_F(BlockCacheTest, ReadModeKeepsOnlyBlocksWithPagesInFlight) {
  const size_t size = 20 * CBlockCache::BlockSize;
  const std::string source = Pattern(size, 3);
  WriteHostFile(HostFile(), source);
  CBlockCache cache;
  ASSERT_TRUE(cache.Open(File(), CACHE_MODE_READ, 0));

  // A receiver that resumed inside block 0 asks from page 2 on; page 5 is being sent on two
  // connections and one of them has finished with it.
  CachePage* held = cache.GetPage(5);
  ASSERT_EQ(cache.GetPage(5), held);
  held->SetDone();
  for (uint32_t i = 2; i < cache.GetPageCount(); ++i) {
    if (i == 5) continue;
    CachePage* page = cache.GetPage(i);
    ASSERT_NE(page, nullptr);
    page->SetDone();
    ASSERT_LE(cache.GetCachedBlockCount(), CBlockCache::MaxCachedBlocks + 1) << "page " << i;
  }
  // The second sender's buffer is still the page's data.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(held->GetBuffer()), held->length),
            source.substr(5 * kPage, kPage));
  EXPECT_EQ(cache.GetPage(5), held);
}

// Senders of one file that each answer their own run of pages, a batch at a time in turn, as the
// connections of one downloading peer do: every block is read from the file once, however many senders
// there are, and a single sender keeps the blocks it still reads from ahead of the ones it finished.
TEST_F(BlockCacheTest, ReadModeReadsEachBlockOnceForSendersTakingTurns) {
  struct Case {
    int senders;
    uint32_t run_blocks;  // blocks of each sender's run
    uint32_t batch;       // pages a sender takes in one turn
  };
  for (const Case& c : {Case{1, 12, 32}, Case{4, 4, 32}, Case{10, 4, 32}, Case{10, 2, 24}}) {
    SCOPED_TRACE(testing::Message() << c.senders << " senders");
    const uint32_t run_pages = c.run_blocks * CBlockCache::PagesPerBlock;
    const size_t size = static_cast<size_t>(c.senders) * run_pages * kPage;
    const std::string source = Pattern(size, 9);
    WriteHostFile(HostFile(), source);
    CBlockCache cache;
    ASSERT_TRUE(cache.Open(File(), CACHE_MODE_READ, 0));
    cache.SetSenderCount(c.senders);
    std::vector<uint32_t> next(c.senders);
    for (int s = 0; s < c.senders; ++s) next[s] = s * run_pages;
    std::vector<int> loads(c.senders * c.run_blocks);
    for (bool more = true; more;) {
      more = false;
      for (int s = 0; s < c.senders; ++s) {
        std::vector<CachePage*> batch;
        const uint32_t end = (s + 1) * run_pages;
        for (; next[s] < end && batch.size() < c.batch; ++next[s]) {
          CacheBlock* claim = nullptr;
          bool busy = false;
          CachePage* page = cache.GetLoadedPage(next[s], &claim, &busy);
          if (page == nullptr) {
            ASSERT_NE(claim, nullptr);
            ++loads[claim->block_index];
            cache.FinishBlockLoad(claim, cache.LoadBlock(*claim));
            page = cache.GetLoadedPage(next[s], &claim, &busy);
            ASSERT_NE(page, nullptr);
          }
          ASSERT_EQ(std::memcmp(page->GetBuffer(), source.data() + static_cast<size_t>(next[s]) * kPage, kPage), 0);
          batch.push_back(page);
        }
        for (CachePage* page : batch) page->SetDone();
        more = more || next[s] < end;
      }
    }
    EXPECT_EQ(std::count(loads.begin(), loads.end(), 1), static_cast<long>(loads.size()));
    EXPECT_LE(cache.GetCachedBlockCount(),
              std::max(CBlockCache::MaxCachedBlocks, c.senders * CBlockCache::ReadBlocksPerSender) + 1);
  }
}

TEST_F(BlockCacheTest, WriteModeHandsOutPagesInOrderAndGivenBackPagesFirst) {
  CBlockCache cache;
  ASSERT_TRUE(cache.Open(File(), CACHE_MODE_WRITE, 0));
  cache.SetSizeFresh(40000);  // 10 pages
  std::vector<CachePage*> pages;
  for (uint32_t i = 0; i < 6; ++i) {
    pages.push_back(cache.NextPageToFetch());
    ASSERT_NE(pages.back(), nullptr);
    EXPECT_EQ(pages.back()->page_index, i);
  }
  cache.RequeuePage(pages[3]);
  cache.RequeuePage(pages[1]);
  cache.RequeuePage(nullptr);

  cache.SetStop();
  EXPECT_EQ(cache.NextPageToFetch(), nullptr);
  cache.ClearStop();
  EXPECT_EQ(cache.NextPageToFetch(), pages[3]);
  EXPECT_EQ(cache.NextPageToFetch(), pages[1]);
  EXPECT_EQ(pages[1]->state, PAGE_ISSUED);
  for (uint32_t i = 6; i < 10; ++i) EXPECT_EQ(cache.NextPageToFetch()->page_index, i);
  EXPECT_EQ(cache.NextPageToFetch(), nullptr);
  EXPECT_EQ(cache.GetPage(0), nullptr);
}

TEST_F(BlockCacheTest, EvictionWritesFinishedBlocksInOrderAndStopsAtAPendingOne) {
  const uint32_t blocks = 24;
  const std::string source = Pattern(blocks * CBlockCache::BlockSize, 4);
  CBlockCache cache;
  ASSERT_TRUE(cache.Open(File(), CACHE_MODE_WRITE, 0));
  cache.SetSize(static_cast<uint32_t>(source.size()));

  // Straight through, at most one block beyond the limit stays cached.
  for (uint32_t i = 0; i < 10 * CBlockCache::PagesPerBlock; ++i) {
    Receive(cache, cache.NextPageToFetch(), source);
    ASSERT_LE(cache.GetCachedBlockCount(), CBlockCache::MaxCachedBlocks + 1);
  }

  // The first page of block 10 fails and is given back; its retry is still running while every
  // other page arrives. Block 10 and every younger block stay; all older blocks reach the file.
  CachePage* failed = cache.NextPageToFetch();
  ASSERT_EQ(failed->page_index, 160u);
  cache.RequeuePage(failed);
  ASSERT_EQ(cache.NextPageToFetch(), failed);
  FetchAll(cache, source);
  EXPECT_EQ(cache.GetBytesWritten(), 10 * CBlockCache::BlockSize);
  EXPECT_EQ(cache.GetCachedBlockCount(), blocks - 10);
  EXPECT_EQ(ReadHostFile(HostFile()), source.substr(0, 10 * CBlockCache::BlockSize));

  Receive(cache, failed, source);
  cache.WriteAllBlocks();
  EXPECT_EQ(cache.GetBytesWritten(), source.size());
  EXPECT_FALSE(cache.HasWriteError());
  cache.Close();
  EXPECT_EQ(ReadHostFile(HostFile()), source);
}

// The room to fetch follows what the running workers may hold: with the oldest page held up, fresh
// pages stop at twice their reach in blocks, never below the least room nor above the far-link bound,
// and the room of a worker that ended goes with it.
TEST_F(BlockCacheTest, RoomToFetchIsTwiceTheReachOfTheRunningWorkers) {
  struct Case {
    const char* name;
    std::vector<int64_t> reaches;  // added one after another
    size_t blocks;                 // blocks that may be held then
  };
  const Case cases[] = {
      {"no worker", {}, CBlockCache::MinFetchBlocks},
      {"one near worker", {80}, 10},
      {"a part of a block counts whole", {81}, 12},
      {"ten near workers", std::vector<int64_t>(10, 80), 100},
      {"a worker ended", {80, 80, -80}, 10},
      {"far workers", std::vector<int64_t>(10, 2112), CBlockCache::MaxFetchBlocks},
  };
  const uint32_t pages = (CBlockCache::MaxFetchBlocks + 8) * CBlockCache::PagesPerBlock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBlockCache cache;
    ASSERT_TRUE(cache.Open(File(), CACHE_MODE_WRITE, 0));
    cache.SetSizeFresh(pages * kPage);
    for (int64_t reach : c.reaches) cache.AddFetchReach(reach);
    EXPECT_EQ(cache.GetFetchBlockLimit(), c.blocks);
    // The first page stays under way, so no block leaves; every other page arrives.
    CachePage* held = cache.NextPageToFetch();
    ASSERT_NE(held, nullptr);
    uint32_t taken = 1;
    while (cache.HasRoomToFetch()) {
      CachePage* page = cache.NextPageToFetch();
      ASSERT_NE(page, nullptr);
      page->state = PAGE_DONE;
      ++taken;
    }
    EXPECT_EQ(cache.GetCachedBlockCount(), c.blocks);
    EXPECT_EQ(taken, (c.blocks - 1) * CBlockCache::PagesPerBlock + 1);
    cache.Close();
  }
}

// Resume points: exact, inside a block, inside a page, and stale ones that disagree with the file.
TEST_F(BlockCacheTest, ResumeFetchesFromTheFirstMissingPageAndGivesAnIdenticalFile) {
  struct Case {
    const char* name;
    uint32_t size;
    uint32_t present;     // the stored resume point
    size_t on_disk;       // bytes of the file before the resume (past the source: stale junk)
    uint32_t first_page;  // the first page handed out
  } cases[] = {
      {"whole blocks", 200000, 131072, 131072, 32},
      {"inside a block", 10000, 8192, 8192, 2},
      {"inside a page", 10000, 8200, 8200, 2},
      {"file longer than the resume point", 200000, 65536, 150000, 16},
      {"file shorter than the resume point", 200000, 131072, 70000, 17},
      {"file longer than the whole transfer", 200000, 65536, 300000, 16},
      {"resume point past the size", 10000, 20000, 10000, 2},
      {"nothing stored, junk on disk", 5000, 0, 5000, 0},
      {"complete", 8192, 8192, 8192, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Pattern(c.size, 11);
    // What is on disk below the resume point is the source; anything further is junk.
    std::string disk = source.substr(0, std::min<size_t>(c.on_disk, c.present));
    disk += std::string(c.on_disk - disk.size(), '#');
    WriteHostFile(HostFile(), disk);
    {
      CBlockCache cache;
      ASSERT_TRUE(cache.Open(File(), CACHE_MODE_WRITE, kKeepFile));
      cache.ResumeAtEnd(c.size, c.present);
      EXPECT_EQ(cache.GetBytesReceived(), c.first_page * kPage);
      EXPECT_EQ(FetchAll(cache, source), Range(c.first_page, (c.size + kPage - 1) / kPage));
      EXPECT_EQ(cache.GetBytesReceived(), c.size);
    }
    EXPECT_EQ(ReadHostFile(HostFile()), source);
  }
}

TEST_F(BlockCacheTest, FlushAllWritesCompleteLeadingBlocksAndRewindsToThem) {
  const std::string source = Pattern(300000, 5);
  CBlockCache cache;
  ASSERT_TRUE(cache.Open(File(), CACHE_MODE_WRITE, 0));
  cache.SetSizeFresh(static_cast<uint32_t>(source.size()));
  for (uint32_t i = 0; i < 36; ++i) Receive(cache, cache.NextPageToFetch(), source);
  CachePage* failed = cache.NextPageToFetch();
  std::vector<CachePage*> later;
  for (uint32_t i = 37; i < 50; ++i) later.push_back(cache.NextPageToFetch());
  cache.RequeuePage(failed);  // page 36 failed; the pages after it arrived
  for (CachePage* page : later) Receive(cache, page, source);

  cache.FlushAll();
  EXPECT_EQ(cache.GetBytesWritten(), 131072u);
  EXPECT_EQ(cache.GetBytesReceived(), 131072u);
  EXPECT_EQ(cache.GetBlockCount(), 0u);
  EXPECT_EQ(ReadHostFile(HostFile()), source.substr(0, 131072));

  // The dropped pages are fetched again, and nothing else.
  EXPECT_EQ(FetchAll(cache, source), Range(32, 74));
  cache.WriteAllBlocks();
  cache.Close();
  EXPECT_EQ(ReadHostFile(HostFile()), source);
}

// Each block reaches the file as soon as its last page arrives (the short last block included), never
// before an earlier block; an interrupted transfer keeps the received pages up to the first gap.
TEST_F(BlockCacheTest, CompletedBlocksAreWrittenAtOnceAndAFlushKeepsTheReceivedPrefix) {
  const std::string source = Pattern(2 * CBlockCache::BlockSize + 5000, 8);  // 34 pages, 3 blocks
  CBlockCache cache;
  ASSERT_TRUE(cache.Open(File(), CACHE_MODE_WRITE, 0));
  cache.SetSize(static_cast<uint32_t>(source.size()));
  std::vector<CachePage*> block0;
  for (int i = 0; i < 16; ++i) block0.push_back(cache.NextPageToFetch());
  for (int i = 0; i < 15; ++i) Receive(cache, block0[i], source);
  cache.WriteCompletedBlocks();
  EXPECT_EQ(ReadHostFile(HostFile()), "");
  for (int i = 16; i < 32; ++i) Receive(cache, cache.NextPageToFetch(), source);
  cache.WriteCompletedBlocks();
  EXPECT_EQ(ReadHostFile(HostFile()), "") << "block 1 waits for block 0";
  Receive(cache, block0[15], source);
  cache.WriteCompletedBlocks();
  EXPECT_EQ(ReadHostFile(HostFile()), source.substr(0, 2 * CBlockCache::BlockSize));
  EXPECT_EQ(cache.GetCachedBlockCount(), 0u);

  // The last block has two pages: it is complete once both arrived.
  Receive(cache, cache.NextPageToFetch(), source);
  cache.WriteCompletedBlocks();
  EXPECT_EQ(cache.GetBytesWritten(), 2 * CBlockCache::BlockSize);
  Receive(cache, cache.NextPageToFetch(), source);
  cache.WriteCompletedBlocks();
  EXPECT_EQ(cache.GetBytesWritten(), source.size());
  EXPECT_EQ(ReadHostFile(HostFile()), source);
  cache.Close();

  // Interrupted: pages 0-19 arrived, 20 is missing, 21 arrived. The file keeps pages 0-19 and the
  // fetch starts again at page 20.
  CBlockCache broken;
  ASSERT_TRUE(broken.Open(File("g.bin"), CACHE_MODE_WRITE, 0));
  broken.SetSize(static_cast<uint32_t>(source.size()));
  for (int i = 0; i < 20; ++i) Receive(broken, broken.NextPageToFetch(), source);
  CachePage* missing = broken.NextPageToFetch();
  Receive(broken, broken.NextPageToFetch(), source);
  broken.RequeuePage(missing);
  broken.FlushReceivedPages();
  EXPECT_EQ(ReadHostFile(HostFile("g.bin")), source.substr(0, 20 * kPage));
  EXPECT_EQ(broken.GetBytesReceived(), 20 * kPage);
  EXPECT_EQ(FetchAll(broken, source), Range(20, 34));
  broken.Close();
}

TEST_F(BlockCacheTest, WorkersOnSeveralThreadsFillTheFile) {
  const std::string source = Pattern(3 * 1024 * 1024 + 123, 6);
  CLockedBlockCache cache;
  ASSERT_TRUE(cache.Open(File(), CACHE_MODE_WRITE, 0));
  cache.SetSizeFresh(static_cast<uint32_t>(source.size()));

  std::vector<std::thread> workers;
  std::atomic<bool> written_not_a_prefix{false};
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      std::set<uint32_t> failed_once;
      for (;;) {
        cache.Lock();
        CachePage* page = cache.NextPageToFetch();
        cache.Unlock();
        if (page == nullptr) return;
        // The buffer is filled outside the lock; every seventh page fails once.
        const uint32_t index = page->page_index;
        const bool fails = index % 7 == static_cast<uint32_t>(t) && failed_once.insert(index).second;
        if (!fails) {
          const uint32_t length = PageLength(source.size(), index);
          std::memcpy(page->GetBuffer(), source.data() + static_cast<size_t>(index) * kPage, length);
          cache.Lock();
          page->length = length;
          page->SetDone();
          cache.AddBytesReceived(length);
          // Complete blocks go to the file outside the lock; what counts as written is always whole
          // blocks from the start.
          cache.WriteCompletedBlocksOutside();
          if (cache.GetBytesWritten() % CBlockCache::BlockSize != 0 && cache.GetBytesWritten() != source.size()) {
            written_not_a_prefix = true;
          }
          cache.Unlock();
        } else {
          cache.Lock();
          cache.RequeuePage(page);
          cache.Unlock();
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_FALSE(written_not_a_prefix);
  EXPECT_EQ(cache.GetBytesReceived(), source.size());
  EXPECT_EQ(cache.GetBytesWritten(), source.size());
  EXPECT_EQ(cache.GetCachedBlockCount(), 0u);
  cache.Close();
  EXPECT_EQ(ReadHostFile(HostFile()), source);
}

// Senders on several threads take pages of one file while blocks are read outside the lock, the
// others waiting for a block being read.
TEST_F(BlockCacheTest, SendersOnSeveralThreadsGetTheFileBytes) {
  const std::string source = Pattern(4 * 1024 * 1024 + 555, 9);
  WriteHostFile(HostFile(), source);
  CLockedBlockCache cache;
  ASSERT_TRUE(cache.Open(File(), CACHE_MODE_READ, 0));
  const uint32_t pages = cache.GetPageCount();
  std::atomic<uint32_t> next{0};
  std::atomic<bool> wrong{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 6; ++t) {
    senders.emplace_back([&] {
      for (uint32_t index = next++; index < pages; index = next++) {
        cache.Lock();
        CachePage* page = cache.GetPageReadingOutside(index);
        cache.Unlock();
        if (page == nullptr) {
          wrong = true;
          return;
        }
        const uint32_t length = PageLength(source.size(), index);
        if (page->page_index != index || page->length != length ||
            std::memcmp(page->GetBuffer(), source.data() + size_t{index} * kPage, length) != 0) {
          wrong = true;
        }
        cache.Lock();
        page->SetDone();
        cache.Unlock();
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_FALSE(wrong);
  cache.Lock();
  EXPECT_LE(cache.GetCachedBlockCount(), CBlockCache::MaxCachedBlocks + 1);
  cache.Unlock();
}

TEST_F(BlockCacheTest, AFailedWriteStopsTheCacheAndIsNotCounted) {
  const std::string source = Pattern(200000, 8);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = CBlockCache::BlockSize;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  {
    CBlockCache cache;
    ASSERT_TRUE(cache.Open(File(), CACHE_MODE_WRITE, 0));
    cache.SetSizeFresh(static_cast<uint32_t>(source.size()));
    FetchAll(cache, source);
    cache.WriteAllBlocks();
    EXPECT_TRUE(cache.HasWriteError());
    EXPECT_TRUE(cache.IsStopped());
    EXPECT_EQ(cache.GetBytesWritten(), CBlockCache::BlockSize);
  }
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(ReadHostFile(HostFile()), source.substr(0, CBlockCache::BlockSize));
}

}  // namespace
