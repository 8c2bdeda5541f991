/*
 * Drives CUserManagerModel the way its dialog would: each case stores users through the
 * OptionsTest helpers, opens the page over a fresh CLockedUserTable and a CFakeUserList, sets the
 * page's fields or selection, and then calls one of its handlers. Afterwards it checks four
 * things: the fake list, the users stored in the options, the messages shown, and what the table
 * accepts as a login. Users must be stored before Open, since OnInitDialog lists what the options
 * hold at that moment.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options/UserManagerModel.h"
#include "app/options/tests/FakeUserList.h"
#include "app/options/tests/OptionsTestSupport.h"
#include "platform/protect/PasswordProtect.h"
#include "tests/support/PrintCString.h"
#include "transfer/users/UserTable.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace zelvano::testing {
namespace {

// "name/password/browse download recurse upload disable" of every user of the options.
std::vector<std::string> StoredUsers() {
  // Each entry is written as name/password/flags, with the five flags as digits in the order
  // browse, download, recurse, upload, disable; for example, "guest/pw/10100" has browse and
  // recurse set.
  std::vector<std::string> users;
  for (int i = 0; i < GetUserCount(); ++i) {
    UserEntry u;
    // A failed read marks the case as failed but still records the entry, so the list comparison
    // that follows shows what was read.
    EXPECT_TRUE(GetUser(i, u.name, u.password, u.browse, u.download, u.recurse, u.upload, u.disable));
    users.push_back(u.name.ToUtf8() + "/" + u.password.ToUtf8() + "/" + std::to_string(u.browse) +
                    std::to_string(u.download) + std::to_string(u.recurse) + std::to_string(u.upload) +
                    std::to_string(u.disable));
  }
  return users;
}

class UserManagerTest : public OptionsTest {
 protected:
  // The page over the users of the options, shown.
  void Open() {
    // Open can run more than once in a case, so it builds a new table and page each time and
    // nothing from an earlier page carries over.
    users_ = std::make_unique<CLockedUserTable>();
    // The list is reset in place, so its address stays the same; the new page built on the next
    // line takes a reference to it.
    list_ = CFakeUserList();
    page_ = std::make_unique<CUserManagerModel>(*users_, list_);
    page_->OnInitDialog();
  }
  // Like a click: the fake's selection changes first, then the page is notified, which loads that
  // entry into the fields.
  void Select(int index) {
    list_.SetCurSel(index);
    page_->OnSelChangeUser();
  }
  // Fill only sets the fields; nothing reaches the list or the options until a handler runs.
  void Fill(const char16_t* name, const char16_t* password, int browse, int download, int recurse, int upload,
            int disabled) {
    page_->m_name = name;
    page_->m_password = password;
    page_->m_browse = browse;
    page_->m_download = download;
    page_->m_recurse = recurse;
    page_->m_upload = upload;
    page_->m_disabled = disabled;
  }
  // The cases use only 0 and 1 for the flags, so a zero sum means every flag is clear.
  bool FieldsClear() const {
    return page_->m_name.IsEmpty() && page_->m_password.IsEmpty() &&
           page_->m_browse + page_->m_download + page_->m_recurse + page_->m_upload + page_->m_disabled == 0;
  }

  std::unique_ptr<CLockedUserTable> users_;
  CFakeUserList list_;
  std::unique_ptr<CUserManagerModel> page_;
};

// An empty password or an empty name adds nothing, and neither shows a message.
TEST_F(UserManagerTest, AddNeedsANameAndAPassword) {
  Open();
  Fill(u"guest", u"", 1, 0, 0, 0, 0);
  page_->OnAddUser();
  Fill(u"", u"pw", 1, 0, 0, 0, 0);
  page_->OnAddUser();
  EXPECT_TRUE(list_.names.empty());
  EXPECT_EQ(GetUserCount(), 0);
  EXPECT_TRUE(Messages().empty());

  // A full entry is listed, selected and stored, and the fields are cleared for the next one.
  Fill(u"guest", u"pw", 1, 0, 1, 0, 0);
  page_->OnAddUser();
  EXPECT_EQ(list_.names, std::vector<CString>{u"guest"});
  EXPECT_EQ(list_.selected, 0);
  EXPECT_TRUE(FieldsClear());
  EXPECT_EQ(StoredUsers(), std::vector<std::string>{"guest/pw/10100"});
  // The table that the service logs in against sees the new user at once, without a reload.
  EXPECT_TRUE(users_->CheckPassword(u"guest", u"pw"));
  EXPECT_EQ(users_->CanBrowse(u"guest"), 1);
}

// A name longer than its field, or one another user has (without regard to case), is refused with a
// message, on add and on save; the fields stay for a correction.
TEST_F(UserManagerTest, LongOrTakenNamesAreRefused) {
  AddUser(u"ann", u"one", 1, 0, 0, 0, 0);
  Open();
  Fill(u"abcdefghijklm", u"pw", 1, 0, 0, 0, 0);
  page_->OnAddUser();
  Fill(u"ANN", u"pw", 1, 0, 0, 0, 0);
  page_->OnAddUser();
  EXPECT_EQ(Messages(), (std::vector<CString>{u"用户名最多12个字符!", u"用户 ANN 已经存在!"}));
  EXPECT_EQ(page_->m_name, u"ANN");
  EXPECT_EQ(list_.names, std::vector<CString>{u"ann"});

  Fill(u"abcdefghijkl", u"pw", 1, 0, 0, 0, 0);  // twelve: accepted
  page_->OnAddUser();
  EXPECT_EQ(list_.names, (std::vector<CString>{u"ann", u"abcdefghijkl"}));
  // This renames the second entry to "Ann", which differs from "ann" only in case, so it is
  // refused as taken.
  Select(1);
  page_->m_name = u"Ann";
  page_->OnSaveUser();
  Select(0);
  // Saving the entry under its own name in another case adds no message; the stored name becomes
  // "Ann".
  page_->m_name = u"Ann";  // its own name in another case
  page_->OnSaveUser();
  EXPECT_EQ(Messages(), (std::vector<CString>{u"用户名最多12个字符!", u"用户 ANN 已经存在!", u"用户 Ann 已经存在!"}));
  EXPECT_EQ(StoredUsers(), (std::vector<std::string>{"Ann/one/10000", "abcdefghijkl/pw/10000"}));
}

TEST_F(UserManagerTest, SaveRewritesTheSelectedUser) {
  AddUser(u"ann", u"one", 1, 0, 0, 0, 0);
  AddUser(u"bob", u"two", 0, 0, 0, 0, 0);
  Open();
  EXPECT_EQ(list_.names, (std::vector<CString>{u"ann", u"bob"}));

  // With no selection, Save neither stores anything nor shows a message; only the empty-password
  // refusal below is counted.
  page_->OnSaveUser();  // nothing selected
  Select(1);
  EXPECT_EQ(page_->m_name, u"bob");
  EXPECT_EQ(page_->m_password, u"two");
  page_->m_password.Empty();
  page_->OnSaveUser();
  EXPECT_EQ(Messages(), std::vector<CString>{u"请输入用户口令!"});
  Fill(u"bob", u"three", 1, 1, 0, 1, 0);  // new rights, same name
  page_->OnSaveUser();
  EXPECT_EQ(list_.selected, 1);
  // The stored name takes the new case, but the list keeps its text.
  Fill(u"BOB", u"three", 1, 1, 0, 1, 0);  // only the case differs: the entry stays
  page_->OnSaveUser();
  EXPECT_EQ(list_.names, (std::vector<CString>{u"ann", u"bob"}));
  EXPECT_EQ(StoredUsers(), (std::vector<std::string>{"ann/one/10000", "BOB/three/11010"}));

  Select(0);
  Fill(u"anna", u"one", 1, 0, 0, 0, 1);
  page_->OnSaveUser();
  EXPECT_EQ(list_.names, (std::vector<CString>{u"anna", u"bob"}));
  EXPECT_EQ(list_.selected, -1);
  EXPECT_EQ(StoredUsers(), (std::vector<std::string>{"anna/one/10001", "BOB/three/11010"}));
  EXPECT_FALSE(users_->CheckPassword(u"anna", u"one"));  // disabled
}

TEST_F(UserManagerTest, DeleteRemovesTheAccountAtItsPosition) {
  AddUser(u"guest", u"first", 1, 0, 0, 0, 0);
  AddUser(u"guest", u"second", 1, 1, 0, 0, 0);
  AddUser(u"admin", u"third", 1, 1, 1, 1, 0);
  Open();
  // The two entries share the name guest, so only the position tells which one Delete removes.
  Select(1);
  page_->OnDeleteUser();
  EXPECT_EQ(StoredUsers(), (std::vector<std::string>{"guest/first/10000", "admin/third/11110"}));
  EXPECT_EQ(list_.names, (std::vector<CString>{u"guest", u"admin"}));
  // The selection moves to the entry above the removed one; removing the first entry leaves
  // nothing selected.
  EXPECT_EQ(list_.selected, 0);
  EXPECT_TRUE(FieldsClear());
  EXPECT_TRUE(users_->CheckPassword(u"guest", u"first"));

  page_->OnDeleteUser();  // the first entry: nothing selected after it
  EXPECT_EQ(list_.selected, -1);
  EXPECT_EQ(StoredUsers(), (std::vector<std::string>{"admin/third/11110"}));
  EXPECT_FALSE(users_->CheckPassword(u"guest", u"first"));
  page_->OnDeleteUser();  // nothing selected: nothing happens
  EXPECT_EQ(GetUserCount(), 1);
}

TEST_F(UserManagerTest, DiscoveryAccountFollowsItsUserThroughARemoval) {
  // Each case gives the default user's index, the index removed, and the expected index
  // afterwards. Removing an earlier user shifts the default down (2 after removing 0 gives 1; 5
  // after removing 1 gives 4). Removing the default itself clears it to -1. Removing a later user
  // leaves it unchanged (0 after removing 1 stays 0). No default (-1) stays -1.
  const struct {
    int stored;
    int removed;
    int after;
  } cases[] = {{2, 0, 1}, {2, 2, -1}, {0, 1, 0}, {1, 1, -1}, {-1, 0, -1}, {5, 1, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " after removing " + std::to_string(c.removed));
    while (GetUserCount() > 0) RemoveUserAt(0);
    // The options persist across the loop, so each round empties them before storing a, b and c
    // again.
    for (const char16_t* name : {u"a", u"b", u"c"}) AddUser(name, u"pw", 1, 0, 0, 0, 0);
    SetDefaultUser(c.stored);
    Open();
    Select(c.removed);
    page_->OnDeleteUser();
    EXPECT_EQ(GetDefaultUser(), c.after);
  }
}

TEST_F(UserManagerTest, UnreadablePasswordStaysLockedUntilANewOneIsSet) {
  AddUser(u"bob", u"secret", 1, 0, 0, 0, 0);
  ASSERT_TRUE(CAppConfigDocument::Instance().SaveXmlDocument(WinPath("appconfig.xml")));
  // Keys are now read from another directory, so the password saved under the old key can no
  // longer be read.
  SetPasswordKeyDirectoryForTesting(dir_.Join("other-keys"));  // the key is lost
  CAppConfigDocument& doc = CAppConfigDocument::Instance();
  // The in-memory document is emptied first, so the users afterwards are only those read back from
  // the file.
  doc.GetRoot().m_children.clear();
  doc.Load(WinPath("appconfig.xml"));
  ASSERT_TRUE(IsUserPasswordUnreadable(0));

  Open();
  Select(0);
  // An unreadable password shows as an empty field rather than as any stored text.
  EXPECT_EQ(page_->m_password, u"");
  page_->m_download = 1;
  page_->OnSaveUser();  // an empty password is never written back
  EXPECT_EQ(Messages(), std::vector<CString>{u"请输入用户口令!"});
  EXPECT_TRUE(IsUserPasswordUnreadable(0));
  // The refused save left the entry locked: the empty password does not log in.
  EXPECT_FALSE(users_->CheckPassword(u"bob", u""));

  page_->m_password = u"fresh";
  page_->OnSaveUser();
  EXPECT_FALSE(IsUserPasswordUnreadable(0));
  EXPECT_TRUE(users_->CheckPassword(u"bob", u"fresh"));
  // The flags include the download right that was set before the refused save.
  EXPECT_EQ(StoredUsers(), std::vector<std::string>{"bob/fresh/11000"});
}

}  // namespace
}  // namespace zelvano::testing
