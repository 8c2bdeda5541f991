/*
 * Tests of CAppConfigDocument: the exact default file it writes, every option accessor, how option
 * texts compare, byte-for-byte write-back, reading edited or foreign files, the user list,
 * passwords that cannot be opened or protected, share directories, and the thread priority
 * mapping. Before each test the fixture writes the default file "appconfig.xml", and most tests
 * start from a document loaded from it. The option table is made by expanding
 * ZELVANO_APP_CONFIG_OPTIONS, so each option is tested through its member accessors on a given
 * document and through its free accessors, which act on CAppConfigDocument::Instance.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/log/OperationLog.h"
#include "common/text/TextHelpers.h"
#include "platform/protect/PasswordProtect.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"
#include "xmlconfig/framework/XmlDocumentFile.h"
#include "xmlconfig/sites/SiteDocument.h"
#include "xmlconfig/tests/XmlTestSupport.h"

namespace zelvano::testing {
namespace {

class AppConfigDocumentTest : public XmlConfigTest {
 protected:
  void SetUp() override {
    CAppConfigDocument defaults;
    defaults.BuildDefaults();
    // Each test needs this file; an ASSERT in SetUp stops the test before its body runs when the
    // write fails.
    ASSERT_TRUE(defaults.SaveXmlDocument(WinPath("appconfig.xml")));
  }
  // A document read from the default file: clean, with every section.
  void LoadDefaults(CAppConfigDocument& doc) {
    // A freshly loaded default file must not count as modified, so the tests can take any later
    // change of IsModified as their own doing.
    ASSERT_TRUE(doc.Load(WinPath("appconfig.xml")));
    ASSERT_EQ(doc.IsModified(), 0);
  }
  // Erases straight from the root's m_children, not through the document, and stops at the first
  // match: after erase the iterator is no longer valid.
  static void RemoveRootChild(CAppConfigDocument& doc, const CString& name) {
    auto& children = doc.GetRoot().m_children;
    for (auto it = children.begin(); it != children.end(); ++it) {
      if ((*it)->GetElementName() == name) {
        children.erase(it);
        return;
      }
    }
  }
};

// The default file is expected byte for byte: CRLF line ends, a hashid from each payload's Tag,
// attributes in schema order, and connect_link and connect_limit nested inside connect.
TEST_F(AppConfigDocumentTest, DefaultFile) {
  EXPECT_EQ(Read("appconfig.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<Zelvano hashid=\"" +
                Tag<TreeRootPayload>() +
                "\" >\r\n"
                "<generic hashid=\"" +
                Tag<AppConfigGenericPayload>() +
                "\" minimize=\"1\" start_trance=\"1\" add_velk=\"1\" write_single_log=\"1\" need_login=\"1\" "
                "zip_buf=\"0\" start_service=\"1\" use_udp=\"1\" auto_update=\"1\" update_split_date=\"5\" >\r\n"
                "</generic>\r\n"
                "<server hashid=\"" +
                Tag<AppConfigServerPayload>() +
                "\" server_port=\"8088\" conn_per_server=\"3\" max_server_task=\"3\" "
                "local_site_name=\"\xE5\x85\xB1\xE4\xBA\xAB\xE7\x9A\x84\xE7\xAB\x99\xE7\x82\xB9\" "
                "udp_port=\"9000\" "
                "default_user=\"0\" listen_address=\"localhost\" auto_update_udp=\"1\" >\r\n"
                "</server>\r\n"
                "<share hashid=\"" +
                Tag<AppConfigSharePayload>() +
                "\" download_dir=\"c:\\download\\\" upload_dir=\"c:\\upload\\\" >\r\n"
                "</share>\r\n"
                "<user hashid=\"" +
                Tag<AppConfigUserPayload>() +
                "\" >\r\n"
                "</user>\r\n"
                "<connect hashid=\"" +
                Tag<AppConfigConnPayload>() +
                "\" >\r\n"
                "<connect_link hashid=\"" +
                Tag<AppConfigConnLinkPayload>() +
                "\" link=\"5\" data=\"5\" retry=\"5\" >\r\n"
                "</connect_link>\r\n"
                "<connect_limit hashid=\"" +
                Tag<AppConfigConnLimitPayload>() +
                "\" max_mission=\"1\" max_retry=\"10\" network_type=\"0\" trance_limit=\"128\" "
                "thread_priority=\"0\" thread_count=\"2\" >\r\n"
                "</connect_limit>\r\n"
                "</connect>\r\n"
                "</Zelvano>\r\n");
}

// Every accessor pair, from the table the accessors are made from.
struct OptionCase {
  // Used by SCOPED_TRACE to name the failing option.
  const char* name;
  AppConfigSection section;
  const char16_t* key;
  bool isInt;
  // What the getter gives when the option's section is absent, held as text so that int and text
  // options compare alike.
  CString missing;
  std::function<CString(const CAppConfigDocument&)> get;
  std::function<void(CAppConfigDocument&, const CString&)> set;
  // The free accessors, which act on the shared Instance document.
  std::function<CString()> getLocked;
  std::function<void(const CString&)> setLocked;
};

// TextToInt's result is ignored; value starts at 0.
int ToInt(const CString& text) {
  int value = 0;
  TextToInt(text, &value);
  return value;
}

// For Name ServerPort, the token pasting yields d.GetServerPort() and d.SetServerPort(...) for the
// member pair, and GetServerPort() and SetServerPort(...) for the free pair. The int getters are
// wrapped in IntToText.
#define OPTION_CASE_Int(Name, Section, Key, Missing)                              \
  OptionCase {                                                                    \
#Name, AppConfigSection::Section, Key, true, IntToText(Missing),                \
             [](const CAppConfigDocument& d) { return IntToText(d.Get##Name()); },           \
             [](CAppConfigDocument& d, const CString& v) { d.Set##Name(ToInt(v)); },         \
             [] { return IntToText(Get##Name()); }, [](const CString& v) { Set##Name(ToInt(v)); } \
  }
#define OPTION_CASE_Text(Name, Section, Key, Missing)                             \
  OptionCase {                                                                    \
#Name, AppConfigSection::Section, Key, false, CString(Missing),                 \
             [](const CAppConfigDocument& d) { return d.Get##Name(); },                      \
             [](CAppConfigDocument& d, const CString& v) { d.Set##Name(v); },                \
             [] { return Get##Name(); }, [](const CString& v) { Set##Name(v); } \
  }
// Path options use the text accessors.
#define OPTION_CASE_Path OPTION_CASE_Text
// Picks the Int, Text or Path builder by pasting Kind onto the macro name; the trailing comma lets
// the list macro expand into array initializers.
#define OPTION_CASE(Name, Section, Key, Kind, Missing) OPTION_CASE_##Kind(Name, Section, Key, Missing),

const OptionCase kOptionCases[] = {ZELVANO_APP_CONFIG_OPTIONS(OPTION_CASE)};

TEST_F(AppConfigDocumentTest, EveryOptionAccessor) {
  for (const OptionCase& c : kOptionCases) {
    SCOPED_TRACE(c.name);
    CAppConfigDocument doc;
    LoadDefaults(doc);
    CXmlConfigNode* section = doc.FindSection(c.section);
    ASSERT_NE(section, nullptr);
    const CString stored = section->GetAttr(c.key);
    // Every option holds a non-empty stored value in the default file.
    ASSERT_FALSE(stored.IsEmpty());
    EXPECT_EQ(c.get(doc), stored);

    // Writing back the stored value must leave the document unmodified.
    c.set(doc, stored);
    EXPECT_EQ(doc.IsModified(), 0) << "the same value changes nothing";

    // An int gains 7 (8088 becomes 8095); a text gains a trailing character. Either way the value
    // differs from the stored one.
    const CString changed = c.isInt ? IntToText(ToInt(stored) + 7) : stored + u"新";
    c.set(doc, changed);
    EXPECT_EQ(doc.IsModified(), 1);
    EXPECT_EQ(section->GetAttr(c.key), changed);
    EXPECT_EQ(c.get(doc), changed);

    // Without its section the getter gives the missing value and the setter does nothing.
    CAppConfigDocument bare;
    LoadDefaults(bare);
    // connect_link and connect_limit live inside connect, so the whole connect element is removed
    // for them; any other option loses its own section element.
    const bool inConnect = c.section == AppConfigSection::ConnectLink || c.section == AppConfigSection::ConnectLimit;
    RemoveRootChild(bare, inConnect ? CString(u"connect") : bare.FindSection(c.section)->GetElementName());
    ASSERT_EQ(bare.FindSection(c.section), nullptr);
    EXPECT_EQ(c.get(bare), c.missing);
    c.set(bare, changed);
    EXPECT_EQ(bare.IsModified(), 0);
    EXPECT_EQ(c.get(bare), c.missing);
    // Of the five default sections one is gone, and the setter does not recreate it.
    EXPECT_EQ(bare.GetRoot().m_children.size(), 4u);
  }
}

// The free accessors reach the shared Instance, so a change made through them shows in doc itself.
TEST_F(AppConfigDocumentTest, LockedAccessorsWorkOnTheDocumentObject) {
  CAppConfigDocument& doc = CAppConfigDocument::Instance();
  // The shared document must still be empty here: it has not been loaded yet.
  ASSERT_TRUE(doc.GetRoot().m_children.empty());
  ASSERT_TRUE(doc.Load(WinPath("appconfig.xml")));
  for (const OptionCase& c : kOptionCases) {
    SCOPED_TRACE(c.name);
    const CString changed = c.isInt ? IntToText(ToInt(c.getLocked()) + 3) : c.getLocked() + u"x";
    c.setLocked(changed);
    EXPECT_EQ(c.get(doc), changed);
    EXPECT_EQ(c.getLocked(), changed);
  }
  // The free user and share-directory functions also act on Instance.
  AddUser(u"u", u"p", 1, 0, 0, 0, 0);
  EXPECT_EQ(GetUserCount(), 1);
  AddShareDir(u"n", u"c:\\n");
  std::vector<CString> names, paths;
  GetShareDirs(names, paths);
  EXPECT_EQ(paths, std::vector<CString>{u"c:\\n"});
}

TEST_F(AppConfigDocumentTest, TextComparisons) {
  CAppConfigDocument doc;
  LoadDefaults(doc);
  doc.SetDownloadDir(u"C:\\download\\");
  // The stored "c:" stays, since the only difference is the drive letter's case.
  EXPECT_EQ(doc.IsModified(), 0) << "the drive letter compares without case";
  EXPECT_EQ(doc.GetDownloadDir(), u"c:\\download\\");
  doc.SetUploadDir(u"c:\\Upload\\");
  EXPECT_EQ(doc.GetUploadDir(), u"c:\\Upload\\") << "the rest of a path compares exactly";
  EXPECT_EQ(doc.IsModified(), 1);

  CAppConfigDocument names;
  LoadDefaults(names);
  // The listen address compares exactly: "LOCALHOST" differs from the stored "localhost" and
  // counts as a change.
  names.SetListenAddress(u"LOCALHOST");
  EXPECT_EQ(names.GetListenAddress(), u"LOCALHOST");
  EXPECT_EQ(names.IsModified(), 1);
}

TEST_F(AppConfigDocumentTest, UntouchedFileIsWrittenBackByteForByte) {
  CAppConfigDocument doc;
  LoadDefaults(doc);
  // Both calls change nothing: the port equals the default, and there are no share directories to
  // clear.
  doc.SetServerPort(8088);
  doc.ClearShareDirs();
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("again.xml")));
  EXPECT_EQ(Read("again.xml"), Read("appconfig.xml"));
  EXPECT_EQ(doc.IsModified(), 0);
}

TEST_F(AppConfigDocumentTest, ReadsWhatAFileHolds) {
  const std::string generic = Tag<AppConfigGenericPayload>();
  // The file holds "GENERIC" ahead of "generic", a server section with only server_port, an
  // element of the site document, and a user whose password is in clear.
  Write("edited.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<Zelvano hashid=\"" +
            Tag<TreeRootPayload>() +
            "\" >\r\n"
            "<GENERIC hashid=\"" +
            generic +
            "\" start_service=\"0\" >\r\n</GENERIC>\r\n"
            "<generic hashid=\"" +
            generic +
            "\" start_service=\"7\" >\r\n</generic>\r\n"
            "<server hashid=\"" +
            Tag<AppConfigServerPayload>() +
            "\" server_port=\"1234\" >\r\n</server>\r\n"
            "<RemoteSite hashid=\"" +
            Tag<RemoteSiteNodePayload>() +
            "\" >\r\n</RemoteSite>\r\n"
            "<user hashid=\"" +
            Tag<AppConfigUserPayload>() +
            "\" >\r\n"
            "<user_detail hashid=\"" +
            Tag<AppConfigUserDetailPayload>() +
            "\" user=\"ann\" pwd=\"clear-pwd\" seek=\"1\" >\r\n</user_detail>\r\n"
            "</user>\r\n"
            "</Zelvano>\r\n");
  CAppConfigDocument doc;
  ASSERT_TRUE(doc.Load(WinPath("edited.xml")));
  // GENERIC is found for the generic section, so the section name matches without regard to case,
  // and the first of the two wins.
  EXPECT_EQ(doc.GetStartService(), 0) << "the first of two sections counts";
  EXPECT_EQ(doc.GetServerPort(), 1234);
  EXPECT_EQ(doc.GetUdpPort(), 9000) << "a missing attribute keeps its default";
  // The connect and share sections are absent, so these give their missing values.
  EXPECT_EQ(doc.GetLink(), 0);
  EXPECT_EQ(doc.GetThreadCount(), 0);
  EXPECT_EQ(doc.GetDownloadDir(), u"");
  CString user, pwd;
  int seek = 0, download = 0, recurse = 0, upload = 0, disable = 0;
  ASSERT_TRUE(doc.GetUser(0, user, pwd, seek, download, recurse, upload, disable));
  EXPECT_EQ(pwd, u"clear-pwd");
  EXPECT_EQ(seek, 1);
  EXPECT_EQ(doc.IsModified(), 1) << "a clear password gets the document saved";

  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("saved.xml")));
  const std::string saved = Read("saved.xml");
  EXPECT_EQ(saved.find("clear-pwd"), std::string::npos);
  EXPECT_EQ(saved.find("RemoteSite"), std::string::npos) << "another document's element is dropped";
  // On save the section is written as "generic", and attributes it lacked, such as minimize, are
  // written with their default values.
  EXPECT_NE(saved.find("<generic hashid=\"" + generic + "\" minimize=\"1\""), std::string::npos);
  EXPECT_EQ(saved.find("GENERIC"), std::string::npos);

  CAppConfigDocument read;
  ASSERT_TRUE(read.Load(WinPath("saved.xml")));
  ASSERT_TRUE(read.GetUser(0, user, pwd, seek, download, recurse, upload, disable));
  EXPECT_EQ(pwd, u"clear-pwd");
  // The saved password opens to the clear text again, and since it is no longer stored in clear,
  // the load leaves the document unmodified.
  EXPECT_EQ(read.IsModified(), 0);

  // No declaration, self-closing elements and a thread_count that is not a number.
  Write("abc.xml", "<Zelvano hashid=\"" + Tag<TreeRootPayload>() + "\"><connect hashid=\"" +
                       Tag<AppConfigConnPayload>() + "\"><connect_limit hashid=\"" + Tag<AppConfigConnLimitPayload>() +
                       "\" thread_count=\"abc\"/></connect></Zelvano>");
  CAppConfigDocument abc;
  ASSERT_TRUE(abc.Load(WinPath("abc.xml")));
  // A value that is not a number gives the default 2, not the missing value 0.
  EXPECT_EQ(abc.GetThreadCount(), 2);
}

TEST_F(AppConfigDocumentTest, UserList) {
  CAppConfigDocument doc;
  LoadDefaults(doc);
  doc.AddUser(u"ann", u"p1", 1, 1, 0, 0, 0);
  doc.AddUser(u"bob", u"p2", 0, 1, 1, 0, 0);
  doc.AddUser(u"ann", u"p3", 0, 0, 0, 1, 1);
  ASSERT_EQ(doc.GetUserCount(), 3);

  CString user = u"keep", pwd = u"keep";
  int seek = 9, download = 9, recurse = 9, upload = 9, disable = 9;
  // With three users, both -1 and 3 are out of range; the failed calls leave the outputs
  // untouched.
  for (int index : {-1, 3}) {
    EXPECT_FALSE(doc.GetUser(index, user, pwd, seek, download, recurse, upload, disable));
    EXPECT_FALSE(doc.UpdateUser(index, u"x", u"x", 0, 0, 0, 0, 0));
  }
  EXPECT_EQ(user, u"keep");
  EXPECT_EQ(seek, 9);

  ASSERT_TRUE(doc.GetUser(2, user, pwd, seek, download, recurse, upload, disable));
  EXPECT_EQ(pwd, u"p3");
  EXPECT_EQ(std::vector<int>({seek, download, recurse, upload, disable}), std::vector<int>({0, 0, 0, 1, 1}));

  // The user page removes the one that was selected, even among users of one name.
  EXPECT_TRUE(doc.RemoveUserAt(2));
  // Only two users remain, so index 2 no longer exists.
  EXPECT_FALSE(doc.RemoveUserAt(2));
  doc.AddUser(u"ann", u"p3", 0, 0, 0, 1, 1);
  // The list is ann(p1), bob, ann(p3); the name matches without case, and only ann(p1), the first
  // match, is removed.
  EXPECT_TRUE(doc.RemoveUser(u"ANN"));
  ASSERT_TRUE(doc.GetUser(0, user, pwd, seek, download, recurse, upload, disable));
  EXPECT_EQ(user, u"bob");
  ASSERT_TRUE(doc.GetUser(1, user, pwd, seek, download, recurse, upload, disable));
  EXPECT_EQ(pwd, u"p3") << "only the first of that name goes";
  EXPECT_FALSE(doc.RemoveUser(u"nobody"));

  // A child of another element under "user" is not a user.
  CXmlConfigNode* users = doc.FindSection(AppConfigSection::User);
  // A child of another element is put ahead of the users; counting and indexing skip it, so user 0
  // is children[1].
  users->m_children.insert(users->m_children.begin(), std::make_unique<Xml_Config_Node<AppConfigShareDirPayload>>());
  EXPECT_EQ(doc.GetUserCount(), 2);
  ASSERT_TRUE(doc.UpdateUser(0, u"carl", u"p4", 1, 1, 1, 1, 0));
  EXPECT_EQ(users->m_children[1]->GetAttr(u"user"), u"carl");
  EXPECT_EQ(users->m_children[0]->GetAttr(u"name"), u"");

  // Every update marks the document, changed or not.
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("users.xml")));
  CAppConfigDocument same;
  ASSERT_TRUE(same.Load(WinPath("users.xml")));
  ASSERT_EQ(same.IsModified(), 0);
  ASSERT_TRUE(same.GetUser(1, user, pwd, seek, download, recurse, upload, disable));
  // The user is updated with the values it already holds.
  EXPECT_TRUE(same.UpdateUser(1, user, pwd, seek, download, recurse, upload, disable));
  EXPECT_EQ(same.IsModified(), 1);
}

// The stored pwd values of a file, in user order.
std::vector<std::string> StoredPasswords(const std::string& file) {
  std::vector<std::string> values;
  for (size_t at = file.find(" pwd=\""); at != std::string::npos; at = file.find(" pwd=\"", at + 1)) {
    const size_t start = at + 6;
    values.push_back(file.substr(start, file.find('"', start) - start));
  }
  return values;
}

// A password that cannot be opened is unknown, not empty: its stored text is written back until a
// password is set again, also when a change of rights writes its empty text back. A password that
// cannot be protected is written in the unreadable form, and the save reports the failure.
TEST_F(AppConfigDocumentTest, PasswordsThatCannotBeOpenedOrProtected) {
  CAppConfigDocument doc;
  LoadDefaults(doc);
  doc.AddUser(u"bob", u"secret", 1, 1, 0, 0, 0);
  doc.AddUser(u"amy", u"other", 1, 1, 0, 0, 0);
  doc.AddUser(u"guest", u"", 1, 0, 0, 0, 0);
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("users.xml")));
  const std::vector<std::string> stored = StoredPasswords(Read("users.xml"));
  ASSERT_EQ(stored.size(), 3u);

  // A key directory with no keys cannot open the stored passwords, so the load logs a problem.
  SetPasswordKeyDirectoryForTesting(dir_.Join("new-keys"));
  CAppConfigDocument lost;
  ASSERT_TRUE(lost.Load(WinPath("users.xml")));
  EXPECT_EQ(NewestLogKind(), LOG_KIND_PROBLEM);
  CString user, pwd = u"keep";
  int seek = 0, download = 0, recurse = 0, upload = 0, disable = 0;
  ASSERT_TRUE(lost.GetUser(0, user, pwd, seek, download, recurse, upload, disable));
  // The unreadable password comes out empty, overwriting "keep".
  EXPECT_EQ(pwd, u"");
  EXPECT_TRUE(lost.IsUserPasswordUnreadable(0));
  EXPECT_TRUE(lost.IsUserPasswordUnreadable(1));
  EXPECT_FALSE(lost.IsUserPasswordUnreadable(2)) << "an empty password of its own";
  // Only three users exist, so index 3 is out of range.
  EXPECT_FALSE(lost.IsUserPasswordUnreadable(3));
  // An empty password in an update keeps the password unknown rather than setting it empty, so
  // bob's stored text survives.
  ASSERT_TRUE(lost.UpdateUser(0, u"bob", u"", 0, 1, 1, 0, 0));
  EXPECT_TRUE(lost.IsUserPasswordUnreadable(0));
  ASSERT_TRUE(lost.UpdateUser(1, u"amy", u"renewed", 1, 1, 0, 0, 0));
  EXPECT_FALSE(lost.IsUserPasswordUnreadable(1));
  ASSERT_TRUE(lost.SaveXmlDocument(WinPath("users.xml")));
  // bob's stored text is written back unchanged.
  EXPECT_EQ(StoredPasswords(Read("users.xml")).at(0), stored[0]);

  CAppConfigDocument renewed;
  ASSERT_TRUE(renewed.Load(WinPath("users.xml")));
  EXPECT_TRUE(renewed.IsUserPasswordUnreadable(0));
  ASSERT_TRUE(renewed.GetUser(1, user, pwd, seek, download, recurse, upload, disable));
  EXPECT_EQ(pwd, u"renewed");

  // A key file that cannot be read: a changed password cannot be protected.
  ASSERT_TRUE(std::filesystem::create_directory(dir_.Join("damaged-keys")));
  // A key file too short to read.
  Write("damaged-keys/passwords.key", "short");
  SetPasswordKeyDirectoryForTesting(dir_.Join("damaged-keys"));
  ASSERT_TRUE(renewed.UpdateUser(2, u"guest", u"now-set", 1, 0, 0, 0, 0));
  // guest's new password cannot be protected, so the save reports failure and logs an error.
  EXPECT_FALSE(renewed.SaveXmlDocument(WinPath("users.xml")));
  EXPECT_EQ(NewestLogKind(), LOG_KIND_ERROR);
  const std::vector<std::string> dropped = StoredPasswords(Read("users.xml"));
  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_EQ(dropped[0], stored[0]);
  // guest's set password goes out as the unreadable text, while bob keeps his stored text.
  EXPECT_EQ(dropped[2], UnreadablePasswordText().ToUtf8()) << "never written empty";
  CAppConfigDocument reread;
  ASSERT_TRUE(reread.Load(WinPath("users.xml")));
  EXPECT_TRUE(reread.IsUserPasswordUnreadable(2));
}

TEST_F(AppConfigDocumentTest, ShareDirectories) {
  CAppConfigDocument doc;
  LoadDefaults(doc);
  doc.ClearShareDirs();
  // With no share directories there is nothing to clear, so the document stays unmodified.
  EXPECT_EQ(doc.IsModified(), 0) << "nothing to clear";
  doc.AddShareDir(u"music", u"C:\\\\Music\\");
  // The same name and path are accepted twice.
  doc.AddShareDir(u"music", u"C:\\\\Music\\");
  CXmlConfigNode* share = doc.FindSection(AppConfigSection::Share);
  // A node of another element under share, which GetShareDirs skips.
  share->m_children.push_back(std::make_unique<Xml_Config_Node<AppConfigUserDetailPayload>>());

  std::vector<CString> names{u"already"}, paths{u"there"};
  // Results are appended after what the vectors already hold.
  doc.GetShareDirs(names, paths);
  EXPECT_EQ(names, (std::vector<CString>{u"already", u"music", u"music"}));
  EXPECT_EQ(paths, (std::vector<CString>{u"there", u"C:\\\\Music\\", u"C:\\\\Music\\"}));

  CAppConfigDocument cleared;
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("shares.xml")));
  ASSERT_TRUE(cleared.Load(WinPath("shares.xml")));
  cleared.ClearShareDirs();
  // Clearing entries that exist marks the document modified and leaves the share section with no
  // children at all.
  EXPECT_EQ(cleared.IsModified(), 1);
  EXPECT_TRUE(cleared.FindSection(AppConfigSection::Share)->m_children.empty());
}

TEST(ThreadPriorityTest, FromConfig) {
  // Inputs 1, 2 and 3 give -1, -2 and -15; 0, 4 and -1 give 0.
  const int cases[][2] = {{0, 0}, {1, -1}, {2, -2}, {3, -15}, {4, 0}, {-1, 0}};
  for (const auto& c : cases) EXPECT_EQ(ThreadPriorityFromConfig(c[0]), c[1]) << c[0];
}

}  // namespace
}  // namespace zelvano::testing
