#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "transfer/cache/BlockCache.h"

// The connection of a client worker that pulls the pages of a write-mode cache from a peer.
class IPageFetchLink {
 public:
  virtual ~IPageFetchLink() = default;
  // Queues the requests for the `count` pages, in that order; they go out as the connection takes
  // them, at the latest while an answer is awaited. False on failure.
  virtual bool SendRequests(const uint32_t* page_indices, size_t count) = 0;
  // Receives the answer to the oldest request still unanswered, for page `page_index`, into `out`;
  // true only when it holds exactly `expected` bytes of that page.
  virtual bool ReceiveAnswer(uint32_t page_index, uint32_t expected, uint8_t* out) = 0;
  // Under the cache's lock, once for each page that arrived, after its bytes were counted.
  virtual void PageArrived(uint32_t length) = 0;
  // `fn(context)` is to be called whenever receiving an answer is about to wait for bytes that have
  // not arrived (without the cache's lock).
  virtual void SetBeforeWait(void (*fn)(void*), void* context) = 0;
  // Bytes of answers that have arrived and are not read yet.
  virtual size_t UnreadBytes() = 0;
  // Once, when the cache has no page left to hand out and the last request went out.
  virtual void LastRequestSent() {}
};

enum class PageFetchEnd {
  kNothingToFetch,  // the cache handed out no page at all
  kNoPageLeft,      // every page handed out arrived (or went back when the cache stopped)
  kFailed,          // a request or an answer failed; the pages not arrived went back to the queue
  kStopped,         // the cache stopped with pages under way: they went back to the queue unawaited
};

// How many page requests one connection keeps ahead of their answers: what the link carries in one
// round trip (its bandwidth-delay product) with room to spare, from the shortest round trip and the
// highest delivery rate measured on the connection. It starts at kMinPages and at most triples each
// round trip while the rate keeps up; kMaxPages bounds the memory that one connection holds.
class CFetchWindow {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t kMinPages = 16;
  static constexpr uint32_t kMaxPages = 2048;
  // How far the window goes beyond the product measured: the rate was measured with the window of that
  // time, and the connection's own answers queue on the way and lengthen its round trip.
  static constexpr double kGain = 3.0;

  // What a request carries from its sending to its answer.
  struct Stamp {
    Clock::time_point sent;
    uint64_t delivered = 0;  // answers that had arrived when the request went out
    // When the request answered last at that time went out: answers that arrive in a burst were
    // asked for over a longer time, and the rate is taken over the longer of the two.
    Clock::time_point delivered_sent;
  };

  // A request goes out at `now`, when `unread` answers have arrived that were not read yet: they
  // came before it and do not count in the rate of its round trip.
  Stamp OnSend(Clock::time_point now, uint64_t unread);
  // The answer to the request stamped `stamp` arrived at `now`.
  void OnAnswer(const Stamp& stamp, Clock::time_point now);
  uint32_t Pages() const { return pages_; }

 private:
  // Rates are compared over two periods of this length, so that a rate the link no longer gives
  // is forgotten.
  static constexpr std::chrono::milliseconds kRatePeriod{500};

  uint64_t delivered_ = 0;
  std::optional<Clock::time_point> delivered_sent_;  // when the request answered last went out
  std::chrono::nanoseconds min_round_trip_ = std::chrono::nanoseconds::max();
  double rate_ = 0;           // pages per second, highest of this period
  double previous_rate_ = 0;  // highest of the period before
  Clock::time_point period_start_{};
  uint32_t pages_ = kMinPages;
};

// Requests go out in groups of half the window, at least kRequestGroup and at most 32 (fewer only
// when no more are at hand), so that the peer finds several queued and answers them together: each
// group costs the peer one wake-up and one write, and half the window stays under way meanwhile.
inline constexpr uint32_t kRequestGroup = 4;

// The pages that a fetching worker whose window is `window_pages` may hold at once: its requests under
// way and the pages it takes ahead of them. Its cache's room to fetch counts them (AddFetchReach).
uint32_t FetchReach(uint32_t window_pages);

// Pulls the pages that `cache` hands out over `link` until none is left, the cache stops or a
// transfer fails. Up to a window (CFetchWindow) of requests are ahead of their answers, which come in
// the order asked. The cache's lock is taken for a group of pages at a time: to set those that
// arrived done and count their bytes, and to take more to fetch; the blocks that became complete are
// written to the file outside the lock. Besides, the pages that arrived are settled whenever the
// worker would wait for the next answer, so none waits uncounted. On a failure, and when the cache
// stops, every page taken that did not arrive goes back to the queue, oldest first; a stop awaits no
// further answer, so that it takes at most the one receive under way.
PageFetchEnd FetchCachePages(CLockedBlockCache& cache, IPageFetchLink& link);
