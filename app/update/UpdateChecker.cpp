#include "app/update/UpdateChecker.h"

#include <wx/utils.h>

#include "app/toolkit/Shell.h"
#include "app/toolkit/WxMessageBox.h"
#include "app/update/ProgramVersion.h"
#include "app/update/UpdateDownload.h"
#include "common/paths/FileHelpers.h"
#include "platform/fs/FileAttributes.h"
#include "xmlconfig/update/UpdateConfigDocument.h"

namespace {

constexpr char16_t kDescriptionFile[] = u"\\update_config.xml";
constexpr char16_t kUpdaterFile[] = u"\\autoupdate";
constexpr char16_t kQuestion[] = u"发现程序更新版本 %s,\n描述 %s\n是否对程序进行更新?";

struct OfferedUpdate {
  CString version;
  CString description;
};

// The single UpdateNode of the description; empty texts when the file does not load, or the root holds
// no child, several, or one of another kind.
OfferedUpdate ReadDescription(const CString& path) {
  OfferedUpdate offer;
  CUpdateConfigDocument document;
  document.Load(path);
  if (document.GetUpdateNodeCount() != 1) return offer;
  const auto* node = dynamic_cast<const Xml_Config_Node<UpdateNodePayload>*>(document.GetUpdateNode(0));
  if (node == nullptr) return offer;
  offer.version = node->GetAttr(u"version");
  offer.description = node->GetAttr(u"description");
  return offer;
}

}  // namespace

int CUpdateChecker::CheckForUpdate(const CString& url) {
  const CString path = GetModuleDirectory() + kDescriptionFile;
  bool downloaded = false;
  {
    wxBusyCursor busy;
    downloaded = DownloadUpdateDescription(url, path);
  }
  if (!downloaded) {
    DeleteFileW(path);
    return 0;
  }
  int result = 0;
  const OfferedUpdate offer = ReadDescription(path);
  if (IsNewerVersion(offer.version, kProgramVersion)) {
    // The server's texts are arguments of the fixed question, never part of the format.
    result = AskYesNo(FormatText(kQuestion, offer.version, offer.description)) ? 1 : 0;
  }
  if (result == 0) DeleteFileW(path);
  return result;
}

void StartUpdater() {
  const CString directory = GetModuleDirectory();
  StartProgram(directory + kUpdaterFile, {}, directory);
}
