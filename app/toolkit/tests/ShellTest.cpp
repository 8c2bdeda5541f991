/*
 * Tests program starting and the desktop hand-offs with a recorder script that writes its working
 * directory and arguments to a file next to itself; each test then polls for that file. PATH and
 * the D-Bus session address are overridden with ScopedEnv, so that a recorder named xdg-open is
 * found first and no file manager can answer.
 */
#include "app/toolkit/Shell.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/fs/WindowsPath.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

using zelvano::testing::ReadHostFile;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The name pointer is kept, so it must outlive the object; the old value, if there is one, is
    // copied so it can be restored.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ShellTest : public ::testing::Test {
 protected:
  // A program that writes its working directory and then each argument, one a line, to <name>.out.
  std::string WriteRecorder(const std::string& name) {
    const std::string path = dir_.Join(name);
    // The output is written to a temporary file and then renamed, so WaitForRecord, which waits
    // only for the file to exist, never reads it half-written; the file is named after the script,
    // e.g. xdg-open.out.
    WriteHostFile(path,
                  "#!/bin/sh\n"
                  "out=\"$(dirname \"$0\")/$(basename \"$0\").out\"\n"
                  "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\" && mv \"$out.tmp\" "
                  "\"$out\"\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  // The lines the recorder `name` wrote; empty when it did not run within the deadline.
  std::vector<std::string> WaitForRecord(const std::string& name) {
    const std::string out = dir_.Join(name + ".out");
    zelvano::testing::WaitUntil([&] {
      struct stat status {};
      return stat(out.c_str(), &status) == 0;
    });
    std::vector<std::string> lines;
    std::istringstream text(ReadHostFile(out));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir_;
};

TEST_F(ShellTest, ProgramGetsEachArgumentAsItIsWithoutAShell) {
  const std::string program = WriteRecorder("updater");
  mkdir(dir_.Join("work").c_str(), 0755);
  // Shell syntax that would create `injected` if any shell ran, a quote mix, non-ASCII text, a
  // glob and an empty argument, each of which must arrive unchanged.
  const std::vector<CString> args{u"a b", u"$(touch injected)", u"x;touch injected", u"'q\"", u"中文", u"*", u""};

  ASSERT_TRUE(StartProgram(HostToWindowsPath(program), args, HostToWindowsPath(dir_.Join("work"))));
  const std::vector<std::string> lines = WaitForRecord("updater");
  // One line for pwd plus one per argument; the empty argument becomes an empty line.
  ASSERT_EQ(lines.size(), args.size() + 1);
  EXPECT_EQ(lines[0], dir_.Join("work"));
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(lines[i + 1], args[i].ToUtf8());
  struct stat status {};
  EXPECT_NE(stat(dir_.Join("work/injected").c_str(), &status), 0);
}

TEST_F(ShellTest, ProgramThatCannotStartIsReported) {
  EXPECT_FALSE(StartProgram(HostToWindowsPath(dir_.Join("missing")), {}, CString()));
  WriteHostFile(dir_.Join("not-executable"), "#!/bin/sh\n");
  EXPECT_FALSE(StartProgram(HostToWindowsPath(dir_.Join("not-executable")), {}, CString()));
  // A missing file, a file without execute permission, a relative name and a path on Q: are each
  // expected to fail.
  EXPECT_FALSE(StartProgram(u"updater", {}, CString()));
  EXPECT_FALSE(StartProgram(u"Q:\\updater", {}, CString()));
}

TEST_F(ShellTest, FilesAndFoldersGoToTheDesktopOpener) {
  WriteRecorder("xdg-open");
  ScopedEnv path("PATH", dir_.path() + ":" + std::getenv("PATH"));
  WriteHostFile(dir_.Join("a file.mp3"), "x");

  ASSERT_TRUE(OpenWithDesktop(HostToWindowsPath(dir_.Join("a file.mp3"))));
  const std::vector<std::string> lines = WaitForRecord("xdg-open");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], dir_.Join("a file.mp3"));
}

TEST_F(ShellTest, ShowInFolderOpensTheFolderWhenNoFileManagerAnswers) {
  WriteRecorder("xdg-open");
  ScopedEnv path("PATH", dir_.path() + ":" + std::getenv("PATH"));
  // The session bus address points at a socket that does not exist, so no file manager answers and
  // the file's folder goes to xdg-open.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.Join("no-bus"));
  mkdir(dir_.Join("music").c_str(), 0755);
  WriteHostFile(dir_.Join("music/song.mp3"), "x");

  ASSERT_TRUE(ShowInFolder(HostToWindowsPath(dir_.Join("music/song.mp3"))));
  const std::vector<std::string> lines = WaitForRecord("xdg-open");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], dir_.Join("music"));
}

}  // namespace
