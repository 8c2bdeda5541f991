/*
 * Runs CUpdateChecker::CheckForUpdate against a loopback HTTPS server that has its own certificate
 * and serves the files of a suite-wide directory. Each test gets a fresh program directory, set as
 * the module directory, where update_config.xml appears only when the user says yes to a newer
 * version. SetUp points the CA file at the server's certificate and binds DownloadFileA; TearDown
 * unbinds both, so each test starts from the same state. ModalAnswer answers the question box and
 * counts the dialogs. A last test covers StartUpdater.
 */
#include "app/update/UpdateChecker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

#include "app/toolkit/tests/support/ModalAnswer.h"
#include "app/update/FetchlingImport.h"
#include "app/update/UpdateDownload.h"
#include "fetchling/Fetchling.h"
#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "platform/inet/Inet.h"
#include "platform/inet/tests/LoopbackHttpServer.h"
#include "platform/inet/tests/ScriptServer.h"
#include "tests/support/HeldPort.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "xmlconfig/framework/XmlDocumentFile.h"
#include "xmlconfig/update/UpdateConfigDocument.h"

namespace {

using zelvano::testing::ModalAnswer;
using zelvano::testing::ReadHostFile;
using zelvano::testing::ScriptServer;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

// An update description as the project's own writer writes it.
std::string Description(const std::vector<std::pair<CString, CString>>& offers) {
  // Each offer becomes one UpdateNode child carrying the version, a fixed update_url and the
  // description. The bytes come from the same builder the program uses, so they are exactly what a
  // real description file holds.
  Xml_Config_Node<UpdateConfigPayload> root;
  for (const auto& [version, description] : offers) {
    auto node = std::make_unique<Xml_Config_Node<UpdateNodePayload>>();
    node->SetAttr(u"version", version);
    node->SetAttr(u"update_url", u"https://127.0.0.1/zelvano-setup");
    node->SetAttr(u"description", description);
    root.m_children.push_back(std::move(node));
  }
  return BuildXmlDocumentBytes(root);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // A missing pattern fails the test here, so a case never runs silently on unchanged text. Only
  // the first occurrence is replaced.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

int g_downloads = 0;

// fetchling's DownloadFileA, counted.
int CountingDownloadFileA(const char* url, const char* path) {
  // Counts each call and then forwards to the real DownloadFileA, so a test can see how many
  // downloads went through the bound function.
  ++g_downloads;
  return DownloadFileA(url, path);
}

// An HTTPS server on 127.0.0.1 with a certificate of its own, serving the files of a directory; a
// program directory for update_config.xml.
class UpdateCheckerTest : public ::testing::Test {
 protected:
  // The server and its directories are built once for the suite and held through static pointers.
  static void SetUpTestSuite() {
    zelvano::testing::ClearProxyEnvironment();
    files_ = new TempDir;
    certificates_ = new TempDir;
    https_ = new ScriptServer({"https", files_->path(), certificates_->path()});
  }
  static void TearDownTestSuite() {
    // The server goes first, before the directories it serves and whose certificate it uses are
    // removed.
    delete https_;
    delete certificates_;
    delete files_;
  }

  void SetUp() override {
    // A port of 0 means the server never started; every case would then fail for that reason
    // alone.
    ASSERT_NE(https_->port(), 0) << "the HTTPS test server did not start";
    // Makes the checker's description file land in program_dir_, where DescriptionFile looks for
    // it.
    SetModuleDirectoryForTesting(HostToWindowsPath(program_dir_.path()));
    InternetSetCaFile(certificates_->Join("cert.pem"));
    SetDownloadFileAForTesting(&DownloadFileA);
  }
  void TearDown() override {
    SetDownloadFileAForTesting(nullptr);
    InternetSetCaFile("");
  }

  static CString HttpsUrl(const std::string& name) {
    return CString::FromUtf8("https://127.0.0.1:" + std::to_string(https_->port()) + "/" + name);
  }
  // Serves `bytes` as the file `name`; gives its URL.
  static CString Serve(const std::string& name, const std::string& bytes) {
    WriteHostFile(files_->Join(name), bytes);
    return HttpsUrl(name);
  }

  std::string DescriptionFile() const { return program_dir_.Join("update_config.xml"); }
  bool DescriptionFileExists() const { return access(DescriptionFile().c_str(), F_OK) == 0; }

  static TempDir* files_;
  static TempDir* certificates_;
  static ScriptServer* https_;
  TempDir program_dir_;
};

TempDir* UpdateCheckerTest::files_;
TempDir* UpdateCheckerTest::certificates_;
ScriptServer* UpdateCheckerTest::https_;

TEST_F(UpdateCheckerTest, AsksOnlyForANewerVersionAndKeepsTheFileOnlyOnYes) {
  const std::string two_nodes = Description({{u"1.0.0.51", u"a"}, {u"1.0.0.52", u"b"}});
  const std::string one_node = Description({{u"1.0.0.51", u"x"}});
  const std::string node_tag = ComputeXmlHashId(UpdateNodePayload::kTypeName).ToUtf8();
  // A child element with the description root's own tag is read as a node of the root's kind.
  Xml_Config_Node<UpdateConfigPayload> nested_root;
  nested_root.m_children.push_back(std::make_unique<Xml_Config_Node<UpdateConfigPayload>>());

  struct Case {
    const char* name;
    std::string body;
    int answer;  // to the question, when it comes
    bool asked;
    int result;
  };
  const Case cases[] = {
      {"newer-yes", Description({{u"1.0.0.51", u"新功能"}}), wxID_YES, true, 1},
      {"newer-no", Description({{u"1.0.0.51", u"新功能"}}), wxID_NO, true, 0},
      {"same", Description({{u"1.0.0.50", u"d"}}), wxID_YES, false, 0},
      {"text-6", Description({{u"1.0.0.6", u"d"}}), wxID_YES, true, 1},
      {"text-100", Description({{u"1.0.0.100", u"d"}}), wxID_YES, false, 0},
      {"prefix", Description({{u"1.0.0.5", u"d"}}), wxID_YES, false, 0},
      {"short", Description({{u"1.0.1", u"d"}}), wxID_YES, true, 1},
      {"empty-version", Description({{u"", u"d"}}), wxID_YES, false, 0},
      {"no-node", Description({}), wxID_YES, false, 0},
      {"two-nodes", two_nodes, wxID_YES, false, 0},
      {"wrong-tag", Replace(one_node, node_tag, "0123456789"), wxID_YES, false, 0},
      {"nested-root", BuildXmlDocumentBytes(nested_root), wxID_YES, false, 0},
      {"other-root", Replace(Replace(one_node, "<UpdateConfig", "<Zelvano"), "</UpdateConfig>", "</Zelvano>"), wxID_YES,
       false, 0},
      {"not-xml", "<html><body>Moved</body>", wxID_YES, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is served under its own name, so no case can read another case's file.
    const CString url = Serve(std::string(c.name) + ".xml", c.body);
    ModalAnswer answer(c.answer);
    // Only a newer single offer answered with Yes gives 1. For example, "text-6" counts as newer
    // and "text-100" does not, because the versions are compared as text.
    EXPECT_EQ(CUpdateChecker().CheckForUpdate(url), c.result);
    EXPECT_EQ(answer.dialogs(), c.asked ? 1 : 0);
    // The file exists only on Yes. It is removed afterwards so the next case starts without it.
    EXPECT_EQ(DescriptionFileExists(), c.result == 1);
    if (c.result == 1) {
      EXPECT_EQ(ReadHostFile(DescriptionFile()), c.body) << "the file stays for the updater";
      unlink(DescriptionFile().c_str());
    }
  }
}

TEST_F(UpdateCheckerTest, QuestionShowsVersionAndDescriptionAsText) {
  // Percent signs in the version and the description must show up literally in the question, so
  // both are placed into the message as text and never read as a format string.
  const CString url = Serve("percent.xml", Description({{u"1.0.0.51%s", u"修复 100%d 个问题 %s"}}));
  ModalAnswer answer(wxID_NO);
  EXPECT_EQ(CUpdateChecker().CheckForUpdate(url), 0);
  ASSERT_EQ(answer.boxes().size(), 1u);
  EXPECT_EQ(answer.boxes()[0].message,
            wxString::FromUTF8("发现程序更新版本 1.0.0.51%s,\n描述 修复 100%d 个问题 %s\n是否对程序进行更新?"));
  EXPECT_TRUE(answer.boxes()[0].style & wxYES_NO);
  EXPECT_TRUE(answer.boxes()[0].style & wxICON_QUESTION);
  // With No as the answer, the downloaded description is not kept.
  EXPECT_FALSE(DescriptionFileExists());
}

TEST_F(UpdateCheckerTest, FailuresEndInZeroWithoutAQuestion) {
  const std::string newer = Description({{u"1.0.0.51", u"x"}});
  // Valid and newer, but above the size limit.
  const std::string huge =
      Replace(newer, "</UpdateConfig>", "<!--" + std::string(kMaxUpdateDescriptionBytes, 'p') + "--></UpdateConfig>");
  WriteHostFile(program_dir_.Join("secret.txt"), "secret-of-the-user");
  // The DOCTYPE declares an entity that refers to a file in the program directory. The entity is
  // used inside the node's text, and the check must still end in 0 with no question.
  const std::string entity = "<?xml version=\"1.0\"?>\n<!DOCTYPE UpdateConfig [<!ENTITY leak SYSTEM \"file://" +
                             program_dir_.Join("secret.txt") + "\">]>\n" +
                             Replace(newer.substr(newer.find("<UpdateConfig")), "</UpdateNode>", "&leak;</UpdateNode>");
  zelvano::testing::LoopbackHttpServer http;
  http.Set("/update.xml", zelvano::testing::HttpResponse(200, newer));
  // Holds a loopback port that nobody accepts on, so the connection is refused.
  const zelvano::testing::HeldLoopbackPort refusing;
  const std::string closed_port = std::to_string(refusing.port());

  struct Case {
    const char* name;
    CString url;
    bool trust;
  };
  const Case cases[] = {
      {"huge body", Serve("huge.xml", huge), true},
      {"external entity", Serve("entity.xml", entity), true},
      {"error page", HttpsUrl("missing.xml"), true},
      {"untrusted certificate", Serve("newer.xml", newer), false},
      {"plain http", CString::FromUtf8(http.Url("/update.xml")), true},
      {"no server", CString::FromUtf8("https://127.0.0.1:" + closed_port + "/update.xml"), true},
      {"no scheme", HttpsUrl("newer.xml").Mid(8), true},
      {"user information", u"https://u:p@" + HttpsUrl("newer.xml").Mid(8), true},
      {"empty", CString(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the CA file leaves the server's own certificate unknown, for the untrusted case
    // only.
    InternetSetCaFile(c.trust ? certificates_->Join("cert.pem") : "");
    // A stale description file is written before each case and must be gone afterwards, so every
    // failure also removes an earlier file.
    WriteHostFile(DescriptionFile(), "left over");
    ModalAnswer answer(wxID_YES);
    EXPECT_EQ(CUpdateChecker().CheckForUpdate(c.url), 0);
    EXPECT_EQ(answer.dialogs(), 0);
    EXPECT_FALSE(DescriptionFileExists());
  }
  // The plain HTTP server must have seen no request at all, not just an answer that was refused.
  EXPECT_TRUE(http.Requests().empty()) << "an http URL is refused before any contact";

  // The same newer description, trusted, over https, but without fetchling's DownloadFileA: nothing.
  InternetSetCaFile(certificates_->Join("cert.pem"));
  // Without the bound DownloadFileA, even a valid, trusted and newer description gives 0 with no
  // question.
  SetDownloadFileAForTesting(nullptr);
  {
    ModalAnswer answer(wxID_YES);
    EXPECT_EQ(CUpdateChecker().CheckForUpdate(Serve("newer.xml", newer)), 0);
    EXPECT_EQ(answer.dialogs(), 0);
  }
  // With it, the download goes through it and the question comes.
  SetDownloadFileAForTesting(&CountingDownloadFileA);
  g_downloads = 0;
  ModalAnswer answer(wxID_NO);
  EXPECT_EQ(CUpdateChecker().CheckForUpdate(Serve("newer.xml", newer)), 0);
  EXPECT_EQ(answer.dialogs(), 1);
  // Exactly one download goes through the bound function before the question appears.
  EXPECT_EQ(g_downloads, 1);
}

TEST(StartUpdaterTest, StartsTheUpdaterOfTheProgramDirectoryInThatDirectory) {
  TempDir program_dir;
  // StartUpdater looks for the updater in the module directory, which here is the temporary one.
  SetModuleDirectoryForTesting(HostToWindowsPath(program_dir.path()));
  // No updater there: nothing happens.
  StartUpdater();

  const std::string updater = program_dir.Join("autoupdate");
  // The script writes to a temporary file and then renames it, so once started.txt exists it holds
  // both lines in full. The lines are the physical working directory and the number of arguments.
  WriteHostFile(updater, "#!/bin/sh\n{ pwd -P; echo \"$#\"; } > started.tmp && mv started.tmp started.txt\n");
  ASSERT_EQ(chmod(updater.c_str(), 0755), 0);
  StartUpdater();
  // StartUpdater does not wait for the updater, so the test polls for its output.
  zelvano::testing::WaitUntil([&] { return access(program_dir.Join("started.txt").c_str(), F_OK) == 0; });
  char real[PATH_MAX];
  // pwd -P resolves symbolic links, so the expected directory has to be resolved as well.
  ASSERT_NE(realpath(program_dir.path().c_str(), real), nullptr);
  // "0" means the updater was started with no arguments, and the first line shows it ran in the
  // program directory.
  EXPECT_EQ(ReadHostFile(program_dir.Join("started.txt")), std::string(real) + "\n0\n");
}

}  // namespace
