#pragma once

#include <cstdint>

// A wait without a time limit.
inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;
