// Feeds each input to the load of the downloaded-files registry as the file it reads. Each record read
// must be found by its own source; whatever loaded is saved, and the saved file must load whole to the
// same number of records.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = MakeFuzzScratchDir("fuzz-downloaded");
  // No log directory: the operation log stays in memory.
  fs::create_directory(g_dir / "program");
  SetModuleDirectoryForTesting(HostToWindowsPath((g_dir / "program").string()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path work = g_dir / "work";
  fs::create_directory(work);
  {
    std::ofstream out(work / "downloaded.dat", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FuzzCheck(out.good(), "cannot write the input");
  }
  CDownloadedFileList list;
  list.Serialize(0, HostToWindowsPath((work / "downloaded.dat").string()));
  for (int i = 0; i < list.GetCount(); ++i) {
    const DownloadedFileRecord& record = list.GetRecord(i);
    FuzzCheck(list.Contains(record.server_ip, record.source_path), "a record is not found by its own source");
  }
  const CString saved = HostToWindowsPath((work / "saved.dat").string());
  if (list.Serialize(1, saved)) {
    CDownloadedFileList again;
    FuzzCheck(again.Serialize(0, saved), "a saved registry does not load whole");
    FuzzCheck(again.GetCount() == list.GetCount(), "the saved registry lost records");
  }
  fs::remove_all(work);
  DropOperationLog();
  return 0;
}
