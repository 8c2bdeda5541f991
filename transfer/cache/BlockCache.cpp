/*
 * Maps one file onto 4096-byte pages grouped sixteen to a 64 KB block, keeping a small window of
 * blocks that workers take pages from. In read mode, blocks are read on demand and kept in order
 * of last use. In write mode, pages are handed out in ascending order, and blocks leave from the
 * front only once written, so the bytes written stay a prefix of the file. File reads and writes
 * can run outside the lock through a claim, then an unlocked I/O step, then a publish step, with
 * CLockedBlockCache driving that sequence under one lock.
 */
#include "transfer/cache/BlockCache.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

namespace {

// The share-mode bits of CFile open flags.
constexpr unsigned kShareModeMask = 0x70;

// Rounds up, e.g. 5000 bytes in 4096-byte pages gives (5000 + 4095) / 4096 = 2.
uint32_t CeilDiv(uint64_t value, uint64_t unit) { return static_cast<uint32_t>((value + unit - 1) / unit); }

// A received page that holds data to write.
bool Writable(const CachePage& page) { return page.state == PAGE_DONE && page.length > 0; }

}  // namespace

// The guard keeps a page that was never handed out from underflowing its hand-out count.
void CachePage::SetDone() {
  state = PAGE_DONE;
  if (in_flight > 0) --in_flight;
}

// Each page points at its own 4096-byte slice of the shared buffer, e.g. page 3 at byte 12288; the
// pointers are never changed later, so reused blocks keep them.
CacheBlock::CacheBlock(uint32_t index)
    : block_index(index), data_(std::make_unique_for_overwrite<uint8_t[]>(CBlockCache::BlockSize)) {
  for (uint32_t i = 0; i < pages.size(); ++i) pages[i].buffer_ = data_.get() + i * CBlockCache::PageSize;
}

// Only bookkeeping is cleared; the buffer's old bytes remain, since a page's length says how many
// of them count.
void CacheBlock::Reset(uint32_t index) {
  block_index = index;
  loading = false;
  for (CachePage& page : pages) {
    page.state = PAGE_FRESH;
    page.page_index = 0;
    page.length = 0;
    page.in_flight = 0;
  }
}

// E.g. len 5000 gives page 0 a length of 4096 and page 1 a length of 904; the later pages keep the
// length 0 set by Reset.
void CacheBlock::SetLoadedLength(uint32_t len) {
  for (uint32_t i = 0; i < pages.size() && i * CBlockCache::PageSize < len; ++i) {
    pages[i].length = std::min(len - i * CBlockCache::PageSize, CBlockCache::PageSize);
  }
}

// The index in the file is block × 16 + slot, e.g. block 3, slot 5 gives page 53.
CachePage* CacheBlock::IssuePage(uint32_t i) {
  CachePage& page = pages.at(i);
  page.state = PAGE_ISSUED;
  page.page_index = block_index * CBlockCache::PagesPerBlock + i;
  return &page;
}

bool CacheBlock::HasPendingPage() const {
  return std::any_of(pages.begin(), pages.end(), [](const CachePage& p) { return p.IsPending(); });
}

bool CacheBlock::HasPageInFlight() const {
  return std::any_of(pages.begin(), pages.end(), [](const CachePage& p) { return p.in_flight > 0; });
}

// Received pages are written before the file closes; in read mode WriteAllBlocks does nothing.
CBlockCache::~CBlockCache() {
  WriteAllBlocks();
  Close();
}

