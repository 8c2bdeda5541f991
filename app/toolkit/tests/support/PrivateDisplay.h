#pragma once

#include <sys/types.h>

#include <string>

namespace zelvano::testing {

// An X server of this test process alone, so that windows, focus and simulated keys of tests running
// side by side never meet. Xvfb picks a free display itself; the server ends with this object, or with
// the process when it dies.
class PrivateDisplay {
 public:
  PrivateDisplay() = default;
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // Starts the server with a screen of `screen` ("WIDTHxHEIGHTxDEPTH") and points DISPLAY at it; false
  // (DISPLAY untouched) when it cannot start.
  bool Start(const std::string& screen = "1280x1024x24");
  // The display name given to DISPLAY, ":N".
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace zelvano::testing
