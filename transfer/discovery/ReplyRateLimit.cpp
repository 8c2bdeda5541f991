/*
 * Limits per sender and per minute. CReplyRateLimit keeps a window per sender in a hash map and a
 * recency list, and each window holds its own list iterator so that a hit moves that sender to the
 * front with one splice. CPeerLogLimit puts a per-minute cap on top of a one-per-minute
 * CReplyRateLimit, all under its mutex.
 */
#include "transfer/discovery/ReplyRateLimit.h"

bool CReplyRateLimit::Allow(uint32_t sender, uint32_t now_ms) {
  auto found = senders_.find(sender);
  if (found == senders_.end()) {
    if (senders_.size() >= limits_.max_senders && !heard_.empty()) {
      senders_.erase(heard_.back());
      heard_.pop_back();
    }
    heard_.push_front(sender);
    senders_.emplace(sender, Window{now_ms, 1, heard_.begin()});
    return true;
  }
  Window& window = found->second;
  heard_.splice(heard_.begin(), heard_, window.heard);
  // Unsigned subtraction keeps this right across tick wraparound. Example with window 1000 and
  // per_sender 4: ticks 0, 100, 200 and 300 pass, 400 fails, and 1000 starts a new window and
  // passes.
  if (now_ms - window.start_ms >= limits_.window_ms) {
    window.start_ms = now_ms;
    window.count = 1;
    return true;
  }
  if (window.count >= limits_.per_sender) return false;
  ++window.count;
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
