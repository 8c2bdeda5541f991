#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/CString.h"
#include "tests/support/TempDir.h"

namespace zelvano::testing {

// Every test starts from the default options document of this process, with a password key and a
// place for files of its own; message boxes are recorded instead of shown.
class OptionsTest : public ::testing::Test {
 public:
  // The texts of the message boxes shown in this test.
  static std::vector<CString>& Messages();

 protected:
  OptionsTest();
  ~OptionsTest() override;

  // The Windows form of a path of the temporary directory.
  CString WinPath(const std::string& relative) const;
  // The options document of the process, as its file would hold it.
  std::string SavedOptions() const;

  TempDir dir_;
};

}  // namespace zelvano::testing
