/*
 * Checks that FormatText renders printf-style conversions as printf would, including width,
 * precision, flags, %I64d, %% and a lone trailing %. It also checks that arguments of the wrong
 * type, or missing ones, give "(?)" or a converted value instead of crashing. CString::Format may
 * take the string itself as an argument, and %f must write a point while the thread uses a
 * decimal-comma locale.
 */
#include <locale.h>

#include <gtest/gtest.h>

#include "platform/text/CString.h"

namespace {

// Holds the expected text next to the produced one; every FormatText call runs when the array is
// built, before any check.
struct FormatCase {
  CString expected;
  CString actual;
};

}  // namespace

TEST(FormatTest, ConversionsMatchPrintf) {
  const CString name(u"\u5171\u4EAB");
  const FormatCase cases[] = {
      {u"42", FormatText(u"%d", 42)},
      {u"-7", FormatText(u"%i", -7)},
      {u"00:01:01", FormatText(u"%.2d:%.2d:%.2d", 0, 1, 1)},
      {u"100:00:00", FormatText(u"%.2d:%.2d:%.2d", 100u, 0u, 0u)},
      {u"1.00 KB", FormatText(u"%0.2f %s", 1.0, u"KB")},
      {u"0a", FormatText(u"%.2x", 10)},
      {u"FF", FormatText(u"%.2X", static_cast<unsigned char>(255))},
      {u"ffffffff", FormatText(u"%x", -1)},
      {u"4294967295", FormatText(u"%u", -1)},
      {u"18446744073709551615", FormatText(u"%llu", static_cast<unsigned long long>(-1))},
      {u"1234567890123", FormatText(u"%I64d", 1234567890123LL)},
      {u"\u7528\u6237 \u5171\u4EAB \u9A8C\u8BC1\u5931\u8D25",
       FormatText(u"\u7528\u6237 %s \u9A8C\u8BC1\u5931\u8D25", name)},
      {u"[  ab][ab  ][a]", FormatText(u"[%4s][%-4s][%.1s]", u"ab", u"ab", u"ab")},
      {u"[   7][7   ][0007]", FormatText(u"[%*d][%-4d][%04d]", 4, 7, 7, 7)},
      {u"x", FormatText(u"%c", u'x')},
      {u"100%", FormatText(u"%d%%", 100)},
      {u"trailing %", FormatText(u"trailing %")},
  };
  // The expected text is streamed as UTF-8 so a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.expected.ToUtf8();
}

TEST(FormatTest, WrongOrMissingArgumentsNeverCrash) {
  EXPECT_EQ(FormatText(u"%s", 5), u"(?)");
  EXPECT_EQ(FormatText(u"%d", u"text"), u"(?)");
  EXPECT_EQ(FormatText(u"%d and %s"), u"(?) and (?)");
  // Numbers of the wrong kind are converted: 2.9 for %d is cut to 2, and the int 3 for %0.1f
  // becomes 3.0.
  EXPECT_EQ(FormatText(u"%d", 2.9), u"2");
  EXPECT_EQ(FormatText(u"%0.1f", 3), u"3.0");
}

TEST(FormatTest, FormatMayReadItsOwnText) {
  CString s(u"ab-ab");
  // s is the target and both arguments, and the expected text shows both arguments read with their
  // value from before the write.
  s.Format(u"%s%s", s, s);
  EXPECT_EQ(s, u"ab-abab-ab");
}

TEST(FormatTest, DecimalPointIgnoresTheUsersLocale) {
  locale_t comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8", "de_DE", "fr_FR"}) {
    // The first locale name that newlocale accepts is used; when none is installed the test is
    // skipped.
    comma = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (comma) break;
  }
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
  // uselocale changes only this thread's locale, and the old one is put back before freelocale,
  // since freeing a locale still in use by a thread is undefined.
  const locale_t previous = uselocale(comma);
  const CString text = FormatText(u"%0.2f", 1.5);
  uselocale(previous);
  freelocale(comma);
  EXPECT_EQ(text, u"1.50");
}
