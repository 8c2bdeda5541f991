/*
 * Converts text between UTF-8, UTF-16 and UTF-16LE bytes. DecodeUtf8 reads one code point at a
 * time with strict checks and serves both Utf8ToUtf16, which splits code points above U+FFFF into
 * surrogate pairs, and IsValidUtf8, which stops at the first invalid sequence. The reverse
 * direction joins surrogate pairs, turns each unpaired surrogate into U+FFFD, and encodes through
 * AppendUtf8. The UTF-16LE helpers write and read each unit low byte first.
 */
#include "platform/text/Utf.h"

#include <algorithm>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Chooses one to four bytes by range: U+00C4 gives C3 84, since 0xC4 >> 6 is 3 and 0xC4 & 0x3F is
// 4.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one code point at `pos` and advances past it. An invalid sequence gives U+FFFD and advances
// past its longest invalid prefix (at least one byte), so each one becomes one replacement.
char32_t DecodeUtf8(std::string_view in, size_t& pos, bool& valid) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
  const unsigned char lead = byte(pos);
  valid = true;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int extra = 0;
  char32_t cp = 0;
  unsigned char second_low = 0x80, second_high = 0xBF;  // excludes overlongs, surrogates, > U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F;
    // The second byte range is narrowed per lead: E0 needs A0 to BF, ED needs 80 to 9F, F0 needs
    // 90 to BF, and F4 needs 80 to 8F.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    // Leads 80 to C1 and F5 to FF can never start a valid sequence and are replaced after
    // consuming one byte.
    ++pos;
    valid = false;
    return kReplacement;
  }
  size_t i = pos + 1;
  for (int k = 0; k < extra; ++k, ++i) {
    const unsigned char low = k == 0 ? second_low : 0x80;
    const unsigned char high = k == 0 ? second_high : 0xBF;
    if (i >= in.size() || byte(i) < low || byte(i) > high) {
      // pos stops at the offending byte so the next call decodes it afresh: E4 BA 41 gives one
      // U+FFFD and then 'A'.
      pos = i;
      valid = false;
      return kReplacement;
    }
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  pos = i;
  return cp;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // One UTF-16 unit per UTF-8 byte is the most the result can need.
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    bool valid;
    const char32_t cp = DecodeUtf8(utf8, pos, valid);
    if (cp >= 0x10000) {
      // U+1F3B5 minus 0x10000 is 0xF3B5; its top ten bits 0x3C give D83C and its low ten bits
      // 0x3B5 give DFB5.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  // Three bytes is the most one unit needs; a surrogate pair takes four bytes for two units.
  out.reserve(utf16.size() * 3);
  AppendUtf16AsUtf8(utf16, out);
  return out;
}

void AppendUtf16AsUtf8(std::u16string_view utf16, std::string& out) {
  for (size_t i = 0; i < utf16.size(); ++i) {
    // A run of ASCII units is copied in one step.
    size_t ascii = i;
    while (ascii < utf16.size() && utf16[ascii] < 0x80) ++ascii;
    if (ascii > i) {
      const size_t at = out.size();
      out.resize(at + (ascii - i));
      std::transform(utf16.begin() + i, utf16.begin() + ascii, out.begin() + at,
                     [](char16_t unit) { return static_cast<char>(unit); });
      i = ascii;
      // After an ASCII run i points at the next non-ASCII unit, which is handled below; the loop's
      // own ++i then steps past it.
      if (i == utf16.size()) break;
    }
    const char16_t unit = utf16[i];
    // Units are joined only when a high surrogate is directly followed by a low one; the ++i below
    // skips the low unit.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00);
      AppendUtf8(cp, out);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Each unpaired high or low surrogate becomes one U+FFFD on its own.
      AppendUtf8(kReplacement, out);
    } else {
      AppendUtf8(unit, out);
    }
  }
}

bool IsValidUtf8(std::string_view utf8) {
  size_t pos = 0;
  while (pos < utf8.size()) {
    bool valid;
    DecodeUtf8(utf8, pos, valid);
    // Stops at the first invalid sequence without scanning the rest.
    if (!valid) return false;
  }
  return true;
}

void AppendUtf16Le(std::u16string_view text, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  // Grows the vector once, then writes each unit low byte first through a raw pointer.
  out.resize(at + text.size() * 2);
  uint8_t* bytes = out.data() + at;
  for (char16_t unit : text) {
    *bytes++ = static_cast<uint8_t>(unit & 0xFF);
    *bytes++ = static_cast<uint8_t>(unit >> 8);
  }
}

std::vector<uint8_t> ToUtf16Le(std::u16string_view text) {
  std::vector<uint8_t> out;
  AppendUtf16Le(text, out);
  return out;
}

std::u16string FromUtf16Le(const uint8_t* bytes, size_t units) {
  std::u16string out(units, u'\0');
  for (size_t i = 0; i < units; ++i) {
    // Rebuilds each unit from its low byte and then its high byte.
    out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return out;
}
