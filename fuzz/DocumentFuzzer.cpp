// Feeds each input to the loaders of the stored documents as the file they read. The first byte picks
// the document: the options, the sites, the unfinished tasks or the update description; the rest is
// the file. A document that loaded is saved and must load again from what was saved.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "platform/protect/PasswordProtect.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"
#include "xmlconfig/sites/SiteDocument.h"
#include "xmlconfig/tasks/TaskDocument.h"
#include "xmlconfig/update/UpdateConfigDocument.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;

void WriteInput(const fs::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  FuzzCheck(out.good(), "cannot write " + path.string());
}

template <typename Document>
void LoadSaveLoad(const CString& input, const CString& saved) {
  Document document;
  if (!document.Load(input)) return;
  if (!document.SaveXmlDocument(saved)) return;
  Document again;
  FuzzCheck(again.Load(saved), "a saved document does not load");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = MakeFuzzScratchDir("fuzz-documents");
  // No log directory: the operation log stays in memory.
  fs::create_directory(g_dir / "program");
  SetModuleDirectoryForTesting(HostToWindowsPath((g_dir / "program").string()));
  fs::create_directory(g_dir / "key");
  SetPasswordKeyDirectoryForTesting((g_dir / "key").string());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0] % 4;
  const fs::path work = g_dir / "work";
  fs::create_directory(work);
  WriteInput(work / "input.xml", data + 1, size - 1);
  const CString input = HostToWindowsPath((work / "input.xml").string());
  const CString saved = HostToWindowsPath((work / "saved.xml").string());
  switch (kind) {
    case 0: LoadSaveLoad<CAppConfigDocument>(input, saved); break;
    case 1: LoadSaveLoad<CSiteDocument>(input, saved); break;
    case 2: LoadSaveLoad<CTaskDocument>(input, saved); break;
    default: {
      CUpdateConfigDocument update;
      if (update.Load(input)) {
        for (int i = 0; i < update.GetUpdateNodeCount(); ++i) FuzzCheck(update.GetUpdateNode(i) != nullptr, "node");
      }
      break;
    }
  }
  fs::remove_all(work);
  DropOperationLog();
  return 0;
}
