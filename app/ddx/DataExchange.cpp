/*
 * Turns a numeric field's text into a number or a message, and a member back into its shown text.
 * ParseField does the scanning for both widths, and the Parse functions set its limits. The Read
 * functions turn a failed parse into the field's message and only then check the range, so a text
 * that is no number never gets the range message.
 */
#include "app/ddx/DataExchange.h"

#include <limits>
#include <string_view>

namespace {

bool IsBlank(char16_t ch) { return ch == u' ' || ch == u'\t'; }

// Blanks, an optional sign (when `allow_minus`, also '-'), digits, blanks, and nothing else. The
// magnitude must not pass `limit`.
std::optional<long long> ParseField(const CString& text, bool allow_minus, long long positive_limit,
                                    long long negative_limit) {
  // Scans the text's UTF-16 units by index, and only ASCII '0' to '9' count as digits, so
  // full-width digits or a leading newline fail.
  const std::u16string_view s = text.view();
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  // Without allow_minus a '-' is not consumed, so "-0" reaches the digit loop at '-', reads no
  // digit and fails.
  if (i < s.size() && (s[i] == u'+' || (allow_minus && s[i] == u'-'))) {
    negative = s[i] == u'-';
    ++i;
  }
  // A negative number may go one further than a positive one: for int32 the limits are 2147483647
  // and 2147483648.
  const long long limit = negative ? negative_limit : positive_limit;
  const size_t digits_start = i;
  long long magnitude = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    magnitude = magnitude * 10 + (s[i] - u'0');
    // Checked after every digit, so magnitude never exceeds limit before the next multiply and
    // cannot overflow long long however long the text is. For example, "2147483648" fails at its
    // last digit for a signed field.
    if (magnitude > limit) return std::nullopt;
  }
  // A sign alone, or blanks alone, give no digits and fail.
  if (i == digits_start) return std::nullopt;
  while (i < s.size() && IsBlank(s[i])) ++i;
  // Any character left after the trailing blanks fails, such as the '2' of "1 2" or the '.' of
  // "3.5".
  if (i != s.size()) return std::nullopt;
  return negative ? -magnitude : magnitude;
}

}  // namespace

CString RangeText(long long low, long long high) {
  // The platform's text, with its placeholders %1 and %2 filled in as text.
  CString text(u"\u201C请填入一个在%1和%2之间的整数。\u201D");
  text.Replace(u"%1", FormatText(u"%lld", low).view());
  text.Replace(u"%2", FormatText(u"%lld", high).view());
  return text;
}

std::optional<uint32_t> ParseUnsignedText(const CString& text) {
  const auto value = ParseField(text, false, std::numeric_limits<uint32_t>::max(), 0);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<int32_t> ParseSignedText(const CString& text) {
  const auto value = ParseField(text, true, std::numeric_limits<int32_t>::max(),
                                -static_cast<long long>(std::numeric_limits<int32_t>::min()));
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

FieldValue<uint32_t> ReadUnsignedField(const CString& text) {
  if (const auto value = ParseUnsignedText(text)) return {*value, CString()};
  return {0, kNotUnsignedText};
}

FieldValue<uint32_t> ReadUnsignedField(const CString& text, uint32_t low, uint32_t high) {
  FieldValue<uint32_t> field = ReadUnsignedField(text);
  if (field.ok() && (field.value < low || field.value > high)) return {0, RangeText(low, high)};
  return field;
}

FieldValue<int32_t> ReadSignedField(const CString& text) {
  if (const auto value = ParseSignedText(text)) return {*value, CString()};
  return {0, kNotSignedText};
}

FieldValue<int32_t> ReadSignedField(const CString& text, int32_t low, int32_t high) {
  FieldValue<int32_t> field = ReadSignedField(text);
  if (field.ok() && (field.value < low || field.value > high)) return {0, RangeText(low, high)};
  return field;
}

CString UnsignedFieldText(uint32_t value) { return FormatText(u"%u", value); }

CString SignedFieldText(int32_t value) { return FormatText(u"%d", value); }

int CheckStateForValue(int value) { return value >= 0 && value <= 2 ? value : 0; }
