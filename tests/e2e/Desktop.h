#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/toolkit/tests/support/PrivateDisplay.h"

namespace zelvano::testing {

struct Point {
  int x = 0;
  int y = 0;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool Contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
};

// Pixels as 0xAARRGGBB, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A PNG file read with ImageMagick's convert; empty when it cannot be read.
Picture ReadPng(const std::string& path);
// Writes `picture` as a PNG file (for looking at what a test saw).
bool WritePng(const Picture& picture, const std::string& path);

// Where `icon` is drawn inside `area` of `screen`: the top-left corner of the first place, row by row,
// where every opaque pixel of the icon matches; nothing when it is not there.
std::optional<Point> FindPicture(const Picture& screen, const Picture& icon, const Rect& area);
// Every such place, row by row.
std::vector<Point> FindPictures(const Picture& screen, const Picture& icon, const Rect& area);

// A desktop of the test's own: an X server with a window manager (openbox), driven only through X
// input events (XTest), as a user's mouse and keyboard would. Programs started afterwards show on it.
class Desktop {
 public:
  Desktop() = default;
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Starts the server, with a screen of `screen` pixels ("WIDTHxHEIGHT"), and the window manager; false,
  // with the reason, when either does not come up.
  bool Start(std::string* error, const std::string& screen = "1280x1024");

  Picture Grab() const;
  Rect Screen() const;

  // The frame of the managed window whose title contains `title` (UTF-8).
  std::optional<Rect> FindWindow(const std::string& title) const;
  // The frames of every such window, oldest first (the order the window manager took them in).
  std::vector<Rect> FindWindows(const std::string& title) const;

  // How many shown managed windows have a title that contains `title`.
  int CountWindows(const std::string& title) const;

  // True when the window whose title contains `title` has the keyboard focus.
  bool IsActive(const std::string& title) const;

  // The frame of the popup menu that is up (an unmanaged top-level window larger than a tooltip).
  std::optional<Rect> FindPopup() const;

  void MoveTo(Point at);
  void Click(Point at, int button = 1);
  void DoubleClick(Point at);
  // Presses and releases a key (an X keysym), with modifiers held (keysyms too).
  void Key(unsigned long keysym, const std::vector<unsigned long>& modifiers = {});
  // Types ASCII text, holding Shift for the characters that need it.
  void Type(const std::string& text);

 private:
  void Flush();

  PrivateDisplay server_;
  Display* display_ = nullptr;
  pid_t window_manager_ = -1;
};

// How often waits on the screen look again: grabbing it is dear.
constexpr std::chrono::milliseconds kScreenPoll{50};

}  // namespace zelvano::testing
