#include "transfer/cache/PageFetch.h"

#include <algorithm>
#include <array>

#include "transfer/protocol/PeerRecords.h"

namespace {

// How long a worker waits for room at a time before it looks again.
constexpr std::chrono::milliseconds kRoomWait{100};

// The pages one worker holds between two lock takes, none of them allocated per page.
class FetchState {
 public:
  FetchState(CLockedBlockCache& cache, IPageFetchLink& link) : cache_(cache), link_(link) {}

  // The lock take: the pages that arrived are done and counted; with `take`, up to a block's worth
  // of pages to fetch is taken (none once the cache stopped); complete blocks go to the file.
  void Settle(bool take) {
    cache_.Lock();
    if (!size_known_) {
      file_size_ = cache_.GetFileSize();
      size_known_ = true;
    }
    for (size_t i = 0; i < arrived_count_; ++i) {
      CachePage* page = arrived_[i];
      page->length = arrived_length_[i];
      page->state = PAGE_DONE;
      cache_.AddBytesReceived(page->length);
      link_.PageArrived(page->length);
    }
    arrived_count_ = 0;
    if (take) {
      taken_count_ = 0;
      taken_next_ = 0;
      waiting_for_room_ = false;
      while (taken_count_ < taken_.size()) {
        // Given-back pages go out whatever the room: they are the ones holding the oldest blocks.
        if (!cache_.HasRoomToFetch() && !cache_.HasRequeuedPages() && !cache_.IsStopped()) {
          waiting_for_room_ = true;
          break;
        }
        CachePage* page = cache_.NextPageToFetch();
        if (page == nullptr) break;
        taken_[taken_count_++] = page;
      }
      more_ = taken_count_ == taken_.size() || waiting_for_room_;
      any_taken_ = any_taken_ || taken_count_ > 0;
    }
    cache_.WriteCompletedBlocksOutside();
    cache_.Unlock();
  }

  PageFetchEnd Run() {
    link_.SetBeforeWait(&SettleBeforeWait, this);
    Settle(true);
    bool failed = false;
    for (;;) {
      const size_t room = kPagesInFlight - in_flight_;
      if ((room >= kRequestGroup || in_flight_ == 0) && taken_next_ < taken_count_ && !cache_.IsStopped()) {
        const size_t count = std::min(room, taken_count_ - taken_next_);
        std::array<uint32_t, kPagesInFlight> indices;
        for (size_t i = 0; i < count; ++i) indices[i] = taken_[taken_next_ + i]->page_index;
        if (!link_.SendRequests(indices.data(), count)) {
          failed = true;
          break;
        }
        for (size_t i = 0; i < count; ++i) {
          window_[(window_head_ + in_flight_) % kPagesInFlight] = taken_[taken_next_++];
          ++in_flight_;
        }
      }
      if (in_flight_ == 0) {
        if (taken_next_ < taken_count_ || !more_) break;
        if (waiting_for_room_) {
          // Nothing of this worker is in flight, and what arrived is settled first: it is not the one
          // holding the oldest block up.
          Settle(false);
          cache_.Lock();
          cache_.WaitForRoomToFetch(kRoomWait);
          cache_.Unlock();
        }
        Settle(true);
        if (taken_count_ == 0 && !waiting_for_room_) break;
        continue;
      }
      CachePage* page = window_[window_head_];
      const uint32_t expected = PeerPageLength(file_size_, page->page_index);
      if (!link_.ReceiveAnswer(page->page_index, expected, page->GetBuffer())) {
        failed = true;
        break;
      }
      window_head_ = (window_head_ + 1) % kPagesInFlight;
      --in_flight_;
      arrived_[arrived_count_] = page;
      arrived_length_[arrived_count_] = expected;
      ++arrived_count_;
      // The next block's pages are taken while this one's last requests are still answered.
      if (taken_next_ == taken_count_ && more_ && !cache_.IsStopped()) Settle(true);
    }
    link_.SetBeforeWait(nullptr, nullptr);
    Settle(false);
    GiveBack();
    if (failed) return PageFetchEnd::kFailed;
    return any_taken_ ? PageFetchEnd::kNoPageLeft : PageFetchEnd::kNothingToFetch;
  }

 private:
  static void SettleBeforeWait(void* context) {
    auto* self = static_cast<FetchState*>(context);
    if (self->arrived_count_ > 0) self->Settle(false);
  }

  // Every page asked for that did not arrive, then every page taken and not asked for, back to the
  // queue, oldest first.
  void GiveBack() {
    cache_.Lock();
    for (; in_flight_ > 0; --in_flight_) {
      cache_.RequeuePage(window_[window_head_]);
      window_head_ = (window_head_ + 1) % kPagesInFlight;
    }
    for (; taken_next_ < taken_count_; ++taken_next_) cache_.RequeuePage(taken_[taken_next_]);
    cache_.Unlock();
  }

  CLockedBlockCache& cache_;
  IPageFetchLink& link_;
  uint32_t file_size_ = 0;
  bool size_known_ = false;
  bool more_ = true;
  bool any_taken_ = false;
  bool waiting_for_room_ = false;  // the last take stopped because the cache was full
  std::array<CachePage*, CBlockCache::PagesPerBlock> taken_{};
  size_t taken_count_ = 0;
  size_t taken_next_ = 0;
  std::array<CachePage*, kPagesInFlight> window_{};
  size_t window_head_ = 0;
  size_t in_flight_ = 0;
  std::array<CachePage*, CBlockCache::PagesPerBlock + kPagesInFlight> arrived_{};
  std::array<uint32_t, CBlockCache::PagesPerBlock + kPagesInFlight> arrived_length_{};
  size_t arrived_count_ = 0;
};

}  // namespace

PageFetchEnd FetchCachePages(CLockedBlockCache& cache, IPageFetchLink& link) {
  return FetchState(cache, link).Run();
}
