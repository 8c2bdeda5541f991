#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock; wraps around as an unsigned 32-bit number, so differences of
// two readings taken less than 49 days apart are right when computed in uint32_t.
uint32_t GetTickCount();

// Blocks the calling thread for at least `ms` milliseconds.
void Sleep(uint32_t ms);
