/*
 * Tests CTime and GetLocalTime in the central European zone that ScopedTimeZone sets for each
 * test's scope, so local fields and daylight saving are fixed. The tests cover the getters and
 * Format, the daylight-saving choice of the field constructor, a SYSTEMTIME round trip, comparison
 * and arithmetic in seconds, agreement of GetLocalTime with CTime::GetCurrentTime across second
 * edges, and GetTickCount advancing across Sleep.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "platform/time/CTime.h"
#include "platform/time/SystemTime.h"
#include "platform/time/TickCount.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

using zelvano::testing::ScopedTimeZone;
constexpr const char* kCentralEurope = zelvano::testing::kCentralEuropeTimeZone;

TEST(CTimeTest, LocalFieldsAndFormatFollowTheTimeZone) {
  ScopedTimeZone zone(kCentralEurope);
  // 2024-06-30 22:30:05 UTC is 2024-07-01 00:30:05 summer time, a Monday.
  const CTime summer(1719786605);
  EXPECT_EQ(summer.GetYear(), 2024);
  EXPECT_EQ(summer.GetMonth(), 7);
  EXPECT_EQ(summer.GetDay(), 1);
  EXPECT_EQ(summer.GetHour(), 0);
  EXPECT_EQ(summer.GetMinute(), 30);
  EXPECT_EQ(summer.GetSecond(), 5);
  EXPECT_EQ(summer.GetDayOfWeek(), 2);  // 1 = Sunday
  EXPECT_EQ(summer.Format(u"%Y-%m-%d %H:%M:%S"), CString(u"2024-07-01 00:30:05"));
  EXPECT_EQ(summer.Format(u"%Y-%m-%d"), CString(u"2024-07-01"));
  // Characters outside ASCII pass through the conversion to UTF-8 and through strftime unchanged.
  EXPECT_EQ(summer.Format(u"时间 %H"), CString(u"时间 00"));
  // An empty format gives an empty string.
  EXPECT_EQ(summer.Format(u""), CString());
}

TEST(CTimeTest, FieldConstructorTakesLocalTimeWithSystemChosenDaylightSaving) {
  ScopedTimeZone zone(kCentralEurope);
  // 1719786605 − 1719784800 = 1805 s, which is the 00:30:05 of the summer case above.
  EXPECT_EQ(CTime(2024, 7, 1, 0, 0, 0).GetTime(), 1719784800);  // UTC+2
  // 1704067200, midnight of 2024-01-01 UTC, minus 3600 s.
  EXPECT_EQ(CTime(2024, 1, 1, 0, 0, 0).GetTime(), 1704063600);  // UTC+1
  // Passing dst 0 explicitly agrees with the system's choice in winter.
  EXPECT_EQ(CTime(2024, 1, 1, 0, 0, 0, 0).GetTime(), 1704063600);
}

TEST(CTimeTest, SystemTimeRoundTrip) {
  ScopedTimeZone zone(kCentralEurope);
  const CTime time(2024, 6, 30, 23, 59, 58);
  SYSTEMTIME st{};
  ASSERT_TRUE(time.GetAsSystemTime(st));
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 6);
  EXPECT_EQ(st.wDayOfWeek, 0);  // Sunday
  EXPECT_EQ(st.wDay, 30);
  EXPECT_EQ(st.wHour, 23);
  EXPECT_EQ(st.wMinute, 59);
  EXPECT_EQ(st.wSecond, 58);
  EXPECT_EQ(st.wMilliseconds, 0);
  // Converting back ignores wDayOfWeek and wMilliseconds, so the same second must come out.
  EXPECT_EQ(CTime(st), time);
}

TEST(CTimeTest, ComparisonAndSecondArithmetic) {
  const CTime a(1000);
  const CTime b = a + 3600;
  EXPECT_LT(a, b);
  EXPECT_EQ(b - a, 3600);
  EXPECT_EQ(b - 3600, a);
  CTime c = a;
  c += 10;
  c -= 4;
  EXPECT_EQ(c.GetTime(), 1006);
}

TEST(LocalTimeTest, GetLocalTimeAgreesWithTheCurrentTime) {
  ScopedTimeZone zone(kCentralEurope);
  // Read across at least two edges of a second, where two clocks that differ by a little disagree.
  const time_t start = CTime::GetCurrentTime().GetTime();
  // The loop runs until two full seconds have passed since start, so the reads cross at least two
  // second edges.
  for (time_t after = start; after < start + 2;) {
    const time_t before = CTime::GetCurrentTime().GetTime();
    SYSTEMTIME st{};
    GetLocalTime(&st);
    after = CTime::GetCurrentTime().GetTime();
    const time_t read = CTime(st).GetTime();
    // The seconds of GetLocalTime must lie between the readings taken just before and just after
    // it; a coarser clock could fall behind `before`.
    ASSERT_GE(read, before);
    ASSERT_LE(read, after);
    ASSERT_LT(st.wMilliseconds, 1000);
    // GetDayOfWeek counts from 1 and wDayOfWeek from 0.
    ASSERT_EQ(st.wDayOfWeek, CTime(read).GetDayOfWeek() - 1);
  }
}

TEST(TickCountTest, AdvancesAcrossASleep) {
  const uint32_t start = GetTickCount();
  Sleep(20);
  // The subtraction is done in uint32_t, so it stays right even if the tick wraps during the
  // sleep.
  const uint32_t elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 20u);
  // A loose upper bound that only catches a clock that jumped or a sleep that hung.
  EXPECT_LT(elapsed, 5000u);
}

}  // namespace