// Files whose length is unknown or needs more than 32 bits are closed again and refused, since
// sizes are kept as uint32_t.
bool CBlockCache::Open(const CString& path, int mode, unsigned flags) {
  Close();
  mode_ = mode;
  write_error_ = false;
  if (mode == CACHE_MODE_READ) {
    if (!file_.Open(path, flags | CFile::shareDenyWrite)) return false;
    const std::optional<uint64_t> length = file_.GetLength();
    if (!length || *length > std::numeric_limits<uint32_t>::max()) {
      Close();
      return false;
    }
    file_size_ = static_cast<uint32_t>(*length);
    block_total_ = CeilDiv(file_size_, BlockSize);
    page_count_ = CeilDiv(file_size_, PageSize);
  } else if (mode == CACHE_MODE_WRITE) {
    // Flags of 0 mean create and truncate; when no share mode is given, exclusive sharing is
    // added.
    unsigned write_flags = flags != 0 ? flags : (CFile::modeCreate | CFile::modeWrite);
    if ((write_flags & kShareModeMask) == 0) write_flags |= CFile::shareExclusive;
    if (!file_.Open(path, write_flags)) return false;
  } else {
    return false;
  }
  pages_issued_ = 0;
  opened_ = true;
  return true;
}

void CBlockCache::OpenWithoutFile() {
  Close();
  mode_ = CACHE_MODE_WRITE;
  write_error_ = false;
  pages_issued_ = 0;
  opened_ = true;
}

// Only a write-mode cache opened by OpenWithoutFile, and still without a file, may open one here.
bool CBlockCache::OpenWriteFile(const CString& path, unsigned flags) {
  if (mode_ != CACHE_MODE_WRITE || !opened_ || file_.IsOpen()) return false;
  if ((flags & kShareModeMask) == 0) flags |= CFile::shareExclusive;
  return file_.Open(path, flags);
}

// Resets the issue and write counters, so the fetch starts again at page 0.
void CBlockCache::SetSize(uint32_t size) {
  if (mode_ != CACHE_MODE_WRITE) return;
  file_size_ = size;
  block_total_ = CeilDiv(size, BlockSize);
  page_count_ = CeilDiv(size, PageSize);
  pages_issued_ = 0;
  bytes_written_ = 0;
}

// E.g. size 10000, present 9000 and a file of 8500 bytes give available 8500, first page 2 and
// start 8192. The file is cut to 8192 bytes, pages 0 and 1 count as done, and both byte counters
// become 8192.
void CBlockCache::SetSizeForResume(uint32_t size, uint32_t present, bool cut_file) {
  if (mode_ != CACHE_MODE_WRITE) return;
  SetSize(size);
  uint64_t available = std::min(present, size);
  const std::optional<uint64_t> length = file_.IsOpen() ? file_.GetLength() : std::nullopt;
  if (length) available = std::min(available, *length);
  const uint32_t first_page = static_cast<uint32_t>(available / PageSize);
  const uint32_t start = first_page * PageSize;
  if (cut_file && length && *length > start && !file_.SetLength(start)) {
    write_errno_ = errno;
    WriteFailed();
  }
  StartFetchAt(first_page);
  bytes_received_ = start;
  bytes_written_ = start;
}

// Slots before first_page in its block are marked done with length 0, so IsBlockComplete can pass
// the block while WriteBlock skips them. E.g. page 18 marks pages 16 and 17 of block 1.
void CBlockCache::StartFetchAt(uint32_t first_page) {
  pages_issued_ = first_page;
  const uint32_t slot = first_page % PagesPerBlock;
  if (slot == 0 || first_page >= page_count_) return;
  CacheBlock* block = GetBlock(first_page / PagesPerBlock);
  for (uint32_t i = 0; i < slot; ++i) {
    CachePage& page = block->pages[i];
    page.page_index = block->block_index * PagesPerBlock + i;
    page.length = 0;
    page.state = PAGE_DONE;
  }
}

std::unique_ptr<CacheBlock> CBlockCache::NewBlock(uint32_t index) {
  if (spare_blocks_.empty()) return std::make_unique<CacheBlock>(index);
  std::unique_ptr<CacheBlock> block = std::move(spare_blocks_.back());
  spare_blocks_.pop_back();
  block->Reset(index);
  return block;
}

CacheBlock* CBlockCache::GetBlock(uint32_t index) {
  for (const std::unique_ptr<CacheBlock>& block : cached_blocks_) {
    if (block->block_index == index) return block.get();
  }
  cached_blocks_.push_back(NewBlock(index));
  return cached_blocks_.back().get();
}

