/*
 * Pins down the start-up update rule and the version comparison. IsUpdateCheckDue and
 * RunUpdateCheckWhenDue run under a fixed Central European time zone, so the hour counts from
 * local midnight and across summer time do not depend on the host. IsNewerVersion is tested as a
 * text comparison with letters folded to lower case.
 */
#include "app/update/UpdateRule.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/update/ProgramVersion.h"
#include "tests/support/PrintCString.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

using zelvano::testing::kCentralEuropeTimeZone;
using zelvano::testing::ScopedTimeZone;

TEST(UpdateRuleTest, CheckRunsAfterMoreThan240WholeHours) {
  // Whole hours from local midnight depend on the zone; this fixes the zone for every case below.
  ScopedTimeZone zone(kCentralEuropeTimeZone);
  struct Case {
    const char16_t* stored;
    CTime now;
    bool due;
  };
  const Case cases[] = {
      {u"2010-01-01", CTime(2010, 1, 11, 0, 59, 59), false},  // 240 whole hours
      {u"2010-01-01", CTime(2010, 1, 11, 1, 0, 0), true},     // 241
      {u"2010-01-01", CTime(2010, 1, 1, 0, 0, 0), false},
      {u"", CTime(2010, 1, 1, 12, 0, 0), true},
      {u"kaputt", CTime(2010, 1, 1, 12, 0, 0), true},
      {u"2010-02-30", CTime(2010, 3, 1, 12, 0, 0), true},
      // A date in the future waits until 240 hours after it.
      {u"2010-02-01", CTime(2010, 1, 1, 0, 0, 0), false},
      {u"2010-02-01", CTime(2010, 2, 11, 0, 59, 0), false},
      {u"2010-02-01", CTime(2010, 2, 11, 1, 0, 0), true},
      // Hours are counted from local midnight across the change to summer time (one hour less).
      {u"2010-03-27", CTime(2010, 4, 6, 0, 59, 0), false},
      {u"2010-03-27", CTime(2010, 4, 6, 1, 0, 0), false},
      {u"2010-03-27", CTime(2010, 4, 6, 2, 0, 0), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUpdateCheckDue(c.stored, c.now), c.due)
        << CString(c.stored).ToUtf8() << " at " << c.now.Format(u"%Y-%m-%d %H:%M:%S").ToUtf8();
  }
}

TEST(UpdateRuleTest, TodayIsStoredBeforeTheCheckRuns) {
  ScopedTimeZone zone(kCentralEuropeTimeZone);
  struct Case {
    const char16_t* stored;
    CTime now;
    int check_result;
    std::vector<std::string> steps;
    int result;
  };
  const Case cases[] = {
      {u"2010-01-01", CTime(2010, 1, 11, 1, 0, 0), 0, {"store 2010-01-11", "check"}, 0},
      {u"", CTime(2010, 1, 11, 23, 59, 0), 1, {"store 2010-01-11", "check"}, 1},
      {u"2010-01-01", CTime(2010, 1, 11, 0, 59, 0), 1, {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> steps;
    const int result = RunUpdateCheckWhenDue(
        c.stored, c.now, [&](const CString& today) { steps.push_back("store " + today.ToUtf8()); },
        [&] {
          steps.push_back("check");
          return c.check_result;
        });
    EXPECT_EQ(steps, c.steps) << CString(c.stored).ToUtf8();
    EXPECT_EQ(result, c.result) << CString(c.stored).ToUtf8();
  }
}

TEST(UpdateRuleTest, VersionsCompareAsTextWithLettersFoldedToLowerCase) {
  struct Case {
    const char16_t* offered;
    bool newer;
  };
  const Case cases[] = {
      {u"1.0.0.51", true}, {u"1.0.0.50", false}, {u"1.0.0.6", true},    {u"1.0.0.100", false}, {u"1.0.0.5", false},
      {u"1.0.1", true},    {u"", false},         {u"1.0.0.50.1", true}, {u"2", true},          {u"1.0.0.5a", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNewerVersion(c.offered, kProgramVersion), c.newer) << CString(c.offered).ToUtf8();
  }
  // Folding to lower case puts letters above '_'; folding to upper case would put them below.
  EXPECT_TRUE(IsNewerVersion(u"1.0.0.5A", u"1.0.0.5_"));
  EXPECT_FALSE(IsNewerVersion(u"1.0.0.5_", u"1.0.0.5A"));
  // Strings that differ only in letter case are equal after folding, so neither is newer.
  EXPECT_FALSE(IsNewerVersion(u"1.0.0.5A", u"1.0.0.5a"));
}

}  // namespace
