/*
 * Converts between numbers, dates and their texts. It covers integers in decimal, bytes in
 * upper-case hex, sizes in binary units, durations as hours, minutes and seconds, dates in
 * year-month-day form, and UTF-16 buffers to UTF-8. TextToInt and ParseDateText share ScanInt,
 * which reads one integer in the manner of "%d" but refuses numbers that overflow an int.
 */
#include "common/text/TextHelpers.h"

#include <climits>
#include <iterator>
#include <optional>
#include <string_view>

#include "platform/text/Utf.h"

namespace {

bool IsScanSpace(char16_t ch) { return ch == u' ' || (ch >= u'\t' && ch <= u'\r'); }

// One "%d" conversion at `pos`: white space, an optional sign, at least one digit. Moves `pos` past
// the number. Nothing for a text without a number there or a number that does not fit an int.
std::optional<int> ScanInt(std::u16string_view text, size_t& pos) {
  size_t i = pos;
  while (i < text.size() && IsScanSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i] == u'-';
    ++i;
  }
  const size_t digits_start = i;
  long long magnitude = 0;
  // The negative limit is one larger, so -2147483648 fits while 2147483648 overflows.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  bool overflow = false;
  // Digits after an overflow are still passed over, but pos stays where it was because the result
  // is nothing.
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    if (!overflow) {
      magnitude = magnitude * 10 + (text[i] - u'0');
      if (magnitude > limit) overflow = true;
    }
    ++i;
  }
  if (i == digits_start || overflow) return std::nullopt;
  pos = i;
  return static_cast<int>(negative ? -magnitude : magnitude);
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12; ParseDateText checks that before calling. Year 2000 is a leap year
  // because it divides by 400; 2100 is not.
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

}  // namespace

CString IntToText(int value) { return FormatText(u"%d", value); }

bool TextToInt(const CString& text, int* value) {
  size_t pos = 0;
  // Text after the number is ignored: " -12abc" gives -12 and true.
  const std::optional<int> number = ScanInt(text.view(), pos);
  if (number) *value = *number;
  return number.has_value();
}

CString FormatHexByte(uint8_t value) {
  CString text = FormatText(u"%.2x", value);
  // Upper case, so 171 gives "AB" rather than "ab".
  text.MakeUpper();
  return text;
}

CString FormatSizeText(uint32_t bytes) {
  static constexpr const char16_t* kUnits[] = {u"BYTE", u"KB", u"MB", u"GB", u"TB"};
  double size = bytes;
  size_t unit = 0;
  // Divides by 1024 (0.0009765625) only while the size is above 1024. So 1024 gives "1024.00
  // BYTE", 1536 gives "1.50 KB", and the largest 32-bit value ends as "4.00 GB".
  while (size > 1024.0 && unit + 1 < std::size(kUnits)) {
    size *= 0.0009765625;
    ++unit;
  }
  return FormatText(u"%0.2f %s", size, kUnits[unit]);
}

CString FormatDurationText(uint32_t ms) {
  if (ms / 1000 == 0) return CString(u"00:00:00");
  // Hours are not taken modulo 24: 90061000 ms gives 25:01:01.
  return FormatText(u"%.2d:%.2d:%.2d", ms / 3600000u, (ms / 60000u) % 60u, (ms / 1000u) % 60u);
}

CString FormatDateTimeText(const CTime& time) { return time.Format(u"%Y-%m-%d %H:%M:%S"); }

CString FormatDateText(const CTime& time) { return time.Format(u"%Y-%m-%d"); }

bool ParseDateText(const CString& text, CTime* out) {
  const std::u16string_view view = text.view();
  size_t pos = 0;
  const std::optional<int> year = ScanInt(view, pos);
  if (!year || pos >= view.size() || view[pos++] != u'-') return false;
  const std::optional<int> month = ScanInt(view, pos);
  if (!month || pos >= view.size() || view[pos++] != u'-') return false;
  const std::optional<int> day = ScanInt(view, pos);
  if (!day) return false;
  // Checked after all three numbers are read; text after the day is not looked at.
  if (*year < 1970 || *year > 3000 || *month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month)) {
    return false;
  }
  *out = CTime(*year, *month, *day, 0, 0, 0, -1);
  return true;
}

std::string WideToNarrow(const char16_t* text, int length) {
  if (text == nullptr || length < 1) return std::string();
  std::u16string_view view(text, static_cast<size_t>(length));
  // Stops at the first zero unit within length, so a buffer padded with zeros converts only its
  // text.
  const size_t zero = view.find(u'\0');
  if (zero != std::u16string_view::npos) view = view.substr(0, zero);
  return Utf16ToUtf8(view);
}
