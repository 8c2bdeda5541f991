#pragma once

#include <cstdint>

// A calendar time broken into fields, laid out as on Windows: eight 16-bit fields, 16 bytes, stored
// as they are in binary files.
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;      // 1-12
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME is 16 bytes in every stored record");

// The current local time, to the millisecond.
void GetLocalTime(SYSTEMTIME* out);