// The hand-out count is raised before Evict runs, so the page's own block, now also the most
// recently used, is never dropped under it.
CachePage* CBlockCache::GetLoadedPage(uint32_t index, CacheBlock** claim, bool* busy) {
  *claim = nullptr;
  *busy = false;
  if (IsStopped() || mode_ != CACHE_MODE_READ || !opened_ || index >= page_count_) return nullptr;
  const uint32_t block_index = index / PagesPerBlock;
  for (auto it = cached_blocks_.begin(); it != cached_blocks_.end(); ++it) {
    if ((*it)->block_index != block_index) continue;
    if ((*it)->loading) {
      *busy = true;
      return nullptr;
    }
    // The block used now goes last, so that eviction takes the blocks used least recently.
    std::rotate(it, it + 1, cached_blocks_.end());
    CachePage* page = cached_blocks_.back()->IssuePage(index % PagesPerBlock);
    ++page->in_flight;
    Evict();
    return page;
  }
  cached_blocks_.push_back(NewBlock(block_index));
  cached_blocks_.back()->loading = true;
  *claim = cached_blocks_.back().get();
  return nullptr;
}

// A last block shorter than 64 KB is read only up to the file's end; a block at or past the end
// loads 0 bytes.
int64_t CBlockCache::LoadBlock(CacheBlock& block) {
  const uint64_t offset = static_cast<uint64_t>(block.block_index) * BlockSize;
  if (offset >= file_size_) return 0;
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(BlockSize, file_size_ - offset));
  return file_.ReadAt(offset, block.Data(), wanted);
}

// The block is searched for by address, since positions may shift while it was loading; if it is
// no longer cached, nothing happens.
void CBlockCache::FinishBlockLoad(CacheBlock* block, int64_t loaded) {
  for (size_t i = 0; i < cached_blocks_.size(); ++i) {
    if (cached_blocks_[i].get() != block) continue;
    block->loading = false;
    if (loaded < 0) {
      DropBlock(i);
    } else {
      block->SetLoadedLength(static_cast<uint32_t>(loaded));
    }
    return;
  }
}

// After a load, the loop asks again, and the now-loaded block gives the page out through the usual
// hand-out path.
CachePage* CBlockCache::GetPage(uint32_t index) {
  for (;;) {
    CacheBlock* claim = nullptr;
    bool busy = false;
    CachePage* page = GetLoadedPage(index, &claim, &busy);
    // Busy cannot happen here: only the claims of GetPageReadingOutside outlive a call.
    if (page != nullptr || claim == nullptr) return page;
    const int64_t loaded = LoadBlock(*claim);
    FinishBlockLoad(claim, loaded);
    if (loaded < 0) return nullptr;
  }
}

// Given-back pages go out first, oldest first; they are already issued and carry their index.
CachePage* CBlockCache::NextPageToFetch() {
  if (IsStopped() || mode_ != CACHE_MODE_WRITE || !opened_) return nullptr;
  if (!requeued_pages_.empty()) {
    CachePage* page = requeued_pages_.front();
    requeued_pages_.erase(requeued_pages_.begin());
    return page;
  }
  if (pages_issued_ >= page_count_) return nullptr;
  CachePage* page = GetBlock(pages_issued_ / PagesPerBlock)->IssuePage(pages_issued_ % PagesPerBlock);
  ++pages_issued_;
  Evict();
  return page;
}

// E.g. a reach of 100 pages needs ceil(100 / 16) = 7 blocks, doubled to 14 and then clamped to
// between 8 and 512. A negative reach counts as 0, which gives the minimum of 8.
size_t CBlockCache::GetFetchBlockLimit() const {
  const uint64_t reach = static_cast<uint64_t>(std::max<int64_t>(fetch_reach_pages_, 0));
  return std::clamp<size_t>(2 * size_t{CeilDiv(reach, PagesPerBlock)}, MinFetchBlocks, MaxFetchBlocks);
}

