#pragma once

#include <compare>
#include <ctime>

#include "platform/text/CString.h"
#include "platform/time/SystemTime.h"

// A point in time as seconds since 1970-01-01 UTC (64-bit). Field getters and Format work in local time.
class CTime {
 public:
  CTime() = default;
  CTime(time_t time) : time_(time) {}
  // Local time of the given fields; `dst` is the daylight-saving state as in tm_isdst (-1: let the
  // system decide). Fields out of range are normalised as mktime does; a time that cannot be
  // represented gives -1.
  CTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);
  // Local time of the fields of `st` (day of week and milliseconds are ignored).
  explicit CTime(const SYSTEMTIME& st, int dst = -1);

  static CTime GetCurrentTime();

  time_t GetTime() const { return time_; }

  // Local-time fields; 0 when the time cannot be broken down.
  int GetYear() const;
  int GetMonth() const;  // 1-12
  int GetDay() const;    // 1-31
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 = Sunday ... 7 = Saturday

  // strftime of the local time in the "C" locale, whatever locale the process has set.
  CString Format(const char16_t* format) const;

  // Local-time fields with milliseconds 0; false when the time cannot be broken down.
  bool GetAsSystemTime(SYSTEMTIME& out) const;

  friend auto operator<=>(const CTime&, const CTime&) = default;
  friend bool operator==(const CTime&, const CTime&) = default;

  // Differences and offsets in seconds.
  time_t operator-(const CTime& other) const { return time_ - other.time_; }
  CTime operator+(time_t seconds) const { return CTime(time_ + seconds); }
  CTime operator-(time_t seconds) const { return CTime(time_ - seconds); }
  CTime& operator+=(time_t seconds) {
    time_ += seconds;
    return *this;
  }
  CTime& operator-=(time_t seconds) {
    time_ -= seconds;
    return *this;
  }

 private:
  bool BreakDown(tm* out) const;

  time_t time_ = 0;
};
