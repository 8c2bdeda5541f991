#include "transfer/tasks/TransferRate.h"

#include <algorithm>
#include <limits>

void CTransferRate::Sample(uint32_t tick, uint64_t bytes) {
  samples_.push_back(Point{tick, bytes});
  // Drops a sample only when the one after it is already window_ms_ old, and keeps at least two,
  // so the oldest sample kept may lie just past the window.
  size_t old = 0;
  while (samples_.size() - old > 2 && tick - samples_[old + 1].tick >= window_ms_) ++old;
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(old));
}

std::optional<uint32_t> CTransferRate::Rate(uint32_t min_span_ms) const {
  if (samples_.size() < 2) return std::nullopt;
  const Point& oldest = samples_.front();
  const Point& newest = samples_.back();
  const uint32_t span = newest.tick - oldest.tick;
  if (span == 0 || span < min_span_ms) return std::nullopt;
  const uint64_t moved = newest.bytes > oldest.bytes ? newest.bytes - oldest.bytes : 0;
  // For example, 3,000,000 bytes over 1500 ms give 2,000,000 B/s; a larger result is clamped to 32
  // bits.
  return static_cast<uint32_t>(std::min<uint64_t>(moved * 1000u / span, std::numeric_limits<uint32_t>::max()));
}

std::optional<uint32_t> TimeLeftMs(uint64_t left, uint32_t rate) {
  if (rate == 0) return std::nullopt;
  return static_cast<uint32_t>(std::min<uint64_t>(left * 1000u / rate, std::numeric_limits<uint32_t>::max()));
}
