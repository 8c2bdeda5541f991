#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/cache/BlockCache.h"

// The connection of a client worker that pulls the pages of a write-mode cache from a peer.
class IPageFetchLink {
 public:
  virtual ~IPageFetchLink() = default;
  // Sends the requests for the `count` pages (at most kPagesInFlight) in that order, with one send;
  // false on failure.
  virtual bool SendRequests(const uint32_t* page_indices, size_t count) = 0;
  // Receives the answer to the oldest request still unanswered, for page `page_index`, into `out`;
  // true only when it holds exactly `expected` bytes of that page.
  virtual bool ReceiveAnswer(uint32_t page_index, uint32_t expected, uint8_t* out) = 0;
  // Under the cache's lock, once for each page that arrived, after its bytes were counted.
  virtual void PageArrived(uint32_t length) = 0;
  // `fn(context)` is to be called whenever receiving an answer is about to wait for bytes that have
  // not arrived (without the cache's lock).
  virtual void SetBeforeWait(void (*fn)(void*), void* context) = 0;
};

enum class PageFetchEnd {
  kNothingToFetch,  // the cache handed out no page at all
  kNoPageLeft,      // every page handed out arrived (or went back when the cache stopped)
  kFailed,          // a request or an answer failed; the pages not arrived went back to the queue
};

// Requests sent ahead of their answers on one connection: enough to keep the peer busy while an
// answer travels; a deeper window gains nothing. Requests go out in groups of at least
// kRequestGroup (fewer only when no more are at hand), so that the peer finds several queued.
inline constexpr uint32_t kPagesInFlight = 8;
inline constexpr uint32_t kRequestGroup = 4;

// Pulls the pages that `cache` hands out over `link` until none is left, the cache stops or a
// transfer fails. Each lock take (the cache's lock, taken once) sets the pages that arrived since the
// last one done, counts their bytes, takes up to a block's worth of pages to fetch, and writes the
// blocks that became complete to the file outside the lock. Besides the takes, the pages that arrived
// are settled whenever the worker would wait for the next answer, so none waits uncounted. Up to kPagesInFlight requests are ahead
// of their answers, which come in the order asked. On a failure, and when the cache stops, every page
// taken that did not arrive goes back to the queue.
PageFetchEnd FetchCachePages(CLockedBlockCache& cache, IPageFetchLink& link);
