/*
 * Tests the remote-site XML document. BuildDefaults makes the root and its containers.
 * AddRemoteSite, GetRemoteSites, GetRemoteSiteLogin and DeleteRemoteSite work on RemoteSite
 * elements under the RemoteSites container, and SaveXmlDocument and Load round-trip the file.
 * Passwords are checked to be written in protected form, kept as stored text when they cannot be
 * unprotected, and migrated from clear text in older files. SaveAndLoad saves one document and
 * loads the file into another, so each round trip goes through the bytes on disk.
 */
#include <gtest/gtest.h>

#include "common/log/OperationLog.h"
#include "platform/protect/PasswordProtect.h"
#include "xmlconfig/framework/XmlDocumentFile.h"
#include "xmlconfig/sites/SiteDocument.h"
#include "xmlconfig/tests/XmlTestSupport.h"

namespace zelvano::testing {
namespace {

class SiteDocumentTest : public XmlConfigTest {
 protected:
  // Saves `doc` and loads the file into `into`.
  void SaveAndLoad(const CSiteDocument& doc, CSiteDocument& into) {
    // A fatal assertion inside a helper returns only from the helper; the calling test goes on
    // after it.
    ASSERT_TRUE(doc.SaveXmlDocument(WinPath("RemoteSite.xml")));
    ASSERT_TRUE(into.Load(WinPath("RemoteSite.xml")));
  }
};

TEST_F(SiteDocumentTest, DefaultFileAndSiteElement) {
  CSiteDocument doc;
  doc.BuildDefaults();
  doc.AddRemoteSite(u"192.168.1.20", 8088, u"bob", u"");
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("RemoteSite.xml")));
  // The expected text fixes every byte: CRLF line ends, a space before each ">", hashid as the
  // first attribute, and site attributes in the order site_ip, port, username, password, sitetype.
  EXPECT_EQ(Read("RemoteSite.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<Zelvano hashid=\"" +
                Tag<TreeRootPayload>() +
                "\" >\r\n"
                "<downloading hashid=\"" +
                Tag<DownloadNodePayload>() +
                "\" >\r\n</downloading>\r\n"
                "<uploading hashid=\"" +
                Tag<UploadNodePayload>() +
                "\" >\r\n</uploading>\r\n"
                "<MyShare hashid=\"" +
                Tag<ShareNodesPayload>() +
                "\" >\r\n</MyShare>\r\n"
                "<RemoteSites hashid=\"" +
                Tag<RemoteSitesPayload>() +
                "\" >\r\n"
                "<RemoteSite hashid=\"" +
                Tag<RemoteSiteNodePayload>() +
                "\" site_ip=\"192.168.1.20\" port=\"8088\" username=\"bob\" password=\"\" sitetype=\"0\" >\r\n"
                "</RemoteSite>\r\n"
                "</RemoteSites>\r\n"
                "</Zelvano>\r\n");
}

TEST_F(SiteDocumentTest, SiteOperations) {
  CSiteDocument doc;
  doc.BuildDefaults();
  doc.AddRemoteSite(u"Host.Example", 8088, u"first", u"p1");
  doc.AddRemoteSite(u"other", 9000, u"x", u"");
  // This address differs from the first only in case, yet AddRemoteSite adds a third element
  // rather than replacing the first.
  doc.AddRemoteSite(u"host.example", 8090, u"second", u"p2");

  std::vector<RemoteSiteInfo> sites = doc.GetRemoteSites();
  ASSERT_EQ(sites.size(), 3u);
  EXPECT_EQ(sites[0].site_ip, u"Host.Example");
  EXPECT_EQ(sites[0].port, 8088);
  EXPECT_EQ(sites[0].username, u"first");
  EXPECT_EQ(sites[0].password, u"p1");

  int port = 0;
  CString user, password;
  // The lookup folds case and returns the first matching site, port 8088 and user "first", not the
  // later "host.example".
  ASSERT_TRUE(doc.GetRemoteSiteLogin(u"HOST.EXAMPLE", port, user, password));
  EXPECT_EQ(port, 8088);
  EXPECT_EQ(user, u"first");
  EXPECT_EQ(password, u"p1");

  port = 7;
  user = u"untouched";
  // On a miss the output arguments keep their prior values, so a caller cannot rely on them being
  // cleared.
  EXPECT_FALSE(doc.GetRemoteSiteLogin(u"nowhere", port, user, password));
  EXPECT_EQ(port, 7);
  EXPECT_EQ(user, u"untouched");

  // Delete also folds case but removes only the first match, leaving "other" and the "second"
  // site.
  doc.DeleteRemoteSite(u"HOST.example");
  sites = doc.GetRemoteSites();
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].site_ip, u"other");
  EXPECT_EQ(sites[1].username, u"second");
}

