/*
 * Tests the generic, server and link option page models through fake sheet pages whose fields are
 * plain maps. Single-field cases show a page, type one text and leave the page, checking the
 * result and the message. Whole-sheet runs show pages, edit their FakeFields, then confirm with Ok
 * or drop the sheet. They check what reaches the process options document. Only pages that were
 * shown store anything, a failing field keeps its page and blocks Ok, and dropping the sheet
 * stores nothing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/options/OptionPages.h"
#include "app/options/tests/FakeFieldExchange.h"
#include "app/options/tests/OptionsTestSupport.h"
#include "tests/support/PrintCString.h"
#include "transfer/users/UserTable.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace zelvano::testing {
namespace {

// The message expected when the text does not read as an unsigned number at all: empty, negative,
// with trailing letters, or above 4294967295.
const CString kNotANumber = u"\u201C请填入一个正整数。\u201D";
// Builds the expected out-of-range message from the bounds written as text. Range(u"5", u"15") is
// used for the update days.
CString Range(const char16_t* low, const char16_t* high) {
  return CString(u"\u201C请填入一个在") + low + u"和" + high + u"之间的整数。\u201D";
}

class OptionPagesTest : public OptionsTest {
 protected:
  CLockedUserTable users_;
};

// One field typed on a freshly shown page, then the page is left.
struct FieldCase {
  const char* page;
  int id;
  const char16_t* typed;
  CString message;  // empty: accepted
};

TEST_F(OptionPagesTest, NumericFieldsCheckTheirRanges) {
  using G = CGenericPageModel;
  using S = CServerPageModel;
  using L = CLinkPageModel;
  // Each range is probed on both edges, as with 4 and 16 failing while 5 and 15 pass for the
  // update days. Blanks around a number, as in " 5\t", are accepted. The transfer limit takes all
  // of 0..4294967295, and one past that counts as not a number.
  const FieldCase cases[] = {
      {"generic", G::IDC_UPDATE_DAYS, u"16", Range(u"5", u"15")},
      {"generic", G::IDC_UPDATE_DAYS, u"15", {}},
      {"generic", G::IDC_UPDATE_DAYS, u" 5\t", {}},
      {"generic", G::IDC_UPDATE_DAYS, u"4", Range(u"5", u"15")},
      {"generic", G::IDC_UPDATE_DAYS, u"", kNotANumber},
      {"generic", G::IDC_UPDATE_DAYS, u"abc", kNotANumber},
      {"generic", G::IDC_UPDATE_DAYS, u"-3", kNotANumber},
      {"generic", G::IDC_UPDATE_DAYS, u"12x", kNotANumber},
      {"server", S::IDC_SERVER_PORT, u"3999", Range(u"4000", u"9000")},
      {"server", S::IDC_SERVER_PORT, u"9000", {}},
      {"server", S::IDC_SERVER_PORT, u"9001", Range(u"4000", u"9000")},
      {"server", S::IDC_CONN_PER_SERVER, u"0", Range(u"1", u"10")},
      {"server", S::IDC_CONN_PER_SERVER, u"10", {}},
      {"server", S::IDC_MAX_SERVER_TASK, u"21", Range(u"1", u"20")},
      {"server", S::IDC_MAX_SERVER_TASK, u"20", {}},
      {"server", S::IDC_UDP_PORT, u"10000", Range(u"4000", u"9000")},
      {"link", L::IDC_LINK, u"1", Range(u"2", u"100")},
      {"link", L::IDC_DATA, u"101", Range(u"2", u"100")},
      {"link", L::IDC_RETRY, u"100", {}},
      {"link", L::IDC_THREAD_COUNT, u"11", Range(u"1", u"10")},
      {"link", L::IDC_MAX_MISSION, u"0", Range(u"1", u"10")},
      {"link", L::IDC_MAX_RETRY, u"100", Range(u"1", u"99")},
      {"link", L::IDC_MAX_RETRY, u"99", {}},
      {"link", L::IDC_TRANCE_LIMIT, u"4294967295", {}},
      {"link", L::IDC_TRANCE_LIMIT, u"4294967296", kNotANumber},
      {"link", L::IDC_TRANCE_LIMIT, u"0", {}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + std::to_string(c.id) + " '" + CString(c.typed).ToUtf8() + "'");
    std::unique_ptr<COptionPage> model;
    if (std::string(c.page) == "generic") model = std::make_unique<CGenericPageModel>();
    // The server model is the only one that needs the user table.
    if (std::string(c.page) == "server") model = std::make_unique<CServerPageModel>(users_);
    if (std::string(c.page) == "link") model = std::make_unique<CLinkPageModel>();
    CFakeSheetPage page(*model);
    // Showing the page first fills every field from the model, so only the typed field can fail
    // when the page is left.
    page.OnSetActive(true);
    page.fields.texts[c.id] = c.typed;
    // Leaving the page succeeds exactly when no message is expected.
    EXPECT_EQ(page.OnKillActive(), c.message.IsEmpty());
    EXPECT_EQ(page.fields.message, c.message);
    if (!c.message.IsEmpty()) {
      EXPECT_EQ(page.fields.failed_id, c.id);
    }
  }
}

// The service address must be one: empty or broken texts keep the page with a message.
TEST_F(OptionPagesTest, ServiceAddressIsRefusedWhenEmptyOrMalformed) {
  // Host names and dotted addresses pass. An empty text has its own message. A part over 255,
  // three parts, a blank, a leading hyphen or an empty part each get the message that quotes the
  // text.
  const struct {
    const char16_t* typed;
    CString message;  // empty: accepted
  } cases[] = {
      {u"192.168.1.5", {}},
      {u"localhost", {}},
      {u"host-1.example", {}},
      {u"", u"请输入服务的地址!"},
      {u"10.0.0.300", u"服务的地址 10.0.0.300 不正确,请输入一个IP地址!"},
      {u"10.0.0", u"服务的地址 10.0.0 不正确,请输入一个IP地址!"},
      {u"a b", u"服务的地址 a b 不正确,请输入一个IP地址!"},
      {u"-x.lan", u"服务的地址 -x.lan 不正确,请输入一个IP地址!"},
      {u"10..0.1", u"服务的地址 10..0.1 不正确,请输入一个IP地址!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.typed).ToUtf8());
    CServerPageModel model(users_);
    CFakeSheetPage page(model);
    page.OnSetActive(true);
    page.fields.texts[CServerPageModel::IDC_LISTEN_ADDRESS] = c.typed;
    EXPECT_EQ(page.OnKillActive(), c.message.IsEmpty());
    EXPECT_EQ(page.fields.message, c.message);
    if (!c.message.IsEmpty()) {
      EXPECT_EQ(page.fields.failed_id, CServerPageModel::IDC_LISTEN_ADDRESS);
    }
  }
}

// The nine pages of the sheet with fake fields, in tab order.
class SheetRun {
 public:
  explicit SheetRun(CLockedUserTable& users) : server_(users) {
    // This order fixes the indexes kGeneric 0, kUsers 1, kServer 2 and kLink 4. The user page, the
    // share page and the last four pages are plain COptionPage objects.
    for (COptionPage* model :
         {static_cast<COptionPage*>(&generic_), &users_page_, static_cast<COptionPage*>(&server_), &share_page_,
          static_cast<COptionPage*>(&link_), &empty_[0], &empty_[1], &empty_[2], &empty_[3]}) {
      pages_.push_back(std::make_unique<CFakeSheetPage>(*model));
    }
    std::vector<ISheetPage*> pages;
    for (auto& page : pages_) pages.push_back(page.get());
    run_ = std::make_unique<CPropertySheetRun>(pages);
    // Starting at 0 shows the generic page, so its fields are filled at construction. Other pages
    // get fields only when SelectPage reaches them.
    run_->Start(0);
  }

  CFakeSheetPage& Page(int index) { return *pages_[static_cast<size_t>(index)]; }
  FakeFields& Fields(int index) { return Page(index).fields; }
  CPropertySheetRun& Run() { return *run_; }
  CServerPageModel& Server() { return server_; }

 private:
  // The models are declared before pages_ and run_, so they are destroyed after the pages that
  // point to them.
  CGenericPageModel generic_;
  COptionPage users_page_;  // the user and share pages are tested with their own models
  CServerPageModel server_;
  COptionPage share_page_;
  CLinkPageModel link_;
  COptionPage empty_[4];
  std::vector<std::unique_ptr<CFakeSheetPage>> pages_;
  std::unique_ptr<CPropertySheetRun> run_;
};

constexpr int kGeneric = 0;
constexpr int kUsers = 1;
constexpr int kServer = 2;
constexpr int kLink = 4;

TEST_F(OptionPagesTest, OkStoresTheShownPagesAsTheGoldenFileHoldsThem) {
  AddShareDir(u"C:\\\\gone\\", u"C:\\\\gone\\");  // the share page is never shown: kept
  SheetRun sheet(users_);
  FakeFields& generic = sheet.Fields(kGeneric);
  EXPECT_EQ(generic.checks[CGenericPageModel::IDC_MINIMIZE], 1);
  EXPECT_EQ(generic.texts[CGenericPageModel::IDC_UPDATE_DAYS], u"5");
  generic.checks[CGenericPageModel::IDC_MINIMIZE] = 0;
  generic.checks[CGenericPageModel::IDC_ZIP_BUF] = 1;
  generic.checks[CGenericPageModel::IDC_NEED_LOGIN] = 0;
  generic.texts[CGenericPageModel::IDC_UPDATE_DAYS] = u"10";

  // Selecting another page first leaves the generic page, which checks its typed values.
  ASSERT_TRUE(sheet.Run().SelectPage(kServer));
  FakeFields& server = sheet.Fields(kServer);
  EXPECT_EQ(server.texts[CServerPageModel::IDC_SERVER_PORT], u"8088");
  EXPECT_EQ(server.texts[CServerPageModel::IDC_SITE_NAME], u"共享的站点");
  EXPECT_EQ(server.selections[CServerPageModel::IDC_DEFAULT_USER], -1);  // no users
  server.texts[CServerPageModel::IDC_SERVER_PORT] = u"8090";
  // The & and < pass through to the saved document, which must match the golden file byte for
  // byte.
  server.texts[CServerPageModel::IDC_SITE_NAME] = u"我的站点 & <家>";
  server.texts[CServerPageModel::IDC_LISTEN_ADDRESS] = u"127.0.0.1";

  ASSERT_TRUE(sheet.Run().SelectPage(kLink));
  FakeFields& link = sheet.Fields(kLink);
  EXPECT_EQ(link.selections[CLinkPageModel::IDC_THREAD_PRIORITY], 0);
  // The chosen entries are checked by text, so a change in the order of these lists fails here
  // before the golden file is compared.
  EXPECT_EQ(CLinkPageModel::ThreadPriorities()[3], u"空闲");
  link.selections[CLinkPageModel::IDC_THREAD_PRIORITY] = 3;
  EXPECT_EQ(CLinkPageModel::NetworkTypes()[8], u"LAN 10M");
  link.selections[CLinkPageModel::IDC_NETWORK_TYPE] = 8;
  link.texts[CLinkPageModel::IDC_LINK] = u"30";
  link.texts[CLinkPageModel::IDC_TRANCE_LIMIT] = u"4096";

  // The users page was never selected, so Ok must not have shown it.
  ASSERT_TRUE(sheet.Run().Ok());
  EXPECT_FALSE(sheet.Run().WasShown(kUsers));
  EXPECT_EQ(SavedOptions(), ReadHostFile(OPTIONS_GOLDEN_DIR "/appconfig-after-sheet.xml"));
}

TEST_F(OptionPagesTest, PagesNeverShownStoreNothingEvenWhenTheirValuesWouldFail) {
  SetUdpPort(10000);
  SetLink(0);
  SetMinimize(5);
  SheetRun sheet(users_);
  // The generic page is shown from the start, so the stored 5 appears unticked and Ok stores 0.
  // The UDP port and link values survive because their pages were never shown.
  EXPECT_EQ(sheet.Fields(kGeneric).checks[CGenericPageModel::IDC_MINIMIZE], 0);  // 5 shows unticked
  ASSERT_TRUE(sheet.Run().Ok());
  EXPECT_EQ(GetMinimize(), 0);
  EXPECT_EQ(GetUdpPort(), 10000);
  EXPECT_EQ(GetLink(), 0);
}

TEST_F(OptionPagesTest, UndeterminedCheckBoxKeepsItsValue) {
  SetZipBuf(2);
  SheetRun sheet(users_);
  // An undetermined state of 2 is shown as 2 and stored back unchanged.
  EXPECT_EQ(sheet.Fields(kGeneric).checks[CGenericPageModel::IDC_ZIP_BUF], 2);
  ASSERT_TRUE(sheet.Run().Ok());
  EXPECT_EQ(GetZipBuf(), 2);
}

TEST_F(OptionPagesTest, CancelStoresNothing) {
  const std::string before = SavedOptions();
  {
    SheetRun sheet(users_);
    sheet.Fields(kGeneric).checks[CGenericPageModel::IDC_NEED_LOGIN] = 0;
    ASSERT_TRUE(sheet.Run().SelectPage(kServer));
    sheet.Fields(kServer).texts[CServerPageModel::IDC_SERVER_PORT] = u"8500";
    ASSERT_TRUE(sheet.Run().SelectPage(kLink));
  }
  EXPECT_EQ(SavedOptions(), before);
}

TEST_F(OptionPagesTest, AFailingFieldKeepsItsPageAndTheSheetOpen) {
  SheetRun sheet(users_);
  sheet.Fields(kGeneric).texts[CGenericPageModel::IDC_UPDATE_DAYS] = u"16";
  EXPECT_FALSE(sheet.Run().SelectPage(kServer));
  EXPECT_EQ(sheet.Run().GetActiveIndex(), kGeneric);
  EXPECT_FALSE(sheet.Run().WasShown(kServer));
  EXPECT_EQ(sheet.Fields(kGeneric).message, Range(u"5", u"15"));
  EXPECT_FALSE(sheet.Run().Ok());
  // The refused Ok stored nothing, so the default of 5 is still there until the field is
  // corrected.
  EXPECT_EQ(GetUpdateSplitDate(), 5);
  sheet.Fields(kGeneric).texts[CGenericPageModel::IDC_UPDATE_DAYS] = u"15";
  ASSERT_TRUE(sheet.Run().Ok());
  EXPECT_EQ(GetUpdateSplitDate(), 15);
}

TEST_F(OptionPagesTest, StoredUdpPortOutOfRangeLocksTheServerPage) {
  SetUdpPort(10000);
  SheetRun sheet(users_);
  // The stored 10000 is loaded into the UDP field when the page is shown, so leaving it fails
  // without any typing.
  ASSERT_TRUE(sheet.Run().SelectPage(kServer));
  EXPECT_FALSE(sheet.Run().SelectPage(kGeneric));
  EXPECT_EQ(sheet.Fields(kServer).message, Range(u"4000", u"9000"));
  EXPECT_EQ(sheet.Fields(kServer).failed_id, CServerPageModel::IDC_UDP_PORT);
  EXPECT_FALSE(sheet.Run().Ok());
}

TEST_F(OptionPagesTest, DefaultUserListSelectsTheStoredIndexOrNothing) {
  const struct {
    int users;
    int stored;
    int shown;
  } cases[] = {{2, 1, 1}, {2, 3, -1}, {0, 0, -1}, {2, -1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.users) + " users, default " + std::to_string(c.stored));
    while (GetUserCount() > 0) RemoveUserAt(0);
    for (int i = 0; i < c.users; ++i) AddUser(FormatText(u"u%d", i), u"pw", 1, 0, 0, 0, 0);
    SetDefaultUser(c.stored);
    // A table made after this case's users were added, so the server model lists them.
    CLockedUserTable users;
    SheetRun sheet(users);
    ASSERT_TRUE(sheet.Run().SelectPage(kServer));
    EXPECT_EQ(sheet.Server().GetUserNames().size(), static_cast<size_t>(c.users));
    EXPECT_EQ(sheet.Fields(kServer).selections[CServerPageModel::IDC_DEFAULT_USER], c.shown);
    ASSERT_TRUE(sheet.Run().Ok());
    EXPECT_EQ(GetDefaultUser(), c.shown);
  }
}

TEST_F(OptionPagesTest, DefaultUserListIsRefilledAtEveryShowingKeepingTheName) {
  for (const char16_t* name : {u"a", u"b", u"c"}) AddUser(name, u"pw", 1, 0, 0, 0, 0);
  SetDefaultUser(2);
  CLockedUserTable users;
  SheetRun sheet(users);
  ASSERT_TRUE(sheet.Run().SelectPage(kServer));
  EXPECT_EQ(sheet.Fields(kServer).selections[CServerPageModel::IDC_DEFAULT_USER], 2);
  ASSERT_TRUE(sheet.Run().SelectPage(kUsers));
  // User "a" is removed while the users page is shown. Coming back to the server page refills the
  // list, and the selection follows "c" from index 2 to 1.
  users.Lock();
  users.RemoveAt(0);
  users.Unlock();
  ASSERT_TRUE(sheet.Run().SelectPage(kServer));
  EXPECT_EQ(sheet.Server().GetUserNames(), (std::vector<CString>{u"b", u"c"}));
  EXPECT_EQ(sheet.Fields(kServer).selections[CServerPageModel::IDC_DEFAULT_USER], 1);
  ASSERT_TRUE(sheet.Run().Ok());
  EXPECT_EQ(GetDefaultUser(), 1);
}

TEST_F(OptionPagesTest, TypedTextMatchingNoListEntryStoresMinusOne) {
  SheetRun sheet(users_);
  ASSERT_TRUE(sheet.Run().SelectPage(kLink));
  // -1 stands for typed text that matches no list entry, and it is stored as is.
  sheet.Fields(kLink).selections[CLinkPageModel::IDC_NETWORK_TYPE] = -1;
  sheet.Fields(kLink).selections[CLinkPageModel::IDC_THREAD_PRIORITY] = 1;
  ASSERT_TRUE(sheet.Run().Ok());
  EXPECT_EQ(GetNetworkType(), -1);
  EXPECT_EQ(GetThreadPriority(), 1);
}

}  // namespace
}  // namespace zelvano::testing
