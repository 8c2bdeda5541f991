/*
 * Checks CProfileStore against a real file in a temporary directory. A store made on a path whose
 * folders do not exist yet writes each entry to disk at once, and a second store made on the same
 * path reads back both what the first one wrote and a line appended to the file by hand.
 */
#include "app/main/ProfileStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/PrintCString.h"
#include "tests/support/TempDir.h"

namespace {

using zelvano::testing::ReadHostFile;
using zelvano::testing::TempDir;

TEST(ProfileStoreTest, WritesThroughIntoANewFolderAndReadsBack) {
  TempDir dir;
  const std::string path = dir.Join("Tessary/Zelvano/profile.ini");
  {
    CProfileStore profile(path);
    // A missing entry reads as an empty string, or as the default when one is passed.
    EXPECT_EQ(profile.GetProfileString(kUpdateSection, kUpdateUrlEntry), CString());
    EXPECT_EQ(profile.GetProfileString(kUpdateSection, kLastUpdateDateEntry, u"none"), CString(u"none"));
    ASSERT_TRUE(profile.WriteProfileString(kUpdateSection, kLastUpdateDateEntry, u"2010-01-11"));
    // Written at once, not when the store goes away.
    EXPECT_NE(ReadHostFile(path).find("LastUpdateDate=2010-01-11"), std::string::npos);
  }
  zelvano::testing::WriteHostFile(path, ReadHostFile(path) + "UpdateUrl=https://127.0.0.1:1/$HOME/u.xml\n");
  CProfileStore again(path);
  EXPECT_EQ(again.GetProfileString(kUpdateSection, kLastUpdateDateEntry), CString(u"2010-01-11"));
  EXPECT_EQ(again.GetProfileString(kUpdateSection, kUpdateUrlEntry), CString(u"https://127.0.0.1:1/$HOME/u.xml"));
}

}  // namespace