TEST_F(SiteDocumentTest, PasswordsAreStoredProtected) {
  CSiteDocument doc;
  doc.BuildDefaults();
  doc.AddRemoteSite(u"10.0.0.1", 8088, u"bob", u"s3cret-pass");
  CSiteDocument read;
  SaveAndLoad(doc, read);
  const std::string bytes = Read("RemoteSite.xml");
  EXPECT_EQ(bytes.find("s3cret-pass"), std::string::npos);
  // The stored value carries the "zvp1:" prefix and not the clear text.
  EXPECT_NE(bytes.find("password=\"zvp1:"), std::string::npos);
  EXPECT_EQ(read.GetRemoteSites().at(0).password, u"s3cret-pass");

  // A saved file written again without changes keeps its bytes.
  ASSERT_TRUE(read.SaveXmlDocument(WinPath("again.xml")));
  // A load-save cycle with no change leaves the stored password text as it was.
  EXPECT_EQ(Read("again.xml"), bytes);
}

// A password sealed with a key that is gone: an empty password in memory, reported, and its stored text
// kept in the file until the password is changed.
TEST_F(SiteDocumentTest, PasswordOfALostKeyIsKept) {
  CSiteDocument doc;
  doc.BuildDefaults();
  doc.AddRemoteSite(u"10.0.0.1", 8088, u"bob", u"s3cret-pass");
  doc.AddRemoteSite(u"10.0.0.2", 8088, u"eve", u"other-pass");
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("RemoteSite.xml")));
  const std::string bytes = Read("RemoteSite.xml");

  // The key directory now differs from the one the passwords were sealed with, so the load below
  // cannot unprotect them.
  SetPasswordKeyDirectoryForTesting(dir_.Join("new-keys"));
  CSiteDocument read;
  ASSERT_TRUE(read.Load(WinPath("RemoteSite.xml")));
  // Load still succeeds; the failure is logged as a problem, not an error.
  EXPECT_EQ(NewestLogKind(), LOG_KIND_PROBLEM);
  std::vector<RemoteSiteInfo> sites = read.GetRemoteSites();
  EXPECT_EQ(sites.at(0).password, u"");
  EXPECT_EQ(sites.at(1).password, u"");
  ASSERT_TRUE(read.SaveXmlDocument(WinPath("again.xml")));
  // Both passwords read as empty, yet the save writes the original protected text byte for byte.
  EXPECT_EQ(Read("again.xml"), bytes);

  read.DeleteRemoteSite(u"10.0.0.2");
  // Deleting and adding the site again replaces its stored text; the first site keeps the text it
  // could not unprotect.
  read.AddRemoteSite(u"10.0.0.2", 8088, u"eve", u"new-pass");
  CSiteDocument reread;
  SaveAndLoad(read, reread);
  sites = reread.GetRemoteSites();
  EXPECT_EQ(sites.at(0).password, u"") << "still the old key's";
  EXPECT_EQ(sites.at(1).password, u"new-pass");
}

