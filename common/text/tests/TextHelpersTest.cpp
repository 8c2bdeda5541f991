#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>

#include <climits>
#include <ctime>
#include <string>

#include "common/text/ErrorTexts.h"
#include "common/text/TextHelpers.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

using zelvano::testing::ScopedTimeZone;
constexpr const char* kCentralEurope = zelvano::testing::kCentralEuropeTimeZone;

TEST(TextHelpersTest, SizeTexts) {
  const struct {
    uint32_t bytes;
    const char16_t* text;
  } cases[] = {
      {0, u"0.00 BYTE"},        {1024, u"1024.00 BYTE"}, {1025, u"1.00 KB"},        {1536, u"1.50 KB"},
      {1048576, u"1024.00 KB"}, {1048577, u"1.00 MB"},   {4294967295u, u"4.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSizeText(c.bytes), CString(c.text)) << c.bytes;
}

TEST(TextHelpersTest, SizeTextKeepsThePointUnderACommaLocale) {
  locale_t comma = static_cast<locale_t>(nullptr);
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8", "de_DE"}) {
    comma = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
    if (comma == static_cast<locale_t>(nullptr)) continue;
    if (std::string(nl_langinfo_l(RADIXCHAR, comma)) == ",") break;
    freelocale(comma);
    comma = static_cast<locale_t>(nullptr);
  }
  if (comma == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no locale with a decimal comma is installed";
  const locale_t previous = uselocale(comma);
  const CString text = FormatSizeText(1536);
  uselocale(previous);
  freelocale(comma);
  EXPECT_EQ(text, CString(u"1.50 KB"));
}

TEST(TextHelpersTest, DurationTexts) {
  const struct {
    uint32_t ms;
    const char16_t* text;
  } cases[] = {
      {0, u"00:00:00"},       {999, u"00:00:00"},        {1000, u"00:00:01"},         {61000, u"00:01:01"},
      {3599999, u"00:59:59"}, {360000000, u"100:00:00"}, {UINT32_MAX, u"1193:02:47"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDurationText(c.ms), CString(c.text)) << c.ms;
}

TEST(TextHelpersTest, HexBytes) {
  EXPECT_EQ(FormatHexByte(0x00), CString(u"00"));
  EXPECT_EQ(FormatHexByte(0x0A), CString(u"0A"));
  EXPECT_EQ(FormatHexByte(0xAB), CString(u"AB"));
  EXPECT_EQ(FormatHexByte(0xFF), CString(u"FF"));
}

TEST(TextHelpersTest, TextToIntReadsALeadingNumberOrLeavesTheValue) {
  constexpr int kUnchanged = 4321;
  const struct {
    const char16_t* text;
    int expected;
  } cases[] = {
      {u" -12x", -12},
      {u"\t+7", 7},
      {u"42 43", 42},
      {u"-2147483648", INT_MIN},
      {u"2147483647", INT_MAX},
      {u"x", kUnchanged},
      {u"", kUnchanged},
      {u"-", kUnchanged},
      {u"- 5", kUnchanged},
      {u"99999999999", kUnchanged},
      {u"2147483648", kUnchanged},
      {u"-2147483649", kUnchanged},
  };
  for (const auto& c : cases) {
    int value = kUnchanged;
    TextToInt(CString(c.text), &value);
    EXPECT_EQ(value, c.expected) << CString(c.text).ToUtf8();
  }
}

TEST(TextHelpersTest, DateTexts) {
  ScopedTimeZone zone(kCentralEurope);
  const CTime time(2024, 3, 31, 14, 5, 9);  // the day summer time starts
  EXPECT_EQ(FormatDateTimeText(time), CString(u"2024-03-31 14:05:09"));
  EXPECT_EQ(FormatDateText(time), CString(u"2024-03-31"));
}

TEST(TextHelpersTest, DateTextRoundTripGivesLocalMidnight) {
  ScopedTimeZone zone(kCentralEurope);
  for (const CTime day : {CTime(2024, 3, 31, 14, 5, 9), CTime(2024, 10, 27, 23, 0, 0), CTime(2024, 2, 29, 1, 0, 0),
                          CTime(1970, 1, 1, 12, 0, 0)}) {
    CTime parsed(12345);
    ASSERT_TRUE(ParseDateText(FormatDateText(day), &parsed)) << FormatDateText(day).ToUtf8();
    EXPECT_EQ(parsed.GetYear(), day.GetYear());
    EXPECT_EQ(parsed.GetMonth(), day.GetMonth());
    EXPECT_EQ(parsed.GetDay(), day.GetDay());
    EXPECT_EQ(parsed.GetHour(), 0);
    EXPECT_EQ(parsed.GetMinute(), 0);
    EXPECT_EQ(parsed.GetSecond(), 0);
  }
  CTime parsed;
  ASSERT_TRUE(ParseDateText(CString(u" 2024-1-5"), &parsed));
  EXPECT_EQ(parsed.GetTime(), 1704409200);  // 2024-01-04 23:00:00 UTC
}

TEST(TextHelpersTest, InvalidDateTextStoresNothing) {
  ScopedTimeZone zone(kCentralEurope);
  for (const char16_t* text :
       {u"", u"abc", u"2024", u"2024-05", u"2024/05/01", u"2024-13-01", u"2024-0-10", u"0-0-0", u"2023-02-29",
        u"2024-04-31", u"2024-01-32", u"1969-12-31", u"3001-01-01", u"2024--1-05", u"99999999999-01-01"}) {
    CTime out(777);
    EXPECT_FALSE(ParseDateText(CString(text), &out)) << CString(text).ToUtf8();
    EXPECT_EQ(out.GetTime(), 777) << CString(text).ToUtf8();
  }
}

TEST(TextHelpersTest, WideToNarrowGivesUtf8) {
  const std::u16string cjk = u"下载\\文件";
  EXPECT_EQ(WideToNarrow(cjk.data(), static_cast<int>(cjk.size())),
            "\xE4\xB8\x8B\xE8\xBD\xBD\\\xE6\x96\x87\xE4\xBB\xB6");
  const std::u16string pair = u"a\U0001F600b";  // one character, two UTF-16 units
  ASSERT_EQ(pair.size(), 4u);
  EXPECT_EQ(WideToNarrow(pair.data(), 4),
            "a\xF0\x9F\x98\x80"
            "b");
  // The length counts units; a zero unit ends the text.
  EXPECT_EQ(WideToNarrow(u"abc", 2), "ab");
  EXPECT_EQ(WideToNarrow(u"ab\0cd", 5), "ab");
  EXPECT_EQ(WideToNarrow(nullptr, 3), "");
  EXPECT_EQ(WideToNarrow(u"abc", 0), "");
}

TEST(ErrorTextsTest, CodesAndTexts) {
  EXPECT_EQ(ErrorText(ERR_SUCCESS), CString(u"操作成功"));
  EXPECT_EQ(ErrorText(ERR_USER_NOT_FOUND), CString(u"用户名不存在"));
  EXPECT_EQ(ErrorText(ERR_WRONG_PASSWORD), CString(u"口令错误"));
  EXPECT_EQ(ErrorText(ERR_FILE_ACCESS_DENIED), CString(u"文件禁止访问"));
  EXPECT_EQ(ErrorText(ERR_FILE_NOT_FOUND), CString(u"文件不存在"));
  EXPECT_EQ(ErrorText(ERR_OPEN_FILE_FAILED), CString(u"打开文件失败"));
  EXPECT_EQ(ErrorText(ERR_CREATE_DIR_FAILED), CString(u"创建目录失败"));
  EXPECT_EQ(ErrorText(-1), CString());
  EXPECT_EQ(ErrorText(7), CString());
}

}  // namespace
