#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/fs/File.h"
#include "platform/sync/CriticalSection.h"
#include "platform/text/CString.h"

inline constexpr int CACHE_MODE_READ = 0;   // the file exists and is being sent
inline constexpr int CACHE_MODE_WRITE = 1;  // the file is being received

inline constexpr uint32_t PAGE_FRESH = 0;   // not handed out
inline constexpr uint32_t PAGE_ISSUED = 1;  // handed to a worker
inline constexpr uint32_t PAGE_DONE = 2;    // received, or sent

// One 4096-byte page of a block. A worker that was handed the page may use its buffer outside the
// cache's lock until it sets the page done or gives it back; every other member is used under the lock.
struct CachePage {
  uint32_t state = PAGE_FRESH;
  uint32_t page_index = 0;
  uint32_t length = 0;     // bytes of data held, at most 4096
  uint32_t in_flight = 0;  // read mode: hand-outs whose sender still uses the buffer

  // The page's 4096 bytes, the page's own part of its block's buffer.
  uint8_t* GetBuffer() { return buffer_; }
  bool IsPending() const { return state != PAGE_DONE; }
  // Sets the page done. In read mode this also ends one hand-out of CBlockCache::GetPage.
  void SetDone();

 private:
  friend struct CacheBlock;
  uint8_t* buffer_ = nullptr;
};

// Sixteen consecutive pages: 64 KB of the file, in one buffer that the pages share, so that a block is
// read or written with one call. Blocks are kept for reuse by their cache (see CBlockCache).
struct CacheBlock {
  explicit CacheBlock(uint32_t index);
  CacheBlock(const CacheBlock&) = delete;
  CacheBlock& operator=(const CacheBlock&) = delete;

  // Makes the block block `index` again, with sixteen fresh, empty pages; the buffer is kept.
  void Reset(uint32_t index);
  // Gives the first pages the `len` bytes at the start of the buffer: page i holds min(len − 4096·i,
  // 4096) bytes, for i from 0 while bytes remain.
  void SetLoadedLength(uint32_t len);
  uint8_t* Data() { return data_.get(); }
  // Sets page i issued, with its index in the file.
  CachePage* IssuePage(uint32_t i);
  // A page that is not done (fresh pages count).
  bool HasPendingPage() const;
  bool HasPageInFlight() const;
  bool Holds(const CachePage* page) const { return page >= pages.data() && page < pages.data() + pages.size(); }

  std::array<CachePage, 16> pages;
  uint32_t block_index;
  // Read mode: the block's data is being read from the file outside the lock; no page is handed out.
  bool loading = false;

 private:
  std::unique_ptr<uint8_t[]> data_;
};

// One file seen as 4096-byte pages grouped sixteen to a 64 KB block, with a small window of blocks in
// memory while several workers move pages. Not thread-safe: every call is made under the lock of the
// owning CLockedBlockCache.
//
// Read mode hands out pages by index, reading blocks on demand. Write mode hands out the pages still
// to fetch, in ascending order (given-back pages first), and writes every received page at its own
// offset in the file (page index × 4096), whatever the file's position.
//
// A block that leaves the cache is kept with its buffer and taken again for the next block, so that a
// transfer allocates nothing per page or per block once its first blocks exist; the kept blocks are
// freed with the cache. The file can be read and written outside the lock: a read-mode block is
// claimed (GetLoadedPage), read (LoadBlock, no lock) and published (FinishBlockLoad); a write-mode
// run of complete blocks is claimed (ClaimCompletedBlocks), written (WriteClaimedBlocks, no lock) and
// published (FinishClaimedBlocks). CLockedBlockCache wraps both for its callers.
class CBlockCache {
 public:
  static constexpr uint32_t PageSize = 4096;
  static constexpr uint32_t PagesPerBlock = 16;
  static constexpr uint32_t BlockSize = 0x10000;
  // A hand-out that leaves more blocks cached than this evicts up to EvictBatch of the oldest.
  static constexpr size_t MaxCachedBlocks = 8;
  static constexpr int EvictBatch = 4;
  // Read mode: blocks kept for each sender of the file beyond that, so that several senders that each
  // read their own run of blocks do not evict each other's before they are done with them.
  static constexpr size_t ReadBlocksPerSender = 4;
  // Write mode: fresh pages go to a fetch only while fewer blocks are held than twice the reach of
  // the fetching workers (see AddFetchReach and HasRoomToFetch), so that a slow connection holding up
  // the oldest block lets the others go on for about one more window each, not fill memory with the
  // blocks after it: on a near link, where windows are small, the blocks stay few and are used again
  // while they are still in the processor's cache. At most 32 MB: twice what a link of 1 Gbit/s and
  // 100 ms holds in a round trip, and four times the deepest window of one connection (CFetchWindow),
  // so that the connections of a task, however many, can keep a far link busy.
  static constexpr size_t MinFetchBlocks = 8;
  static constexpr size_t MaxFetchBlocks = 512;