// An older file: clear passwords are read as they are and stored protected at the next save; share and
// task entries are kept as read; a missing container is added so that new sites are not lost.
TEST_F(SiteDocumentTest, OlderFileIsReadAndMigrated) {
  Write("RemoteSite.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<Zelvano hashid=\"" +
            Tag<TreeRootPayload>() +
            "\" >\r\n"
            "<MyShare hashid=\"" +
            Tag<ShareNodesPayload>() +
            "\" >\r\n"
            "<sharenode hashid=\"" +
            Tag<ShareNodePointPayload>() +
            "\" sharename=\"music\" sharedir=\"C:\\\\Music\\\" username=\"u\" password=\"clear-share\" "
            "recurse=\"1\" >\r\n"
            "</sharenode>\r\n"
            "<task hashid=\"" +
            Tag<TaskNodePayload>() +
            "\" site=\"s\" username=\"t\" password=\"clear-task\" >\r\n</task>\r\n"
            "</MyShare>\r\n"
            "</Zelvano>\r\n");
  CSiteDocument doc;
  ASSERT_TRUE(doc.Load(WinPath("RemoteSite.xml")));
  // Load adds the missing RemoteSites container, so the AddRemoteSite below has a place to go.
  ASSERT_NE(doc.FindRemoteSites(), nullptr);
  doc.AddRemoteSite(u"10.0.0.2", 8088, u"u", u"clear-site");

  CSiteDocument read;
  SaveAndLoad(doc, read);
  const std::string bytes = Read("RemoteSite.xml");
  // No clear text is left: the site password and the share and task passwords are all written
  // protected.
  EXPECT_EQ(bytes.find("clear-"), std::string::npos) << bytes;
  // The root holds MyShare, first as read, and the added RemoteSites.
  ASSERT_EQ(read.GetRoot().m_children.size(), 2u);
  const CXmlConfigNode& share = *read.GetRoot().m_children[0]->m_children.at(0);
  EXPECT_EQ(share.GetAttr(u"sharename"), u"music");
  EXPECT_EQ(share.GetAttr(u"sharedir"), u"C:\\\\Music\\");
  EXPECT_EQ(share.GetAttr(u"username"), u"u");
  // Read back, the share and task passwords are their clear values again.
  EXPECT_EQ(share.GetAttr(u"password"), u"clear-share");
  EXPECT_EQ(share.GetAttr(u"recurse"), u"1");
  EXPECT_EQ(read.GetRoot().m_children[0]->m_children.at(1)->GetAttr(u"password"), u"clear-task");
  EXPECT_EQ(read.GetRemoteSites().at(0).password, u"clear-site");
}

TEST_F(SiteDocumentTest, OnlyRemoteSiteElementsAreSites) {
  CSiteDocument doc;
  doc.BuildDefaults();
  CXmlConfigNode* container = doc.FindRemoteSites();
  auto task = std::make_unique<Xml_Config_Node<TaskNodePayload>>();
  task->SetAttr(u"site", u"10.0.0.9");
  container->m_children.push_back(std::move(task));
  // The task element's site attribute matches, yet only the RemoteSite element counts as a site.
  doc.AddRemoteSite(u"10.0.0.9", 1, u"", u"");
  EXPECT_EQ(doc.GetRemoteSites().size(), 1u);
  doc.DeleteRemoteSite(u"10.0.0.9");
  EXPECT_TRUE(doc.GetRemoteSites().empty());
  ASSERT_EQ(container->m_children.size(), 1u) << "the task element stays";
  EXPECT_EQ(container->m_children[0]->GetElementName(), u"task");

  // Without the container nothing is found and nothing is added.
  CSiteDocument bare;
  // A document neither loaded nor given defaults has no container, and AddRemoteSite then adds
  // neither a site nor a container.
  bare.AddRemoteSite(u"10.0.0.9", 1, u"", u"");
  EXPECT_TRUE(bare.GetRemoteSites().empty());
  EXPECT_TRUE(bare.GetRoot().m_children.empty());
}

}  // namespace
}  // namespace zelvano::testing