void CBlockCache::RequeuePage(CachePage* page) {
  if (page != nullptr) requeued_pages_.push_back(page);
}

// In read mode with 3 senders, the limit is max(8, 3 × 4) = 12 blocks.
void CBlockCache::Evict() {
  const size_t limit = mode_ == CACHE_MODE_READ
                           ? std::max(MaxCachedBlocks, static_cast<size_t>(std::max(senders_, 0)) * ReadBlocksPerSender)
                           : MaxCachedBlocks;
  if (cached_blocks_.size() <= limit) return;
  if (mode_ == CACHE_MODE_WRITE) {
    // Blocks leave from the front only, so the bytes written are always a prefix of the file; while a
    // claimed run is written elsewhere, the blocks after it wait.
    if (writing_claimed_) return;
    for (int n = 0; n < EvictBatch && !cached_blocks_.empty(); ++n) {
      CacheBlock& oldest = *cached_blocks_.front();
      // A block with a page not yet received would leave a gap, so eviction stops there.
      if (oldest.HasPendingPage()) break;
      const int64_t written = WriteBlock(oldest);
      if (written < 0) {
        WriteFailed();
        break;
      }
      bytes_written_ += static_cast<uint32_t>(written);
      DropBlock(0);
    }
    return;
  }
  // A read-mode block can be read again at any time: only pages being sent keep one.
  int freed = 0;
  // After a drop, i stays put because erase shifts the next block into that position.
  for (size_t i = 0; i < cached_blocks_.size() && freed < EvictBatch;) {
    if (cached_blocks_[i]->loading || cached_blocks_[i]->HasPageInFlight()) {
      ++i;
    } else {
      DropBlock(i);
      ++freed;
    }
  }
}

// E.g. done pages of 4096, 4096, 1000 and 4096 bytes give two writes: 9192 bytes at the block's
// offset, then 4096 bytes at offset + 12288. Pages of length 0 also split runs.
int64_t CBlockCache::WriteBlock(CacheBlock& block, uint32_t page_limit) {
  if (mode_ != CACHE_MODE_WRITE) return 0;
  int64_t total = 0;
  uint32_t i = 0;
  page_limit = std::min(page_limit, PagesPerBlock);
  while (i < page_limit) {
    if (!Writable(block.pages[i])) {
      ++i;
      continue;
    }
    // A run of received pages, each but the last one full, lies in one piece of the block's buffer
    // and goes out in one write at its offset.
    const uint32_t first = i;
    size_t run = 0;
    while (i < page_limit && Writable(block.pages[i])) {
      const uint32_t length = block.pages[i].length;
      run += length;
      ++i;
      if (length < PageSize) break;
    }
    const uint64_t offset =
        static_cast<uint64_t>(block.block_index) * BlockSize + static_cast<uint64_t>(first) * PageSize;
    if (!file_.WriteAt(offset, block.pages[first].GetBuffer(), run)) {
      write_errno_ = errno;
      return -1;
    }
    total += static_cast<int64_t>(run);
  }
  return total;
}

void CBlockCache::WriteFailed() {
  write_error_ = true;
  SetStop();
}

// Leading blocks are written until the first one with a pending page; everything cached is then
// dropped. E.g. 73728 bytes written resumes the fetch at page 18, slot 2 of block 1.
void CBlockCache::FlushAll() {
  if (mode_ != CACHE_MODE_WRITE) return;
  for (const std::unique_ptr<CacheBlock>& block : cached_blocks_) {
    if (block->HasPendingPage()) break;
    const int64_t written = WriteBlock(*block);
    if (written < 0) {
      WriteFailed();
      break;
    }
    bytes_written_ += static_cast<uint32_t>(written);
  }
  DropAllBlocks();
  bytes_received_ = bytes_written_;
  StartFetchAt(bytes_written_ / PageSize);
}

