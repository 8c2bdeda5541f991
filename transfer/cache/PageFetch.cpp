#include "transfer/cache/PageFetch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "transfer/protocol/PeerRecords.h"

namespace {

// Pages taken from the cache per lock take: at least a group of requests' worth, at most this many.
constexpr size_t kTakeMin = CBlockCache::PagesPerBlock;
constexpr size_t kTakeMax = 4 * CBlockCache::PagesPerBlock;
// Pages that arrived are settled at the latest once this many wait.
constexpr size_t kSettleMax = 4 * CBlockCache::PagesPerBlock;
// How long a worker waits for room at a time before it looks again.
constexpr std::chrono::milliseconds kRoomWait{100};

// The pages one worker holds between two lock takes, none of them allocated per page.
class FetchState {
 public:
  FetchState(CLockedBlockCache& cache, IPageFetchLink& link)
      : cache_(cache), link_(link), window_pages_(CFetchWindow::kMaxPages) {}

  // The lock take: the pages that arrived are done and counted; with `take` > 0, up to that many
  // pages to fetch are taken (clamped to kTakeMin..kTakeMax; none once the cache stopped); complete
  // blocks go to the file.
  void Settle(size_t take) {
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
    SetReach(FetchReach(window_.Pages()));
    if (take > 0) {
      // The blocks now complete go to the file first, outside the lock: a page taken while they are
      // cached would write them under it (CBlockCache::Evict), holding the task's other workers up.
      cache_.WriteCompletedBlocksOutside();
      const size_t limit = std::clamp(take, kTakeMin, kTakeMax);
      taken_count_ = 0;
      taken_next_ = 0;
      waiting_for_room_ = false;
      answers_since_take_ = 0;
      while (taken_count_ < limit) {
        // Given-back pages go out whatever the room: they are the ones holding the oldest blocks.
        if (!cache_.HasRoomToFetch() && !cache_.HasRequeuedPages() && !cache_.IsStopped()) {
          waiting_for_room_ = true;
          break;
        }
        CachePage* page = cache_.NextPageToFetch();
        if (page == nullptr) break;
        taken_[taken_count_++] = page;
      }
      more_ = taken_count_ == limit || waiting_for_room_;
      any_taken_ = any_taken_ || taken_count_ > 0;
    }
    cache_.WriteCompletedBlocksOutside();
    cache_.Unlock();
  }

  PageFetchEnd Run() {
    link_.SetBeforeWait(&SettleBeforeWait, this);
    Settle(window_.Pages());
    bool failed = false;
    bool cut_short = false;
    for (;;) {
      const size_t want = window_.Pages();
      const size_t group = std::clamp<size_t>(want / 2, kRequestGroup, kTakeMax / 2);
      const bool stopped = cache_.IsStopped();
      // A stop waits for no answer still under way: those pages go back to the queue.
      if (stopped && (in_flight_ > 0 || taken_next_ < taken_count_)) {
        cut_short = true;
        break;
      }
      if (!stopped && taken_next_ < taken_count_ && in_flight_ < want &&
          (want - in_flight_ >= group || in_flight_ == 0)) {
        if (!SendTaken(want - in_flight_)) {
          failed = true;
          break;
        }
        if (!more_ && taken_next_ == taken_count_ && !told_last_) {
          told_last_ = true;
          link_.LastRequestSent();
        }
      }
      // More pages once all taken are asked for and the window has room for a group; when the cache
      // had no room, only after a group of answers, so that a full cache costs no lock take per page.
      if (!stopped && taken_next_ == taken_count_ && more_ && in_flight_ > 0 && in_flight_ + group <= want &&
          (!waiting_for_room_ || answers_since_take_ >= kTakeMin)) {
        Settle(want - in_flight_);
        continue;
      }
      if (in_flight_ == 0) {
        if (stopped || !more_) break;
        if (taken_next_ < taken_count_) continue;
        if (waiting_for_room_) {
          // Nothing of this worker is in flight, and what arrived is settled first: it is not the one
          // holding the oldest block up.
          Settle(0);
          cache_.Lock();
          cache_.WaitForRoomToFetch(kRoomWait);
          cache_.Unlock();
        }
        Settle(want);
        if (taken_count_ == 0 && !waiting_for_room_) break;
        continue;
      }
      const InFlight& oldest = window_pages_[window_head_];
      CachePage* page = oldest.page;
      const uint32_t expected = PeerPageLength(file_size_, page->page_index);
      if (!link_.ReceiveAnswer(page->page_index, expected, page->GetBuffer())) {
        // A stop may end the wait by closing the connection: that is no failure of the link.
        if (cache_.IsStopped()) {
          cut_short = true;
        } else {
          failed = true;
        }
        break;
      }
      window_.OnAnswer(oldest.stamp, CFetchWindow::Clock::now());
      window_head_ = (window_head_ + 1) % window_pages_.size();
      --in_flight_;
      ++answers_since_take_;
      arrived_[arrived_count_] = page;
      arrived_length_[arrived_count_] = expected;
      if (++arrived_count_ == arrived_.size()) Settle(0);
    }
    link_.SetBeforeWait(nullptr, nullptr);
    Settle(0);
    GiveBack();
    if (failed) return PageFetchEnd::kFailed;
    if (cut_short) return PageFetchEnd::kStopped;
    return any_taken_ ? PageFetchEnd::kNoPageLeft : PageFetchEnd::kNothingToFetch;
  }

