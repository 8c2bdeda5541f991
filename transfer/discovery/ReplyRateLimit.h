#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

// Bounds how often something is done for one sender: at most `per_sender` times per window of
// `window_ms` for each sender address, and at most `max_senders` senders remembered at once (a new
// sender that finds the table full takes the place of the sender heard from least recently).
class CReplyRateLimit {
 public:
  struct Limits {
    uint32_t window_ms;
    int per_sender;
    size_t max_senders;
  };
  // The discovery responder's replies. The table holds the senders of a flood from thousands of
  // addresses, so that their requests beyond the limit cost no reply.
  static constexpr Limits kReplies{1000, 4, 16384};

  explicit CReplyRateLimit(Limits limits = kReplies) : limits_(limits) {}
  CReplyRateLimit(const CReplyRateLimit&) = delete;
  CReplyRateLimit& operator=(const CReplyRateLimit&) = delete;

  // True when it may be done for `sender` (an IPv4 address) at tick `now_ms`; counts it.
  bool Allow(uint32_t sender, uint32_t now_ms);

 private:
  struct Window {
    uint32_t start_ms = 0;
    int count = 0;
    std::list<uint32_t>::iterator heard;
  };
  Limits limits_;
  std::unordered_map<uint32_t, Window> senders_;
  // The senders remembered, the one heard from most recently first.
  std::list<uint32_t> heard_;
};

// Bounds the log lines that peers cause: at most one line per sender a minute and kLinesPerMinute in
// all; the lines held back are counted, and the count of each minute is given once for a line of its
// own. Safe to use from several threads.
class CPeerLogLimit {
 public:
  static constexpr uint32_t kMinuteMs = 60000;
  static constexpr int kLinesPerMinute = 60;

  // True when the line for `sender` may be written at tick `now_ms`; otherwise it is counted.
  bool Allow(uint32_t sender, uint32_t now_ms);
  // The number of lines held back in a minute that has ended by `now_ms` (or, with `final`, in the
  // minute that runs: nothing more will be written), once; nothing when there were none or the
  // minute still runs.
  std::optional<int> TakeHeldBack(uint32_t now_ms, bool final = false);

 private:
  std::mutex mutex_;
  CReplyRateLimit senders_{{kMinuteMs, 1, 4096}};
  bool minute_running_ = false;
  uint32_t minute_start_ms_ = 0;
  int written_ = 0;
  int held_back_ = 0;
};
