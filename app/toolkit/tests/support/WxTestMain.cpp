#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include "app/toolkit/tests/support/PrivateDisplay.h"

namespace {

// Debian's wx asserts open a modal dialog, which would hang the test; fail the test instead.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " "
                                        << msg.utf8_str();
}

}  // namespace

int main(int argc, char** argv) {
  // A send to a closed peer must fail, not end the test run.
  std::signal(SIGPIPE, SIG_IGN);
  setenv("NO_AT_BRIDGE", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (at build time) needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  // Tests run side by side; each process gets an X server of its own. Without Xvfb the given DISPLAY
  // is used.
  zelvano::testing::PrivateDisplay display;
  if (!display.Start()) std::fprintf(stderr, "no private X server; using the given display\n");

  wxSetAssertHandler(&FailOnAssert);
  // A GUI application object; without one wx starts as a console program.
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "wxWidgets could not start on display '%s'\n", display ? display : "");
    return 1;
  }
  wxInitAllImageHandlers();
  const int result = RUN_ALL_TESTS();
  wxEntryCleanup();
  return result;
}
