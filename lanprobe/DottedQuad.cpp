/*
 * Converts between UTF-16 text and a four-byte dotted quad: parsing splits on dots and reads each
 * part with a local clamping integer reader, and formatting joins the bytes in decimal.
 */
#include "lanprobe/DottedQuad.h"

#include <climits>
#include <string_view>

namespace {

bool IsSpace(char16_t ch) { return ch == u' ' || (ch >= u'\t' && ch <= u'\r'); }

int WideTextToInt(std::u16string_view text) {
  size_t at = 0;
  while (at < text.size() && IsSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
    negative = text[at] == u'-';
    ++at;
  }
  long long value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    value = value * 10 + (text[at] - u'0');
    // Capping at INT_MAX+1 stops long digit runs from overflowing and lets "-2147483648" reach
    // INT_MIN while positive values saturate at INT_MAX.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

DottedQuad ParseDottedQuad(const char16_t* text) {
  DottedQuad quad{};
  if (text == nullptr || *text == 0) return quad;
  std::u16string_view rest(text);
  for (size_t i = 0; i < quad.size(); ++i) {
    const size_t dot = rest.find(u'.');
    // The cast keeps the value modulo 256, so "300" gives 44 and "-1" gives 255.
    quad[i] = static_cast<uint8_t>(WideTextToInt(rest.substr(0, dot)));
    // With fewer than three dots the loop stops here and later bytes stay 0; text after a fourth
    // dot is ignored.
    if (dot == std::u16string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return quad;
}

std::u16string FormatDottedQuad(const DottedQuad& quad) {
  std::u16string text;
  for (size_t i = 0; i < quad.size(); ++i) {
    if (i != 0) text += u'.';
    for (char ch : std::to_string(quad[i])) text += static_cast<char16_t>(ch);
  }
  return text;
}
