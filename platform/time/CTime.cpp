/*
 * Implements CTime over a time_t. The field constructors go through mktime, and each getter breaks
 * the time down again with localtime_r, returning 0 when that fails. Format runs strftime_l in a
 * "C" locale made once, and GetAsSystemTime fills a SYSTEMTIME from the same breakdown.
 */
#include "platform/time/CTime.h"

#include <locale.h>
#include <string>

#include "platform/text/Utf.h"
#include "platform/time/RealTime.h"

namespace {

locale_t ClassicLocale() {
  // Made on first use and never freed, so every later Format uses the same locale object.
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return classic;
}

}  // namespace

CTime::CTime(int year, int month, int day, int hour, int minute, int second, int dst) {
  tm fields{};
  // For example, 2024-07 becomes tm_year 124 and tm_mon 6; mktime also normalises out-of-range
  // fields, so month 13 turns into January of the next year.
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = dst;
  time_ = mktime(&fields);
}

CTime::CTime(const SYSTEMTIME& st, int dst)
    : CTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, dst) {}

// Only the whole seconds of the reading are kept.
CTime CTime::GetCurrentTime() { return CTime(CurrentRealTime().tv_sec); }

// localtime_r writes into the caller's tm, not into a buffer that other threads share.
bool CTime::BreakDown(tm* out) const { return localtime_r(&time_, out) != nullptr; }

int CTime::GetYear() const {
  tm t{};
  return BreakDown(&t) ? t.tm_year + 1900 : 0;
}

int CTime::GetMonth() const {
  tm t{};
  return BreakDown(&t) ? t.tm_mon + 1 : 0;
}

int CTime::GetDay() const {
  tm t{};
  return BreakDown(&t) ? t.tm_mday : 0;
}

int CTime::GetHour() const {
  tm t{};
  return BreakDown(&t) ? t.tm_hour : 0;
}

int CTime::GetMinute() const {
  tm t{};
  return BreakDown(&t) ? t.tm_min : 0;
}

int CTime::GetSecond() const {
  tm t{};
  return BreakDown(&t) ? t.tm_sec : 0;
}

int CTime::GetDayOfWeek() const {
  tm t{};
  // tm_wday counts from 0 = Sunday, so this gives 1 to 7.
  return BreakDown(&t) ? t.tm_wday + 1 : 0;
}

CString CTime::Format(const char16_t* format) const {
  tm t{};
  // An empty format is turned away here, since its result of 0 from strftime could not be told
  // apart from a lack of room.
  if (format == nullptr || *format == 0 || !BreakDown(&t)) return CString();
  const std::string narrow_format = Utf16ToUtf8(format);
  // strftime gives 0 both for an empty result and for too little room: grow a few times, then give up.
  std::string out(64 + narrow_format.size() * 4, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const size_t n = strftime_l(out.data(), out.size(), narrow_format.c_str(), &t, ClassicLocale());
    if (n > 0) {
      out.resize(n);
      return CString::FromUtf8(out);
    }
    out.resize(out.size() * 4);
  }
  return CString();
}

bool CTime::GetAsSystemTime(SYSTEMTIME& out) const {
  tm t{};
  // Years outside 1 to 65535 would not fit the 16-bit wYear.
  if (!BreakDown(&t) || t.tm_year + 1900 < 1 || t.tm_year + 1900 > 0xFFFF) return false;
  out.wYear = static_cast<uint16_t>(t.tm_year + 1900);
  out.wMonth = static_cast<uint16_t>(t.tm_mon + 1);
  // Unlike GetDayOfWeek, this field counts from 0 = Sunday.
  out.wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
  out.wDay = static_cast<uint16_t>(t.tm_mday);
  out.wHour = static_cast<uint16_t>(t.tm_hour);
  out.wMinute = static_cast<uint16_t>(t.tm_min);
  out.wSecond = static_cast<uint16_t>(t.tm_sec);
  out.wMilliseconds = 0;
  return true;
}
