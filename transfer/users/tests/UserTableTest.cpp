#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/protect/PasswordProtect.h"
#include "transfer/users/UserTable.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

// The users of the options document of this process, replaced by each test.
class UserTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CAppConfigDocument::Instance().BuildDefaults(); }

  void SetUp() override {
    while (GetUserCount() > 0) ASSERT_TRUE(RemoveUserAt(0));
  }

  static void Seed(const std::vector<UserEntry>& users) {
    for (const UserEntry& u : users) {
      AddUser(u.name, u.password, u.browse, u.download, u.recurse, u.upload, u.disable);
    }
  }

  // "name/password/browse download recurse upload disable" of every user.
  static std::string Describe(const UserEntry& u) {
    return u.name.ToUtf8() + "/" + u.password.ToUtf8() + "/" + std::to_string(u.browse) + std::to_string(u.download) +
           std::to_string(u.recurse) + std::to_string(u.upload) + std::to_string(u.disable);
  }
  static std::vector<std::string> DocumentUsers() {
    std::vector<std::string> users;
    for (int i = 0; i < GetUserCount(); ++i) {
      UserEntry u;
      EXPECT_TRUE(GetUser(i, u.name, u.password, u.browse, u.download, u.recurse, u.upload, u.disable));
      users.push_back(Describe(u));
    }
    return users;
  }
  static std::vector<std::string> TableUsers(const CUserTable& table) {
    std::vector<std::string> users;
    for (int i = 0; i < table.GetCount(); ++i) users.push_back(Describe(*table.GetAt(i)));
    return users;
  }
};

TEST_F(UserTableTest, LoginsAndRightsFollowTheFirstUserOfAName) {
  Seed({
      {u"ADMIN", u"Secret", 1, 1, 1, 1, 0},
      {u"guest", u"", 1, 0, 0, 0, 0},
      {u"admin", u"other", 0, 0, 0, 0, 0},  // shadowed by the first ADMIN
      {u"Off", u"pw", 1, 1, 1, 1, 1},       // disabled, every right set
      {u"\u00C9mile", u"pw", 1, 1, 1, 1, 0},
  });
  const CUserTable table;
  ASSERT_EQ(5, table.GetCount());
  EXPECT_EQ(nullptr, table.GetAt(5));
  EXPECT_EQ(nullptr, table.GetAt(-1));
  EXPECT_EQ(0, table.FindByName(u"admin"));
  EXPECT_EQ(-1, table.FindByName(u"nobody"));

  struct Login {
    const char16_t* name;
    const char16_t* password;
    bool accepted;
  };
  const Login logins[] = {
      {u"admin", u"sECRET", true},  // name and password ignore ASCII case
      {u"admin", u"other", false},  // only the first ADMIN is ever found
      {u"guest", u"", true},        {u"guest", u"x", false}, {u"off", u"pw", false},         // disabled
      {u"nobody", u"", false},      {u"", u"", false},       {u"\u00E9mile", u"pw", false},  // only ASCII letters fold
      {u"\u00C9MILE", u"PW", true},
  };
  for (const Login& l : logins) {
    SCOPED_TRACE(CString(l.name).ToUtf8() + " / " + CString(l.password).ToUtf8());
    EXPECT_EQ(l.accepted, table.CheckPassword(l.name, l.password));
  }

  EXPECT_EQ(1, table.CanBrowse(u"OFF"));  // rights ignore the disable flag
  EXPECT_EQ(1, table.CanUpload(u"off"));
  EXPECT_EQ(1, table.CanDownload(u"Admin"));
  EXPECT_EQ(1, table.CanRecurse(u"admin"));
  EXPECT_EQ(0, table.CanDownload(u"guest"));
  EXPECT_EQ(0, table.CanRecurse(u"guest"));
  EXPECT_EQ(0, table.CanBrowse(u"nobody"));
}

TEST_F(UserTableTest, EmptyUserListRefusesEveryLogin) {
  const CUserTable table;
  EXPECT_EQ(0, table.GetCount());
  EXPECT_FALSE(table.CheckPassword(u"", u""));
  EXPECT_FALSE(table.CheckPassword(u"admin", u"admin"));
}

// A stored password that cannot be opened (its key is lost) is no empty password: the account refuses
// every login until a password is set again; writing its empty text back with other rights sets none.
TEST_F(UserTableTest, UnreadablePasswordRefusesEveryLogin) {
  Seed({{u"bob", u"", 1, 1, 0, 0, 0}, {u"guest", u"", 1, 0, 0, 0, 0}});
  CXmlConfigNode* users = CAppConfigDocument::Instance().FindSection(AppConfigSection::User);
  CXmlSecretAttr* pwd = users->m_children.at(0)->GetPayloadBase().FindAttr<CXmlSecretAttr>(u"pwd");
  pwd->ReadStoredText(UnreadablePasswordText());

  CUserTable table;
  EXPECT_TRUE(table.GetAt(0)->password_unreadable);
  EXPECT_FALSE(table.CheckPassword(u"bob", u""));
  EXPECT_TRUE(table.CheckPassword(u"guest", u"")) << "an empty password of its own";
  table.Update(0, u"bob", u"", 1, 1, 1, 0, 0);
  EXPECT_FALSE(table.CheckPassword(u"bob", u""));
  EXPECT_FALSE(CUserTable().CheckPassword(u"bob", u""));

  table.Update(0, u"bob", u"new", 1, 1, 1, 0, 0);
  EXPECT_TRUE(table.CheckPassword(u"bob", u"new"));
  EXPECT_FALSE(table.CheckPassword(u"bob", u""));
  EXPECT_TRUE(CUserTable().CheckPassword(u"bob", u"new"));
}

TEST_F(UserTableTest, ChangesKeepTheDocumentInStep) {
  Seed({{u"a", u"1", 1, 0, 0, 0, 0}, {u"dup", u"x", 1, 0, 0, 0, 0}, {u"DUP", u"y", 0, 1, 0, 0, 0}});
  CUserTable table;

  EXPECT_NE(0, table.Add(u"new", u"pw", 1, 1, 0, 1, 0));
  table.Update(0, u"A2", u"22", 0, 1, 1, 0, 1);
  table.Update(4, u"ghost", u"", 1, 1, 1, 1, 0);  // out of range: nothing
  table.Update(-1, u"ghost", u"", 1, 1, 1, 1, 0);
  EXPECT_EQ(0, table.Remove(u"nobody"));
  EXPECT_EQ(0, table.RemoveAt(4));

  const std::vector<std::string> expected = {"A2/22/01101", "dup/x/10000", "DUP/y/01000", "new/pw/11010"};
  EXPECT_EQ(expected, TableUsers(table));
  EXPECT_EQ(expected, DocumentUsers());

  // By name the first "dup" goes; by position the chosen one goes even when an earlier one shares its name.
  Seed({{u"dup", u"z", 0, 0, 0, 0, 1}});
  CUserTable reloaded;
  EXPECT_EQ(1, reloaded.Remove(u"Dup"));
  EXPECT_EQ(1, reloaded.RemoveAt(3));
  const std::vector<std::string> after = {"A2/22/01101", "DUP/y/01000", "new/pw/11010"};
  EXPECT_EQ(after, TableUsers(reloaded));
  EXPECT_EQ(after, DocumentUsers());
  EXPECT_EQ(after, TableUsers(CUserTable()));
}

}  // namespace
