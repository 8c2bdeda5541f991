/*
 * Tests password protection against a fresh key directory per test: round trips of varied text,
 * file modes and a simulated restart, values without the prefix, damaged values, missing or
 * foreign keys, and a damaged key file that must survive untouched.
 */
#include "platform/protect/PasswordProtect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TempDir.h"

using zelvano::testing::ReadHostFile;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

namespace {

class PasswordProtectTest : public ::testing::Test {
 protected:
  // Each test starts with no cached key and a key directory that does not yet exist; the first
  // ProtectPassword creates it.
  void SetUp() override { SetPasswordKeyDirectoryForTesting(keyDir()); }
  std::string keyDir() const { return dir_.Join("keys"); }

  TempDir dir_;
};

TEST_F(PasswordProtectTest, ProtectedValuesOpenToTheSameText) {
  for (const CString& clear : {CString(u""), CString(u"secret"), CString(u"共享的站点"),
                               CString(u"pa\"ss<&>\t\U0001F600"), CString(u"zvp1:")}) {
    const std::optional<CString> stored = ProtectPassword(clear);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->Left(5), u"zvp1:");
    // Only longer texts are searched for: a short one such as "zvp1:" appears in the prefix
    // itself, and any short text could occur in the base64 by chance.
    if (clear.GetLength() > 5) {
      EXPECT_EQ(stored->Find(clear.view()), -1);
    }
    // Preset so the test shows the output is overwritten.
    CString opened(u"previous");
    EXPECT_EQ(UnprotectPassword(*stored, opened), StoredPasswordForm::Protected);
    EXPECT_EQ(opened, clear);
  }
  // A fresh nonce every time.
  EXPECT_NE(ProtectPassword(u"same"), ProtectPassword(u"same"));
}

TEST_F(PasswordProtectTest, KeyFileIsPrivateAndSurvivesARestart) {
  const CString stored = *ProtectPassword(u"secret");
  struct stat st;
  ASSERT_EQ(stat(keyDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string keyFile = keyDir() + "/passwords.key";
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // 32 bytes is crypto_secretbox_KEYBYTES.
  EXPECT_EQ(st.st_size, 32);

  // A later run reads the same key from its file.
  SetPasswordKeyDirectoryForTesting(keyDir());
  CString opened;
  EXPECT_EQ(UnprotectPassword(stored, opened), StoredPasswordForm::Protected);
  EXPECT_EQ(opened, u"secret");
  EXPECT_EQ(ReadHostFile(keyFile).size(), 32u);
}

TEST_F(PasswordProtectTest, OtherValuesAreClearPasswords) {
  for (const CString& value : {CString(u""), CString(u"plain"), CString(u"ZVP1:c2hvcnQ="), CString(u" zvp1:")}) {
    CString clear(u"previous");
    EXPECT_EQ(UnprotectPassword(value, clear), StoredPasswordForm::Clear);
    EXPECT_EQ(clear, value);
  }
}

// A damaged protected value is no password at all, never its own text taken as one.
TEST_F(PasswordProtectTest, DamagedProtectedValuesAreUnreadable) {
  // A key exists first, so Unreadable below comes from the values themselves and not from a
  // missing key.
  ASSERT_TRUE(ProtectPassword(u"x").has_value());
  for (const CString& value :
       {CString(u"zvp1:"), CString(u"zvp1:not base64!"), CString(u"zvp1:c2hvcnQ="), UnreadablePasswordText()}) {
    CString clear(u"previous");
    EXPECT_EQ(UnprotectPassword(value, clear), StoredPasswordForm::Unreadable) << value.ToUtf8();
    EXPECT_EQ(clear, u"");
  }
}

TEST_F(PasswordProtectTest, ValueOfALostOrForeignKeyIsUnreadable) {
  const CString stored = *ProtectPassword(u"secret");

  // No key at all: nothing is created by reading.
  SetPasswordKeyDirectoryForTesting(dir_.Join("other"));
  CString clear(u"previous");
  EXPECT_EQ(UnprotectPassword(stored, clear), StoredPasswordForm::Unreadable);
  EXPECT_EQ(clear, u"");
  struct stat st;
  EXPECT_NE(stat(dir_.Join("other/passwords.key").c_str(), &st), 0);

  // Another key does not open it either.
  ASSERT_TRUE(ProtectPassword(u"x").has_value());
  // The new key in the other directory, made by the ProtectPassword above, fails authentication on
  // the old value.
  EXPECT_EQ(UnprotectPassword(stored, clear), StoredPasswordForm::Unreadable);

  // A tampered value does not open.
  SetPasswordKeyDirectoryForTesting(keyDir());
  CString tampered = stored;
  // Index 10 is the sixth base64 character, inside the nonce; changing it changes the nonce and
  // authentication fails.
  tampered.SetAt(10, tampered[10] == u'A' ? u'B' : u'A');
  EXPECT_EQ(UnprotectPassword(tampered, clear), StoredPasswordForm::Unreadable);
}

TEST_F(PasswordProtectTest, DamagedKeyFileIsNeverReplaced) {
  ASSERT_EQ(mkdir(keyDir().c_str(), 0700), 0);
  // Five bytes, not the key size, so ReadKeyFile reports Failed rather than Missing and no key is
  // created.
  WriteHostFile(keyDir() + "/passwords.key", "short");
  EXPECT_FALSE(ProtectPassword(u"secret").has_value());
  EXPECT_EQ(ReadHostFile(keyDir() + "/passwords.key"), "short");
}

}  // namespace
