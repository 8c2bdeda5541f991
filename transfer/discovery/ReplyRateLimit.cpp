#include "transfer/discovery/ReplyRateLimit.h"

#include <iterator>

bool CReplyRateLimit::Allow(uint32_t sender, uint32_t now_ms) {
  auto found = senders_.find(sender);
  if (found != senders_.end() && now_ms - found->second.start_ms < kWindowMs) {
    if (found->second.replies >= kRepliesPerWindow) return false;
    ++found->second.replies;
    return true;
  }
  if (found == senders_.end() && senders_.size() >= kMaxSenders) {
    for (auto it = senders_.begin(); it != senders_.end();) {
      it = now_ms - it->second.start_ms >= kWindowMs ? senders_.erase(it) : std::next(it);
    }
    if (senders_.size() >= kMaxSenders) return false;
  }
  senders_[sender] = Window{now_ms, 1};
  return true;
}
