/*
 * Prepares every options test. Password keys go under the test's temporary directory, the
 * process-wide options document is emptied and rebuilt from its defaults, and message boxes go
 * into a static list. The destructor removes the hook again. SavedOptions writes the document to a
 * file in the temporary directory and returns that file's bytes.
 */
#include "app/options/tests/OptionsTestSupport.h"

#include "platform/fs/WindowsPath.h"
#include "platform/protect/PasswordProtect.h"
#include "platform/ui/MessageBox.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace zelvano::testing {

namespace {
void RecordMessage(const CString& text) { OptionsTest::Messages().push_back(text); }
}  // namespace

OptionsTest::OptionsTest() {
  SetPasswordKeyDirectoryForTesting(dir_.Join("keys"));
  CAppConfigDocument& doc = CAppConfigDocument::Instance();
  // The document is shared by the whole process, so its children are cleared before defaults are
  // built, or values from an earlier test would remain.
  doc.GetRoot().m_children.clear();
  doc.BuildDefaults();
  Messages().clear();
  SetMessageBoxHook(RecordMessage);
}

OptionsTest::~OptionsTest() { SetMessageBoxHook(nullptr); }

std::vector<CString>& OptionsTest::Messages() {
  // One list for the whole process; each test's constructor clears it.
  static std::vector<CString> messages;
  return messages;
}

CString OptionsTest::WinPath(const std::string& relative) const { return HostToWindowsPath(dir_.Join(relative)); }

std::string OptionsTest::SavedOptions() const {
  const std::string name = "saved.xml";
  EXPECT_TRUE(CAppConfigDocument::Instance().SaveXmlDocument(WinPath(name)));
  return ReadHostFile(dir_.Join(name));
}

}  // namespace zelvano::testing
