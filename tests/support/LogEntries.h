/*
 * Counts the operation log records whose text, converted to UTF-8, contains a substring. The log's
 * lock is held while the records are read.
 */
#pragma once

#include <string>

#include "common/log/OperationLog.h"
#include "platform/text/CString.h"

namespace zelvano::testing {

// The operation log's entries that hold `part`.
inline int LogEntriesWith(const std::string& part) {
  CLockedOperationLog& log = CLockedOperationLog::Instance();
  log.Lock();
  int count = 0;
  for (const OperationLogRecord& record : log.records()) {
    if (CString(record.text).ToUtf8().find(part) != std::string::npos) ++count;
  }
  log.Unlock();
  return count;
}

}  // namespace zelvano::testing