  CBlockCache() = default;
  virtual ~CBlockCache();
  CBlockCache(const CBlockCache&) = delete;
  CBlockCache& operator=(const CBlockCache&) = delete;

  // Read mode: the file must be a regular file that nobody is writing; others may read it, none may
  // write it while it is open. `flags` 0 means read access; the deny-write share flag is always added.
  // Files of 4 GiB or more are refused (sizes travel as 32 bits).
  // Write mode: `flags` 0 means create and truncate; without a share mode in `flags` the file is held
  // against every other open (no share mode is exclusive, as on Windows). The size is set afterwards
  // with SetSize or SetSizeForResume. The share modes hold in this process and between processes.
  bool Open(const CString& path, int mode, unsigned flags);
  // Write mode without the file: pages are handed out as after Open, and OpenWriteFile opens the file
  // before the first block is written.
  void OpenWithoutFile();
  // Write mode: opens the file of a cache opened without one, `flags` as for Open. False when it
  // cannot be opened (another transfer holds it).
  bool OpenWriteFile(const CString& path, unsigned flags);
  bool HasFile() const { return file_.IsOpen(); }

  // Write mode only: a transfer of `size` bytes from its start.
  void SetSize(uint32_t size);
  void SetSizeFresh(uint32_t size) { SetSize(size); }
  // Write mode only: a transfer of `size` bytes of which `present` are in the file already. The
  // fetch starts at the page holding the first missing byte: at min(present, size, the file's
  // length) / 4096, so a stale resume point never leaves a gap, and a partial page is fetched again.
  // The file is cut to that page's offset (with `cut_file`), so that nothing stale remains past the
  // pages written later.
  void SetSizeForResume(uint32_t size, uint32_t present, bool cut_file = true);
  // As SetSizeForResume: each page lands at its own offset, so the file position plays no part.
  void ResumeAtEnd(uint32_t size, uint32_t present) { SetSizeForResume(size, present); }
  // As ResumeAtEnd, but the file stays as it is until pages are written: for a file shorter than
  // `size`, the first page written covers its partial page and the later ones land past it. An upload
  // receiver's file is so left byte for byte when the uploader refuses to resume into it.
  void ResumeLeavingFile(uint32_t size, uint32_t present) { SetSizeForResume(size, present, false); }

  // Read mode: page `index` with its data, or null past the end, when stopped, when its block cannot
  // be read, or in write mode. Each hand-out keeps the page's block in memory until the sender sets
  // the page done; a sender must do so once it no longer uses the buffer, whether the send worked or
  // not. Only such pages keep a block: any other block may be evicted and read again later.
  CachePage* GetPage(uint32_t index);
  // Read mode, the first step of GetPage: the page when its block is cached and loaded (a hand-out as
  // by GetPage); otherwise null, and `*claim` is the block that the caller must now load (added to the
  // cache, empty, marked loading), or stays null when another caller is loading it (`*busy` set) or
  // the page does not exist.
  CachePage* GetLoadedPage(uint32_t index, CacheBlock** claim, bool* busy);
  // Reads a claimed block from the file into its buffer; no lock needed. The bytes read, -1 on failure.
  int64_t LoadBlock(CacheBlock& block);
  // Publishes a claimed block: its pages get the `loaded` bytes read, or, on a failed read (-1), the
  // block leaves the cache.
  void FinishBlockLoad(CacheBlock* block, int64_t loaded);
  // Write mode: the next page to fetch, or null when stopped, when every page was handed out, or in
  // read mode. The worker fills the buffer outside the lock, then under it sets `length` and the
  // page done, or gives it back with RequeuePage.
  CachePage* NextPageToFetch();
  // The page is handed out again before any fresh page; it stays issued.
  void RequeuePage(CachePage* page);
  bool HasRequeuedPages() const { return !requeued_pages_.empty(); }
  // Write mode: a fetching worker adds the pages it may hold at once (its window of requests and the
  // pages it takes ahead of them) while it runs, and takes them off again (negative `pages`) when it ends.
  void AddFetchReach(int64_t pages) { fetch_reach_pages_ += pages; }
  // Write mode: the blocks that may be cached or being written: twice the workers' reach, between
  // MinFetchBlocks and MaxFetchBlocks.
  size_t GetFetchBlockLimit() const;
  // Write mode: fewer blocks than the limit are cached or being written.
  bool HasRoomToFetch() const { return cached_blocks_.size() + claimed_blocks_.size() < GetFetchBlockLimit(); }

