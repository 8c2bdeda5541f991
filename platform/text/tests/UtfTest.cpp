/*
 * Checks the conversions between UTF-8, UTF-16 and UTF-16LE bytes. Malformed UTF-8 must turn into
 * U+FFFD and be reported invalid by IsValidUtf8, unpaired surrogates must become EF BF BD in
 * UTF-8, and the append functions must keep what the output held.
 */
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

TEST(UtfTest, InvalidUtf8BecomesReplacementCharacters) {
  // The cases show how replacements are counted: a truncated sequence with a valid start gives one
  // U+FFFD, while overlong, surrogate and above-U+10FFFF sequences give one for each byte.
  struct Case {
    std::string in;
    std::u16string out;
    bool valid;
  } cases[] = {
      {"abc", u"abc", true},
      {"\xC3\xA4", u"\u00E4", true},
      {"\xF0\x9F\x8E\xB5", u"\U0001F3B5", true},
      {"a\xFF"
       "b",
       u"a\uFFFDb", false},
      {"\xC0\xAF", u"\uFFFD\uFFFD", false},                      // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},            // encoded surrogate
      {"\xE4\xBA", u"\uFFFD", false},                            // truncated sequence
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << c.in;
  }
}

TEST(UtfTest, UnpairedSurrogatesBecomeReplacementCharacters) {
  // The literal is split so that the hex escape stops before 'b', which is itself a hex digit.
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800"
                        u"b"),
            "a\xEF\xBF\xBD"
            "b");
  // Built with a count and a character, so the string holds only the low surrogate.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F3B5"), "\xF0\x9F\x8E\xB5");
  // Appending keeps what is there; ASCII runs between other characters come through whole.
  std::string out = "x";
  AppendUtf16AsUtf8(u"ab\u00E4cd\U0001F3B5e\xDC00\xD800", out);
  EXPECT_EQ(out,
            "xab\xC3\xA4"
            "cd\xF0\x9F\x8E\xB5"
            "e\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UtfTest, Utf16LittleEndianBytes) {
  const std::vector<uint8_t> bytes = ToUtf16Le(u"A\u5171");
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x41, 0x00, 0x71, 0x51}));
  // The count is in UTF-16 code units: 2 for the 4 bytes.
  EXPECT_EQ(FromUtf16Le(bytes.data(), 2), u"A\u5171");
  std::vector<uint8_t> appended{0x7F};
  AppendUtf16Le(u"\U0001F3B5", appended);
  // U+1F3B5 minus 0x10000 is 0xF3B5, giving the pair D83C DFB5, each unit written low byte first
  // after the existing 0x7F.
  EXPECT_EQ(appended, (std::vector<uint8_t>{0x7F, 0x3C, 0xD8, 0xB5, 0xDF}));
}
