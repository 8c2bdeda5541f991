/*
 * Checks that LoadFetchling binds DownloadFileA from the library file it is given, and reports
 * failure when it cannot. It covers three cases: the real library, a path with no file, and a
 * library without that function. On failure the error text must name whatever was missing.
 */
#include "app/update/FetchlingImport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FetchlingImportTest, BindsDownloadFileAOrTellsWhatIsMissing) {
  struct Case {
    const char* name;
    const char* library;
    bool loads;
    const char* error_names;
  };
  const Case cases[] = {
      {"the library", FETCHLING_LIBRARY_FILE, true, ""},
      {"no library", "/nonexistent/libfetchling.so", false, "/nonexistent/libfetchling.so"},
      {"a library without the function", LANPROBE_LIBRARY_FILE, false, "DownloadFileA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears any binding left by an earlier case, so the next check sees only what this load did.
    SetDownloadFileAForTesting(nullptr);
    std::string error;
    EXPECT_EQ(LoadFetchling(c.library, &error), c.loads);
    // The bound function pointer must be set exactly when the load succeeds.
    EXPECT_EQ(ImportedDownloadFileA() != nullptr, c.loads);
    EXPECT_NE(error.find(c.error_names), std::string::npos) << error;
  }
  // Leaves DownloadFileA unbound for the tests that run after this one.
  SetDownloadFileAForTesting(nullptr);
}

}  // namespace
