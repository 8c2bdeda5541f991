#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The rate of a transfer over its last few seconds, from samples of a byte counter that only grows.
// Times are task ticks (milliseconds); differences are taken in uint32_t.
class CTransferRate {
 public:
  // Samples older than `window_ms` before the newest are dropped.
  explicit CTransferRate(uint32_t window_ms = 5000) : window_ms_(window_ms) {}

  // Forgets every sample.
  void Reset() { samples_.clear(); }
  // The counter read `bytes` at `tick`.
  void Sample(uint32_t tick, uint64_t bytes);
  // Bytes per second between the oldest sample kept and the newest; nothing while they span less than
  // `min_span_ms` (or there is one sample).
  std::optional<uint32_t> Rate(uint32_t min_span_ms) const;

 private:
  struct Point {
    uint32_t tick;
    uint64_t bytes;
  };
  uint32_t window_ms_;
  // Not a deque, which takes memory even while empty: every task of a large queue has a rate.
  std::vector<Point> samples_;
};

// The time left, in milliseconds, to move `left` bytes at `rate` bytes per second; nothing at rate 0.
std::optional<uint32_t> TimeLeftMs(uint64_t left, uint32_t rate);
