/*
 * Checks that GetModuleFileNameW reports the running test program as the Windows form of
 * /proc/self/exe. It also checks that SetModuleDirectoryForTesting replaces only the directory
 * part, both with and without a trailing backslash, while the file name stays zelvano.
 */
#include "platform/fs/ModulePath.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/fs/WindowsPath.h"
#include "tests/support/PrintCString.h"

namespace {

TEST(ModulePathTest, IsTheRunningProgramInWindowsForm) {
  CString name = GetModuleFileNameW();
  EXPECT_EQ(name, HostToWindowsPath(std::filesystem::read_symlink("/proc/self/exe")));
  EXPECT_EQ(name.Mid(name.ReverseFind(u'\\') + 1), u"platform_fs_tests");
}

TEST(ModulePathTest, TestDirectoryReplacesTheProgramPath) {
  // In a child, so the override does not reach other tests of this process.
  EXPECT_EXIT(
      {
        SetModuleDirectoryForTesting(u"Z:\\tmp\\prog");
        bool plain = GetModuleFileNameW() == u"Z:\\tmp\\prog\\zelvano";
        SetModuleDirectoryForTesting(u"Z:\\tmp\\other\\");
        bool trailing = GetModuleFileNameW() == u"Z:\\tmp\\other\\zelvano";
        _exit(plain && trailing ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
