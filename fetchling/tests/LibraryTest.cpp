#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "fetchling/Fetchling.h"
#include "fetchling/tests/RecordingWindow.h"
#include "platform/fs/WindowsPath.h"
#include "platform/inet/tests/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"

namespace {

// The output lines of a command run by the shell.
std::vector<std::string> Lines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return lines;
}

TEST(FetchlingLibraryTest, ExportsExactlyTheFiveDownloadFunctions) {
  std::set<std::string> names;
  for (const std::string& line : Lines("nm -D --defined-only --format=posix '" FETCHLING_LIBRARY_FILE "'")) {
    names.insert(line.substr(0, line.find(' ')));
  }
  const std::set<std::string> expected = {
      "_Z13DownloadFileAPKcS0_",                    // DownloadFileA(char const*, char const*)
      "_Z13DownloadFileBPKcS0_jP14CMessageWindow",  // DownloadFileB(char const*, char const*, unsigned, HWND)
      "_Z13DownloadFileCPKcS0_jP14CMessageWindow",  // DownloadFileC(char const*, char const*, unsigned, HWND)
      "_Z8ShowFileji",                              // ShowFile(unsigned, int)
      "_Z11GetFileSizeij",                          // GetFileSize(int, unsigned)
  };
  EXPECT_EQ(names, expected);
}

TEST(FetchlingLibraryTest, NeedsNoOtherLibraryOfTheProject) {
  std::vector<std::string> lines = Lines("ldd '" FETCHLING_LIBRARY_FILE "'");
  ASSERT_FALSE(lines.empty());
  bool curl = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("not found"), std::string::npos) << line;
    EXPECT_EQ(line.find(ZELVANO_BUILD_DIR), std::string::npos) << line;
    if (line.find("libcurl") != std::string::npos) curl = true;
  }
  EXPECT_TRUE(curl);
}

TEST(FetchlingLibraryTest, DownloadsThroughTheLibrary) {
  zelvano::testing::ClearProxyEnvironment();
  zelvano::testing::LoopbackHttpServer server;
  server.Set("/update.xml", zelvano::testing::HttpResponse(200, std::string(6000, 'u')));
  zelvano::testing::TempDir dir;
  zelvano::testing::RecordingWindow window;
  std::string target = HostToWindowsPath(dir.Join("update_config.xml")).ToUtf8();
  EXPECT_EQ(DownloadFileB(server.Url("/update.xml").c_str(), target.c_str(), 6000, &window), 1);
  EXPECT_EQ(window.wparams(), (std::vector<uintptr_t>{68, 100}));
  EXPECT_EQ(DownloadFileA(server.Url("/update.xml").c_str(), target.c_str()), 1);
  EXPECT_EQ(zelvano::testing::ReadHostFile(dir.Join("update_config.xml")), std::string(6000, 'u'));
  ShowFile(1, 2);
  EXPECT_EQ(GetFileSize(3, 4), 0);
}

}  // namespace
