/*
 * Checks the CString behaviour the rest of the program depends on: clamped cuts for out-of-range
 * counts, -1 from failed searches, case folding limited to ASCII letters, in-place edits with
 * their returned counts and lengths, construction from null or repeated units, and UTF-8
 * conversion that keeps characters beyond U+FFFF.
 */
#include "platform/text/CString.h"

#include <gtest/gtest.h>

TEST(CStringTest, CuttingClampsOutOfRangeCounts) {
  const CString s(u"c:\\dir\\a.txt");
  EXPECT_EQ(s.Left(2), u"c:");
  EXPECT_EQ(s.Left(-1), u"");
  EXPECT_EQ(s.Left(99), s);
  EXPECT_EQ(s.Right(5), u"a.txt");
  EXPECT_EQ(s.Right(99), s);
  EXPECT_EQ(s.Mid(3), u"dir\\a.txt");
  EXPECT_EQ(s.Mid(3, 3), u"dir");
  EXPECT_EQ(s.Mid(50, 3), u"");
  // The negative start clamps to 0, so this yields the first two units.
  EXPECT_EQ(s.Mid(-2, 2), u"c:");
}

TEST(CStringTest, SearchesGiveMinusOneWhenAbsent) {
  const CString s(u"a\\b\\c");
  EXPECT_EQ(s.Find(u'\\'), 1);
  EXPECT_EQ(s.Find(u'\\', 2), 3);
  EXPECT_EQ(s.Find(u'x'), -1);
  // A start past the length gives -1 rather than an exception.
  EXPECT_EQ(s.Find(u'a', 99), -1);
  EXPECT_EQ(s.ReverseFind(u'\\'), 3);
  EXPECT_EQ(CString(u"abc").ReverseFind(u'\\'), -1);
  EXPECT_EQ(s.Find(u"b\\c"), 2);
  EXPECT_EQ(s.FindOneOf(u"cb"), 2);
}

TEST(CStringTest, CaseFoldingTouchesOnlyAsciiLetters) {
  // U+00C4 and the full-width letters must survive case operations unchanged.
  CString s(u"AbZ\u00C4\uFF21");
  s.MakeLower();
  EXPECT_EQ(s, u"abz\u00C4\uFF21");
  s.MakeUpper();
  EXPECT_EQ(s, u"ABZ\u00C4\uFF21");
  EXPECT_EQ(CString(u"C:\\Music").CompareNoCase(u"c:\\music"), 0);
  // U+00C4 and U+00E4 stay different because folding covers only A-Z.
  EXPECT_NE(CString(u"\u00C4").CompareNoCase(u"\u00E4"), 0);
  // With an equal folded prefix the shorter text sorts first.
  EXPECT_LT(CString(u"a").CompareNoCase(u"AB"), 0);
  EXPECT_GT(CString(u"b").Compare(u"a"), 0);
}

TEST(CStringTest, EditingOperations) {
  CString s(u"  x y \r\n");
  EXPECT_EQ(s.Trim(), u"x y");
  CString t(u"\\\\a\\\\");
  EXPECT_EQ(CString(t).TrimRight(u'\\'), u"\\\\a");
  CString r(u"aXbXc");
  EXPECT_EQ(r.Replace(u"X", u"--"), 2);
  EXPECT_EQ(r, u"a--b--c");
  // The count is 4 because the previous Replace inserted two "--" pairs.
  EXPECT_EQ(r.Replace(u'-', u'+'), 4);
  EXPECT_EQ(r.Remove(u'+'), 4);
  EXPECT_EQ(r, u"abc");
  r.Insert(1, u"ZZ");
  EXPECT_EQ(r, u"aZZbc");
  r.Delete(1, 2);
  EXPECT_EQ(r, u"abc");
  r.Truncate(1);
  EXPECT_EQ(r, u"a");
}

TEST(CStringTest, NullAndRepeatConstruction) {
  EXPECT_TRUE(CString(static_cast<const char16_t*>(nullptr)).IsEmpty());
  EXPECT_EQ(CString(u'-', 3), u"---");
  EXPECT_EQ(CString(u"abcdef", 3), u"abc");
  // Exercises both the pointer-plus-CString and the CString-plus-unit forms of operator+ in one
  // chain.
  EXPECT_EQ(u"x" + CString(u"y") + u'z', u"xyz");
}

TEST(CStringTest, Utf8EdgesKeepEveryCharacter) {
  const CString s = CString::FromUtf8("\xE5\x85\xB1\xE4\xBA\xAB \xF0\x9F\x8E\xB5");  // 共享 + U+1F3B5
  EXPECT_EQ(s.GetLength(), 5);  // two CJK units, a space, a surrogate pair
  EXPECT_EQ(s, u"\u5171\u4EAB \U0001F3B5");
  EXPECT_EQ(s.ToUtf8(), "\xE5\x85\xB1\xE4\xBA\xAB \xF0\x9F\x8E\xB5");
}
