/*
 * Test helpers. The fixture sends the password key store to a keys folder inside its temporary
 * directory and maps file names to host or Windows paths. The free functions read the process-wide
 * operation log while holding its lock and treat front() as the newest entry.
 */
#include "xmlconfig/tests/XmlTestSupport.h"

#include <sys/stat.h>

#include "common/log/OperationLog.h"
#include "platform/fs/WindowsPath.h"
#include "platform/protect/PasswordProtect.h"

namespace zelvano::testing {

// The key directory is set before any test body runs, so password protection in each test keeps
// its keys inside this fixture's directory.
XmlConfigTest::XmlConfigTest() { SetPasswordKeyDirectoryForTesting(dir_.Join("keys")); }

CString XmlConfigTest::WinPath(const std::string& name) const { return HostToWindowsPath(dir_.Join(name)); }

bool XmlConfigTest::Exists(const std::string& name) const {
  struct stat st;
  // lstat does not follow symlinks, so a dangling link still counts as existing.
  return lstat(dir_.Join(name).c_str(), &st) == 0;
}

size_t LogEntryCount() {
  CLockedOperationLog& log = CLockedOperationLog::Instance();
  log.Lock();
  const size_t count = log.records().size();
  log.Unlock();
  return count;
}

std::string NewestLogText() {
  CLockedOperationLog& log = CLockedOperationLog::Instance();
  log.Lock();
  // An empty log yields an empty string.
  const std::string text = log.records().empty() ? std::string() : CString(log.records().front().text).ToUtf8();
  log.Unlock();
  return text;
}

int NewestLogKind() {
  CLockedOperationLog& log = CLockedOperationLog::Instance();
  log.Lock();
  // -1 marks an empty log.
  const int kind = log.records().empty() ? -1 : log.records().front().kind;
  log.Unlock();
  return kind;
}

}  // namespace zelvano::testing
