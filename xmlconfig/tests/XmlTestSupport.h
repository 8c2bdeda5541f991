#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/text/CString.h"
#include "tests/support/TempDir.h"
#include "xmlconfig/framework/XmlHashId.h"

namespace zelvano::testing {

// A temporary directory for document files and the password key; paths in Windows form.
class XmlConfigTest : public ::testing::Test {
 protected:
  XmlConfigTest();

  // The Windows form of a file of the temporary directory.
  CString WinPath(const std::string& name) const;
  std::string Read(const std::string& name) const { return ReadHostFile(dir_.Join(name)); }
  void Write(const std::string& name, const std::string& bytes) const { WriteHostFile(dir_.Join(name), bytes); }
  bool Exists(const std::string& name) const;

  TempDir dir_;
};

// The node tag of a payload type as UTF-8.
template <typename Payload>
std::string Tag() {
  return ComputeXmlHashId(Payload::kTypeName).ToUtf8();
}

// The number of entries of the operation log of the process, and its newest entry.
size_t LogEntryCount();
std::string NewestLogText();
int NewestLogKind();

}  // namespace zelvano::testing