  // Read mode: how many senders use the cache at once; more than MaxCachedBlocks / ReadBlocksPerSender
  // of them keep ReadBlocksPerSender blocks each.
  void SetSenderCount(int senders) { senders_ = senders; }
  // Frees up to EvictBatch blocks when more than MaxCachedBlocks are cached (read mode: or more than
  // ReadBlocksPerSender for each sender). Write mode takes them from the front, stopping at the first
  // block with a pending page, and writes each first (not while claimed blocks are being written);
  // read mode takes the blocks used least recently that have no page in flight.
  void Evict();
  // Write mode: takes up to EvictBatch leading cached blocks whose pages inside the file have all been
  // received out of the cache for WriteClaimedBlocks; false when there are none or a claimed run is
  // still being written. Only one run is claimed at a time, so the bytes written stay a prefix of the
  // file; a short run keeps the worker that writes it from falling behind with its own pages.
  bool ClaimCompletedBlocks();
  // Writes the claimed blocks; no lock needed. False when a write failed.
  bool WriteClaimedBlocks();
  // Counts the claimed blocks as written and keeps them for reuse; after a failed write they go back
  // to the front of the cache, uncounted, and the cache stops (HasWriteError).
  void FinishClaimedBlocks(bool written);
  // Write mode, with no worker running: writes the leading blocks that are complete, drops every
  // cached block and rewinds the fetch to the first byte not written (bytes received = bytes
  // written), so that the dropped pages are fetched again.
  void FlushAll();
  // Write mode, with no worker running: writes every page received in every cached block and drops
  // the blocks it wrote.
  void WriteAllBlocks();
  // Write mode: writes and drops the leading cached blocks whose pages inside the file have all been
  // received, so that each block reaches the file as soon as it is complete. A block that follows an
  // incomplete one waits for it: the bytes written stay a prefix of the file.
  void WriteCompletedBlocks();
  // Write mode, with no worker running: as FlushAll, but the received pages that follow the complete
  // blocks without a gap are written too, so the file keeps every byte received up to the first
  // missing page.
  void FlushReceivedPages();
  // Write mode: forces the bytes written so far to the disk, so that a record may count them; no lock
  // needed while the file stays open. False when the disk did not confirm them.
  bool SyncWrittenData();
  // Drops every cached block and closes the file.
  void Close();
  // Frees the blocks kept for reuse, once closed: no page of them may be in use any longer.
  void FreeSpareBlocks() { spare_blocks_.clear(); }
  // Flushes what was written to the file to the disk; false on failure or when nothing is open.
  bool SyncFile() { return file_.Flush(); }

  // The stop flag may be read without the lock (a worker between two pages).
  void SetStop() { stop_flag_.store(1, std::memory_order_relaxed); }
  void ClearStop() { stop_flag_.store(0, std::memory_order_relaxed); }
  bool IsStopped() const { return stop_flag_.load(std::memory_order_relaxed) != 0; }

  uint32_t GetBytesReceived() const { return bytes_received_; }
  void AddBytesReceived(uint32_t n) { bytes_received_ += n; }
  uint32_t GetBytesWritten() const { return bytes_written_; }
  uint32_t GetBytesSent() const { return bytes_sent_; }
  void AddBytesSent(uint32_t n) { bytes_sent_ += n; }
  uint32_t GetResumeOffset() const { return resume_offset_; }
  void SetResumeOffset(uint32_t offset) { resume_offset_ = offset; }

