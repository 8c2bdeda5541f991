#pragma once

#include <atomic>
#include <cstdint>

// Milliseconds of a monotonic clock; wraps around as an unsigned 32-bit number, so differences of
// two readings taken less than 49 days apart are right when computed in uint32_t.
uint32_t GetTickCount();

// A tick that tests can replace: GetTickCount until a source is set, again after null is set.
class CReplaceableTick {
 public:
  using Source = uint32_t (*)();
  uint32_t Now() const {
    const Source source = source_.load(std::memory_order_acquire);
    return source != nullptr ? source() : GetTickCount();
  }
  void Set(Source source) { source_.store(source, std::memory_order_release); }

 private:
  std::atomic<Source> source_{nullptr};
};

// Blocks the calling thread for at least `ms` milliseconds.
void Sleep(uint32_t ms);