// A block whose write fails stays cached, and the loop moves past it to try the rest.
void CBlockCache::WriteAllBlocks() {
  if (mode_ != CACHE_MODE_WRITE) return;
  for (size_t i = 0; i < cached_blocks_.size();) {
    const int64_t written = WriteBlock(*cached_blocks_[i]);
    if (written < 0) {
      WriteFailed();
      ++i;
      continue;
    }
    bytes_written_ += static_cast<uint32_t>(written);
    DropBlock(i);
  }
}

// Pages past the file's end are not checked, e.g. for a 5-page file only slots 0 to 4 of block 0
// matter.
bool CBlockCache::IsBlockComplete(const CacheBlock& block) const {
  for (uint32_t i = 0; i < PagesPerBlock; ++i) {
    if (block.block_index * PagesPerBlock + i >= page_count_) break;
    if (block.pages[i].IsPending()) return false;
  }
  return true;
}

// Moved blocks leave cached_blocks_, so the unlocked writer is the only one touching them until
// they are published.
bool CBlockCache::ClaimCompletedBlocks() {
  if (mode_ != CACHE_MODE_WRITE || write_error_ || writing_claimed_) return false;
  while (claimed_blocks_.size() < static_cast<size_t>(EvictBatch) && !cached_blocks_.empty() &&
         IsBlockComplete(*cached_blocks_.front())) {
    claimed_blocks_.push_back(std::move(cached_blocks_.front()));
    cached_blocks_.erase(cached_blocks_.begin());
  }
  writing_claimed_ = !claimed_blocks_.empty();
  return writing_claimed_;
}

// This runs without the lock; it touches only the claimed blocks and claimed_bytes_.
bool CBlockCache::WriteClaimedBlocks() {
  claimed_bytes_ = 0;
  for (const std::unique_ptr<CacheBlock>& block : claimed_blocks_) {
    const int64_t written = WriteBlock(*block);
    if (written < 0) return false;
    claimed_bytes_ += written;
  }
  return true;
}

// On success the blocks become spares; on failure they return to the front ahead of later blocks,
// keeping the prefix order.
void CBlockCache::FinishClaimedBlocks(bool written) {
  if (!writing_claimed_) return;
  writing_claimed_ = false;
  if (written) {
    bytes_written_ += static_cast<uint32_t>(claimed_bytes_);
    for (std::unique_ptr<CacheBlock>& block : claimed_blocks_) spare_blocks_.push_back(std::move(block));
  } else {
    // Nothing of the run counts; it stays cached, in front, for whoever writes it later.
    cached_blocks_.insert(cached_blocks_.begin(), std::make_move_iterator(claimed_blocks_.begin()),
                          std::make_move_iterator(claimed_blocks_.end()));
    WriteFailed();
  }
  claimed_blocks_.clear();
  claimed_bytes_ = 0;
}

// Unlike ClaimCompletedBlocks, this writes under the caller's lock, with no batch limit.
void CBlockCache::WriteCompletedBlocks() {
  if (mode_ != CACHE_MODE_WRITE || write_error_ || writing_claimed_) return;
  while (!cached_blocks_.empty() && IsBlockComplete(*cached_blocks_.front())) {
    const int64_t written = WriteBlock(*cached_blocks_.front());
    if (written < 0) {
      WriteFailed();
      return;
    }
    bytes_written_ += static_cast<uint32_t>(written);
    DropBlock(0);
  }
}

// The front block is written only up to its first pending or short page, e.g. done pages of 4096,
// 4096 and 300 bytes give count 3. Done pages of length 0 don't stop the count.
void CBlockCache::FlushReceivedPages() {
  if (mode_ != CACHE_MODE_WRITE) return;
  WriteCompletedBlocks();
  if (!write_error_ && !cached_blocks_.empty()) {
    CacheBlock& block = *cached_blocks_.front();
    // The pages received from the block's start on, up to the first missing one or a short page.
    uint32_t count = 0;
    while (count < PagesPerBlock && block.pages[count].state == PAGE_DONE) {
      ++count;
      if (block.pages[count - 1].length > 0 && block.pages[count - 1].length < PageSize) break;
    }
    const int64_t written = WriteBlock(block, count);
    if (written < 0) {
      WriteFailed();
    } else {
      bytes_written_ += static_cast<uint32_t>(written);
    }
  }
  DropAllBlocks();
  bytes_received_ = bytes_written_;
  StartFetchAt(bytes_written_ / PageSize);
}