  // Read mode: the file's blocks; write mode: the cached blocks.
  uint32_t GetBlockCount() const;
  size_t GetCachedBlockCount() const { return cached_blocks_.size(); }
  uint32_t GetFileSize() const { return file_size_; }
  uint32_t GetPageCount() const { return page_count_; }
  bool IsOpen() const { return opened_; }
  // A write to the file (or cutting it) failed. The cache is stopped then; the blocks that could not
  // be written stay cached and are not counted in the bytes written.
  bool HasWriteError() const { return write_error_; }
  // The system's error number of the write that failed (HasWriteError).
  int GetWriteErrno() const { return write_errno_.load(std::memory_order_relaxed); }

 private:
  // The cached block `index`, created when missing (write mode).
  CacheBlock* GetBlock(uint32_t index);
  // A block for index `index`: a kept one when there is one, else a new one.
  std::unique_ptr<CacheBlock> NewBlock(uint32_t index);
  // Writes the received pages among the first `page_limit` of a block at their offsets; the bytes
  // written, or -1 on failure.
  int64_t WriteBlock(CacheBlock& block, uint32_t page_limit = PagesPerBlock);
  // Every page of the block that lies inside the file has been received.
  bool IsBlockComplete(const CacheBlock& block) const;
  void WriteFailed();
  // Hands out fresh pages from `first_page` on; the pages before it in its block count as done.
  void StartFetchAt(uint32_t first_page);
  // Deletes a cached block, forgetting any given-back page of it.
  void DropBlock(size_t position);
  void DropAllBlocks();

  std::vector<CachePage*> requeued_pages_;  // oldest first; not a deque, which takes memory even while empty
  std::atomic<int> stop_flag_{0};
  // Write mode: oldest first; read mode: used least recently first.
  std::vector<std::unique_ptr<CacheBlock>> cached_blocks_;
  std::vector<std::unique_ptr<CacheBlock>> spare_blocks_;  // left the cache, kept for reuse
  // Write mode: the run taken by ClaimCompletedBlocks, oldest first, and the bytes it holds.
  std::vector<std::unique_ptr<CacheBlock>> claimed_blocks_;
  bool writing_claimed_ = false;
  int64_t claimed_bytes_ = 0;
  uint32_t file_size_ = 0;
  uint32_t page_count_ = 0;
  uint32_t block_total_ = 0;
  int mode_ = CACHE_MODE_READ;
  CFile file_;
  bool opened_ = false;
  uint32_t pages_issued_ = 0;
  int64_t fetch_reach_pages_ = 0;
  int senders_ = 0;
  uint32_t bytes_received_ = 0;
  uint32_t bytes_written_ = 0;
  uint32_t bytes_sent_ = 0;
  uint32_t resume_offset_ = 0;
  bool write_error_ = false;
  // Set by a writer that may hold no lock; read once the failure is known.
  std::atomic<int> write_errno_{0};
};

// How SyncWrittenData forces a file's data to the disk: CFile::FlushData unless a test replaced it
// (null restores it).
using CacheDataSync = bool (*)(CFile& file);
void SetCacheDataSyncForTesting(CacheDataSync sync);

// A block cache with the lock that every caller takes around its calls. In a task the same lock
// guards the task's state and counters. The lock is re-entrant for its owner.
class CLockedBlockCache : public CBlockCache {
 public:
  int Lock() { return lock_.Lock(); }
  void Unlock() { lock_.Unlock(); }

  // The two calls below are made with the lock taken exactly once by the caller; they let go of it
  // while the file is read or written, and hold it again when they return.

  // Read mode: GetPage, with a missing block read from the file outside the lock; a caller that needs
  // a block another one is reading waits for it.
  CachePage* GetPageReadingOutside(uint32_t index);
  // Write mode: writes the leading complete blocks to the file outside the lock, a run at a time, as
  // long as there are any (see ClaimCompletedBlocks); a caller that finds another one writing leaves
  // them to it.
  void WriteCompletedBlocksOutside();
  // Write mode: waits until there is room to fetch (HasRoomToFetch), the cache is stopped, or `limit`
  // has passed.
  void WaitForRoomToFetch(std::chrono::milliseconds limit);

 private:
  // The lock as the condition variable takes it.
  struct LockAdapter {
    CCriticalSection& section;
    void lock() { section.Lock(); }
    void unlock() { section.Unlock(); }
  };

  CCriticalSection lock_;
  // Told when a block was loaded or blocks were written.
  std::condition_variable_any blocks_changed_;
};
