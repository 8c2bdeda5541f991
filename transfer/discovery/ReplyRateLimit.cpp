#include "transfer/discovery/ReplyRateLimit.h"

#include <iterator>

bool CReplyRateLimit::Allow(uint32_t sender, uint32_t now_ms) {
  auto found = senders_.find(sender);
  if (found != senders_.end() && now_ms - found->second.start_ms < limits_.window_ms) {
    if (found->second.count >= limits_.per_sender) return false;
    ++found->second.count;
    return true;
  }
  if (found == senders_.end() && senders_.size() >= limits_.max_senders) {
    for (auto it = senders_.begin(); it != senders_.end();) {
      it = now_ms - it->second.start_ms >= limits_.window_ms ? senders_.erase(it) : std::next(it);
    }
    if (senders_.size() >= limits_.max_senders) return false;
  }
  senders_[sender] = Window{now_ms, 1};
  return true;
}

bool CPeerLogLimit::Allow(uint32_t sender, uint32_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!minute_running_ || now_ms - minute_start_ms_ >= kMinuteMs) {
    // A minute whose held-back count was not taken yet keeps running until it is.
    if (minute_running_ && held_back_ > 0) {
      ++held_back_;
      return false;
    }
    minute_running_ = true;
    minute_start_ms_ = now_ms;
    written_ = 0;
  }
  if (written_ < kLinesPerMinute && senders_.Allow(sender, now_ms)) {
    ++written_;
    return true;
  }
  ++held_back_;
  return false;
}

std::optional<int> CPeerLogLimit::TakeHeldBack(uint32_t now_ms, bool final) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!minute_running_ || held_back_ == 0 || (!final && now_ms - minute_start_ms_ < kMinuteMs)) {
    return std::nullopt;
  }
  const int count = held_back_;
  held_back_ = 0;
  minute_running_ = false;
  return count;
}