namespace {

// Atomic, so a test can replace the sync function while workers call SyncWrittenData without the
// lock.
std::atomic<CacheDataSync> g_data_sync{nullptr};

}  // namespace

void SetCacheDataSyncForTesting(CacheDataSync sync) { g_data_sync.store(sync); }

bool CBlockCache::SyncWrittenData() {
  if (mode_ != CACHE_MODE_WRITE || !opened_) return false;
  const CacheDataSync sync = g_data_sync.load();
  return sync != nullptr ? sync(file_) : file_.FlushData();
}

// Blocks move to the spares with their buffers; FreeSpareBlocks releases them.
void CBlockCache::Close() {
  DropAllBlocks();
  file_.Close();
  opened_ = false;
}

// Given-back pages of the block are forgotten, since the block is reset when reused and those
// pointers would name other pages.
void CBlockCache::DropBlock(size_t position) {
  const CacheBlock* block = cached_blocks_[position].get();
  std::erase_if(requeued_pages_, [block](const CachePage* page) { return block->Holds(page); });
  spare_blocks_.push_back(std::move(cached_blocks_[position]));
  cached_blocks_.erase(cached_blocks_.begin() + static_cast<std::ptrdiff_t>(position));
}

void CBlockCache::DropAllBlocks() {
  requeued_pages_.clear();
  for (std::unique_ptr<CacheBlock>& block : cached_blocks_) spare_blocks_.push_back(std::move(block));
  cached_blocks_.clear();
}

// Read mode gives the file's total blocks; write mode gives only those in memory.
uint32_t CBlockCache::GetBlockCount() const {
  return mode_ == CACHE_MODE_READ ? block_total_ : static_cast<uint32_t>(cached_blocks_.size());
}

// The adapter lets the condition variable release and retake the re-entrant lock. This works
// because the caller holds it exactly once, so one Unlock frees it for the others.
CachePage* CLockedBlockCache::GetPageReadingOutside(uint32_t index) {
  LockAdapter held{lock_};
  for (;;) {
    CacheBlock* claim = nullptr;
    bool busy = false;
    CachePage* page = GetLoadedPage(index, &claim, &busy);
    if (page != nullptr) return page;
    if (busy) {
      // Another caller is loading this block; its FinishBlockLoad and notify_all wake this wait,
      // and the lookup runs again.
      blocks_changed_.wait(held);
      continue;
    }
    if (claim == nullptr) return nullptr;
    // The claimed block stays cached and marked loading: nobody else touches its buffer meanwhile.
    Unlock();
    const int64_t loaded = LoadBlock(*claim);
    Lock();
    FinishBlockLoad(claim, loaded);
    blocks_changed_.notify_all();
    if (loaded < 0) return nullptr;
  }
}

// Each pass writes one claimed run without the lock; ClaimCompletedBlocks returns false while
// another caller's run is being written, so that caller keeps the work.
void CLockedBlockCache::WriteCompletedBlocksOutside() {
  while (ClaimCompletedBlocks()) {
    Unlock();
    const bool written = WriteClaimedBlocks();
    Lock();
    FinishClaimedBlocks(written);
    blocks_changed_.notify_all();
  }
}

// Woken by blocks_changed_ when blocks are written or loaded; the predicate is rechecked under the
// lock, and the wait gives up after `limit`.
void CLockedBlockCache::WaitForRoomToFetch(std::chrono::milliseconds limit) {
  LockAdapter held{lock_};
  blocks_changed_.wait_for(held, limit, [this] { return HasRoomToFetch() || IsStopped(); });
}
