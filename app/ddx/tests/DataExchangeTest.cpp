/*
 * Checks the parsing and formatting rules without any window. Table-driven cases cover each field
 * kind, and each failure prints the text that failed as UTF-8. The range message and the shown
 * texts are checked after that.
 */
#include "app/ddx/DataExchange.h"

#include <gtest/gtest.h>

#include "tests/support/PrintCString.h"

namespace {

// Spelled out rather than taken from kNotUnsignedText, so any change to the message text shows up
// as a failure.
const CString kNotUnsigned = u"“请填入一个正整数。”";
const CString kNotSigned = u"请键入一个整数。";

TEST(DataExchangeTest, UnsignedFieldTexts) {
  struct Case {
    const char16_t* text;
    uint32_t value;  // when message is empty
    CString message;
  };
  // Among the failures, "-0" fails because an unsigned field takes no minus at all. The
  // twenty-digit text stops at the limit instead of overflowing.
  const Case cases[] = {
      {u"8088", 8088, u""},
      {u" \t80\t ", 80, u""},
      {u"+7", 7, u""},
      {u"0", 0, u""},
      {u"4294967295", 4294967295u, u""},
      {u"4294967296", 0, kNotUnsigned},
      {u"99999999999999999999", 0, kNotUnsigned},
      {u"", 0, kNotUnsigned},
      {u"  ", 0, kNotUnsigned},
      {u"-1", 0, kNotUnsigned},
      {u"-0", 0, kNotUnsigned},
      {u"12a", 0, kNotUnsigned},
      {u"1 2", 0, kNotUnsigned},
      {u"abc", 0, kNotUnsigned},
      {u"+", 0, kNotUnsigned},
      {u"0x10", 0, kNotUnsigned},
      {u"\n5", 0, kNotUnsigned},
      {u"１２", 0, kNotUnsigned},  // full-width digits
  };
  for (const Case& c : cases) {
    const FieldValue<uint32_t> field = ReadUnsignedField(c.text);
    EXPECT_EQ(field.message, c.message) << CString(c.text).ToUtf8();
    EXPECT_EQ(field.value, c.value) << CString(c.text).ToUtf8();
  }
}

TEST(DataExchangeTest, SignedFieldTexts) {
  struct Case {
    const char16_t* text;
    int32_t value;
    CString message;
  };
  // The minimum is written as -2147483647 - 1 because the literal 2147483648 does not fit an int,
  // so -2147483648 would not have type int.
  const Case cases[] = {
      {u"5", 5, u""},
      {u" -3 ", -3, u""},
      {u"+0", 0, u""},
      {u"2147483647", 2147483647, u""},
      {u"-2147483648", -2147483647 - 1, u""},
      {u"2147483648", 0, kNotSigned},
      {u"-2147483649", 0, kNotSigned},
      {u"x", 0, kNotSigned},
      {u"", 0, kNotSigned},
      {u"--1", 0, kNotSigned},
      {u"3.5", 0, kNotSigned},
  };
  for (const Case& c : cases) {
    const FieldValue<int32_t> field = ReadSignedField(c.text);
    EXPECT_EQ(field.message, c.message) << CString(c.text).ToUtf8();
    EXPECT_EQ(field.value, c.value) << CString(c.text).ToUtf8();
  }
}

TEST(DataExchangeTest, RangeIsCheckedOnlyForANumber) {
  const CString range = u"“请填入一个在1025和65000之间的整数。”";
  EXPECT_EQ(RangeText(1025, 65000), range);
  struct Case {
    const char16_t* text;
    CString message;
  };
  // "" and "-80" get the not-a-number message and not the range one, since the range is checked
  // only after a successful parse. 1025 and 65000 themselves pass, so both bounds are inclusive.
  const Case cases[] = {
      {u"80", range},    {u"1024", range},    {u"1025", u""},         {u"65000", u""},
      {u"65001", range}, {u"", kNotUnsigned}, {u"-80", kNotUnsigned},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadUnsignedField(c.text, 1025, 65000).message, c.message) << CString(c.text).ToUtf8();
  }
  EXPECT_EQ(ReadUnsignedField(u"65000", 1025, 65000).value, 65000u);

  // The low bound is printed with its minus: -6 lies below -5, so the message names -5 and 15.
  EXPECT_EQ(ReadSignedField(u"-6", -5, 15).message, CString(u"“请填入一个在-5和15之间的整数。”"));
  EXPECT_EQ(ReadSignedField(u"x", -5, 15).message, kNotSigned);
  EXPECT_EQ(ReadSignedField(u"15", -5, 15).value, 15);
}

TEST(DataExchangeTest, ShownTextsAndCheckStates) {
  EXPECT_EQ(UnsignedFieldText(4294967295u), CString(u"4294967295"));
  EXPECT_EQ(SignedFieldText(-12), CString(u"-12"));
  EXPECT_EQ(CheckStateForValue(0), 0);
  EXPECT_EQ(CheckStateForValue(1), 1);
  EXPECT_EQ(CheckStateForValue(2), 2);
  // 5 and -1 lie outside 0-2 and map to 0.
  EXPECT_EQ(CheckStateForValue(5), 0);
  EXPECT_EQ(CheckStateForValue(-1), 0);
}

}  // namespace