 private:
  struct InFlight {
    CachePage* page = nullptr;
    CFetchWindow::Stamp stamp;
  };

  static void SettleBeforeWait(void* context) {
    auto* self = static_cast<FetchState*>(context);
    if (self->arrived_count_ > 0) self->Settle(0);
  }

  // Asks for up to `room` of the pages taken and not asked for yet; false when the link failed.
  bool SendTaken(size_t room) {
    const size_t count = std::min(room, taken_count_ - taken_next_);
    std::array<uint32_t, kTakeMax> indices;
    for (size_t i = 0; i < count; ++i) indices[i] = taken_[taken_next_ + i]->page_index;
    // Stamped before they go out: a round trip is never taken for shorter than it was.
    const CFetchWindow::Stamp stamp =
        window_.OnSend(CFetchWindow::Clock::now(), link_.UnreadBytes() / (PageHeader::kSize + PEER_PAGE_SIZE));
    if (!link_.SendRequests(indices.data(), count)) return false;
    for (size_t i = 0; i < count; ++i) {
      window_pages_[(window_head_ + in_flight_) % window_pages_.size()] = InFlight{taken_[taken_next_++], stamp};
      ++in_flight_;
    }
    return true;
  }

  // Under the cache's lock: the pages this worker may hold at once, as the cache counts them.
  void SetReach(size_t pages) {
    cache_.AddFetchReach(static_cast<int64_t>(pages) - static_cast<int64_t>(reach_));
    reach_ = pages;
  }

  // Every page asked for that did not arrive, then every page taken and not asked for, back to the
  // queue, oldest first; the worker holds nothing more.
  void GiveBack() {
    cache_.Lock();
    SetReach(0);
    for (; in_flight_ > 0; --in_flight_) {
      cache_.RequeuePage(window_pages_[window_head_].page);
      window_head_ = (window_head_ + 1) % window_pages_.size();
    }
    for (; taken_next_ < taken_count_; ++taken_next_) cache_.RequeuePage(taken_[taken_next_]);
    cache_.Unlock();
  }

  CLockedBlockCache& cache_;
  IPageFetchLink& link_;
  CFetchWindow window_;
  size_t reach_ = 0;  // added to the cache's fetch reach
  uint32_t file_size_ = 0;
  bool size_known_ = false;
  bool more_ = true;
  bool told_last_ = false;
  bool any_taken_ = false;
  bool waiting_for_room_ = false;  // the last take stopped because the cache was full
  size_t answers_since_take_ = 0;
  std::array<CachePage*, kTakeMax> taken_{};
  size_t taken_count_ = 0;
  size_t taken_next_ = 0;
  std::vector<InFlight> window_pages_;  // a ring: the requests in flight, oldest at window_head_
  size_t window_head_ = 0;
  size_t in_flight_ = 0;
  std::array<CachePage*, kSettleMax> arrived_{};
  std::array<uint32_t, kSettleMax> arrived_length_{};
  size_t arrived_count_ = 0;
};

}  // namespace

CFetchWindow::Stamp CFetchWindow::OnSend(Clock::time_point now, uint64_t unread) {
  if (!delivered_sent_) delivered_sent_ = now;
  return Stamp{now, delivered_ + unread, *delivered_sent_};
}

void CFetchWindow::OnAnswer(const Stamp& stamp, Clock::time_point now) {
  ++delivered_;
  delivered_sent_ = stamp.sent;
  const std::chrono::nanoseconds round_trip = now - stamp.sent;
  if (round_trip.count() <= 0) return;
  min_round_trip_ = std::min(min_round_trip_, round_trip);
  if (now - period_start_ >= kRatePeriod) {
    previous_rate_ = rate_;
    rate_ = 0;
    period_start_ = now;
  }
  // The answers that arrived while this request was under way, over the time it took, or over the
  // time over which they were asked for when that was longer.
  if (delivered_ > stamp.delivered) {
    const double seconds =
        std::chrono::duration<double>(std::max(round_trip, stamp.sent - stamp.delivered_sent)).count();
    rate_ = std::max(rate_, static_cast<double>(delivered_ - stamp.delivered) / seconds);
  }
  const double product = std::max(rate_, previous_rate_) * std::chrono::duration<double>(min_round_trip_).count();
  const double pages = std::ceil(kGain * product) + kRequestGroup;
  pages_ = static_cast<uint32_t>(std::clamp(pages, double{kMinPages}, double{kMaxPages}));
}

uint32_t FetchReach(uint32_t window_pages) { return window_pages + kTakeMax; }

PageFetchEnd FetchCachePages(CLockedBlockCache& cache, IPageFetchLink& link) { return FetchState(cache, link).Run(); }
