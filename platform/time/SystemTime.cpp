/*
 * Fills a SYSTEMTIME from a single CLOCK_REALTIME reading: the local fields come from its seconds
 * and the milliseconds from its nanoseconds.
 */
#include "platform/time/SystemTime.h"

#include <ctime>

#include "platform/time/RealTime.h"

void GetLocalTime(SYSTEMTIME* out) {
  const timespec now = CurrentRealTime();
  tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) {
    *out = SYSTEMTIME{};
    return;
  }
  out->wYear = static_cast<uint16_t>(local.tm_year + 1900);
  out->wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  out->wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  out->wDay = static_cast<uint16_t>(local.tm_mday);
  out->wHour = static_cast<uint16_t>(local.tm_hour);
  out->wMinute = static_cast<uint16_t>(local.tm_min);
  out->wSecond = static_cast<uint16_t>(local.tm_sec);
  // Division truncates, so a tv_nsec of 999999999 gives 999 and the value never reaches 1000.
  out->wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}
