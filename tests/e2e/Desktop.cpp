/*
 * Gives end-to-end tests a desktop of their own and a way to see it. Start brings up an X server
 * through PrivateDisplay, opens a connection, checks for XTest and forks openbox. The window
 * queries then read EWMH properties of the root window, and the input calls send pointer and key
 * events through XTest. Grab copies the root window into an opaque 0xAARRGGBB Picture, and
 * FindPicture and FindPictures search that copy for icons loaded with ReadPng, comparing only the
 * icon's opaque pixels within a per-channel tolerance. Every member but the free functions uses
 * the connection Start opens, so Start must succeed first.
 */
#include "tests/e2e/Desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/Wait.h"

namespace zelvano::testing {
namespace {

using namespace std::chrono_literals;

// Opaque icon pixels match a drawn pixel when every channel is this close (the drawing may blend edges).
constexpr int kChannelTolerance = 12;
// How many times Start asks PrivateDisplay for a server before giving up.
constexpr int kServerAttempts = 3;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Compares only the red, green and blue bytes and ignores alpha. For example, 0xFF102030 and
// 0xFF1C2A26 differ by 12, 10 and 6, all within tolerance, so they match.
bool Close(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    const int ca = static_cast<int>((a >> shift) & 0xFF);
    const int cb = static_cast<int>((b >> shift) & 0xFF);
    if (ca - cb > kChannelTolerance || cb - ca > kChannelTolerance) return false;
  }
  return true;
}

// Tests the icon with its top-left corner at (x, y). The caller keeps the whole icon inside the
// screen, because At does not check bounds.
bool MatchesAt(const Picture& screen, const Picture& icon, int x, int y) {
  bool any = false;
  for (int j = 0; j < icon.height; ++j) {
    for (int i = 0; i < icon.width; ++i) {
      const uint32_t pixel = icon.At(i, j);
      // Pixels that are not fully opaque, including anti-aliased edges, are left out of the
      // comparison.
      if ((pixel >> 24) != 0xFF) continue;
      any = true;
      if (!Close(pixel, screen.At(x + i, y + j))) return false;
    }
  }
  // An icon with no opaque pixel matches nowhere, so it is never found everywhere.
  return any;
}

// The value of a window property of that type, as the server keeps it; empty when there is none.
std::vector<unsigned char> ReadProperty(Display* display, Window window, const char* name, Atom type, int* format,
                                        unsigned long* count) {
  Atom actual = None;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> value;
  *count = 0;
  // Asks for at most 1024 units and does not delete the property. A type mismatch leaves data
  // null, so the result is empty.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actual, format,
                         count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib returns format-32 items as longs, which are 8 bytes each on LP64, so that is the unit;
    // formats 8 and 16 use 1 and 2 bytes.
    const size_t unit = *format == 32 ? sizeof(long) : static_cast<size_t>(*format / 8);
    value.assign(data, data + *count * unit);
  }
  if (data != nullptr) XFree(data);
  return value;
}

std::string WindowTitle(Display* display, Window window) {
  int format = 0;
  unsigned long count = 0;
  const std::vector<unsigned char> title =
      ReadProperty(display, window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False), &format, &count);
  return std::string(title.begin(), title.end());
}

std::vector<Window> ManagedWindows(Display* display) {
  int format = 0;
  unsigned long count = 0;
  const std::vector<unsigned char> ids =
      ReadProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW, &format, &count);
  static_assert(sizeof(Window) == sizeof(long), "format-32 properties come as longs");
  std::vector<Window> windows(count);
  // Copies only when the property really is format 32. Otherwise the vector holds count
  // zero-valued windows.
  if (format == 32 && !ids.empty()) std::memcpy(windows.data(), ids.data(), count * sizeof(long));
  return windows;
}

// Windows come and go while the desktop looks at them: a request about one that just went fails
// (the caller sees the failed reply) instead of ending the process. Other errors end it as before.
XErrorHandler g_default_error_handler = nullptr;

int IgnoreVanishedWindows(Display* display, XErrorEvent* event) {
  // Dropping these two errors lets a request about a closed window fail through its return value
  // instead of ending the process. Every other error goes to the handler Xlib had before.
  if (event->error_code == BadWindow || event->error_code == BadDrawable) return 0;
  return g_default_error_handler(display, event);
}

bool HasWindowManager(Display* display) {
  int format = 0;
  unsigned long count = 0;
  ReadProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &format, &count);
  // openbox sets this root property once it runs, so exactly one window means the window manager
  // is up.
  return count == 1;
}

}  // namespace

Picture ReadPng(const std::string& path) {
  Picture picture;
  // The first command prints "WIDTH HEIGHT". If it cannot be parsed, both values are reset so the
  // check below returns an empty Picture.
  FILE* size = popen(("identify -format '%w %h' " + Quote(path) + " 2>/dev/null").c_str(), "r");
  if (size == nullptr) return picture;
  if (fscanf(size, "%d %d", &picture.width, &picture.height) != 2) picture.width = picture.height = 0;
  pclose(size);
  if (picture.width <= 0 || picture.height <= 0) return Picture{};
  FILE* pipe = popen(("convert " + Quote(path) + " -depth 8 rgba:- 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return Picture{};
  std::vector<unsigned char> bytes(static_cast<size_t>(picture.width) * picture.height * 4);
  const size_t read = fread(bytes.data(), 1, bytes.size(), pipe);
  pclose(pipe);
  if (read != bytes.size()) return Picture{};
  picture.pixels.resize(bytes.size() / 4);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const unsigned char* p = &bytes[i * 4];
    // The raw stream is R, G, B, A bytes, which are packed as 0xAARRGGBB to match Grab and Close.
    picture.pixels[i] = (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
  return picture;
}

bool WritePng(const Picture& picture, const std::string& path) {
  // Only RGB bytes are sent, so any alpha is dropped from the file.
  const std::string command = "convert -size " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                              " -depth 8 rgb:- " + Quote(path);
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) return false;
  std::vector<unsigned char> bytes;
  bytes.reserve(picture.pixels.size() * 3);
  for (uint32_t pixel : picture.pixels) {
    bytes.push_back(static_cast<unsigned char>(pixel >> 16));
    bytes.push_back(static_cast<unsigned char>(pixel >> 8));
    bytes.push_back(static_cast<unsigned char>(pixel));
  }
  const bool written = fwrite(bytes.data(), 1, bytes.size(), pipe) == bytes.size();
  // Success needs every byte written and convert exiting with status 0.
  return pclose(pipe) == 0 && written;
}

std::vector<Point> FindPictures(const Picture& screen, const Picture& icon, const Rect& area) {
  std::vector<Point> found;
  if (icon.width == 0 || icon.height == 0) return found;
  // The last corner at which the icon still fits in both area and screen. For example, with area
  // {0,0,1280,1024}, a 1280-wide screen and a 16-wide icon, right is 1264, and that corner covers
  // columns 1264 to 1279.
  const int right = std::min(area.x + area.width, screen.width) - icon.width;
  const int bottom = std::min(area.y + area.height, screen.height) - icon.height;
  // Negative area origins are clamped to 0. If the icon does not fit, bottom or right falls below
  // the start and nothing is searched.
  for (int y = std::max(area.y, 0); y <= bottom; ++y) {
    for (int x = std::max(area.x, 0); x <= right; ++x) {
      if (MatchesAt(screen, icon, x, y)) found.push_back({x, y});
    }
  }
  return found;
}

std::optional<Point> FindPicture(const Picture& screen, const Picture& icon, const Rect& area) {
  if (icon.width == 0 || icon.height == 0) return std::nullopt;
  const int right = std::min(area.x + area.width, screen.width) - icon.width;
  const int bottom = std::min(area.y + area.height, screen.height) - icon.height;
  for (int y = std::max(area.y, 0); y <= bottom; ++y) {
    for (int x = std::max(area.x, 0); x <= right; ++x) {
      if (MatchesAt(screen, icon, x, y)) return Point{x, y};
    }
  }
  return std::nullopt;
}

Desktop::~Desktop() {
  // The connection is closed before the window manager is stopped, and waitpid reaps the child so
  // it does not stay a zombie.
  if (display_ != nullptr) XCloseDisplay(display_);
  if (window_manager_ > 0) {
    kill(window_manager_, SIGTERM);
    waitpid(window_manager_, nullptr, 0);
  }
}

bool Desktop::Start(std::string* error, const std::string& screen) {
  // Servers starting side by side may reach for the same display number; a second try takes another.
  bool started = false;
  // Asks for a 24-bit depth, which Grab relies on when it reads pixels as 0xRRGGBB.
  for (int attempt = 0; attempt < kServerAttempts && !started; ++attempt) started = server_.Start(screen + "x24");
  if (!started) {
    *error = "Xvfb did not start";
    return false;
  }
  // The handler is process-wide and installed only once. XSetErrorHandler returns the previous
  // handler, which is kept for the errors that are not ignored.
  if (g_default_error_handler == nullptr) g_default_error_handler = XSetErrorHandler(&IgnoreVanishedWindows);
  display_ = XOpenDisplay(server_.name().c_str());
  if (display_ == nullptr) {
    *error = "cannot open display " + server_.name();
    return false;
  }
  int event = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display_, &event, &error_base, &major, &minor)) {
    *error = "the X server has no XTEST";
    return false;
  }
  // The parent's pid is taken before the fork so the child can tell whether its parent died before
  // prctl ran.
  const pid_t parent = getpid();
  window_manager_ = fork();
  if (window_manager_ == 0) {
    // The child is killed if the test process dies. The getppid check covers a parent that ended
    // before this call took effect.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    // execlp returns only on failure. _exit then ends the child without running the parent's
    // atexit handlers or flushing its stdio buffers.
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Start fails unless openbox has announced itself within 20 seconds, polling every kScreenPoll.
  if (!WaitUntil([&] { return HasWindowManager(display_); }, 20s, kScreenPoll)) {
    *error = "openbox did not come up";
    return false;
  }
  return true;
}

Picture Desktop::Grab() const {
  Picture picture;
  const Rect screen = Screen();
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(screen.width),
                            static_cast<unsigned>(screen.height), AllPlanes, ZPixmap);
  if (image == nullptr) return picture;
  picture.width = screen.width;
  picture.height = screen.height;
  picture.pixels.resize(static_cast<size_t>(screen.width) * screen.height);
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      // The low 24 bits of a depth-24 TrueColor pixel are taken as RGB, and alpha is forced to
      // opaque so Close and MatchesAt see a solid screen.
      picture.pixels[static_cast<size_t>(y) * screen.width + x] =
          0xFF000000u | static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
    }
  }
  XDestroyImage(image);
  return picture;
}

Rect Desktop::Screen() const {
  // Reads the size the server reported for the default screen when the connection was opened.
  return Rect{0, 0, DisplayWidth(display_, DefaultScreen(display_)), DisplayHeight(display_, DefaultScreen(display_))};
}

std::optional<Rect> Desktop::FindWindow(const std::string& title) const {
  const std::vector<Rect> found = FindWindows(title);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<Rect> Desktop::FindWindows(const std::string& title) const {
  std::vector<Rect> found;
  for (Window window : ManagedWindows(display_)) {
    // A substring match, so an empty title matches every managed window, including those that have
    // no _NET_WM_NAME.
    if (WindowTitle(display_, window).find(title) == std::string::npos) continue;
    XWindowAttributes attributes;
    // Skips windows that are unmapped, iconified or under an unmapped parent, and windows whose
    // attributes request failed because they vanished.
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) continue;
    int x = 0;
    int y = 0;
    Window child = 0;
    // The result is the window's own origin in root coordinates and its own size.
    if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) continue;
    found.push_back(Rect{x, y, attributes.width, attributes.height});
  }
  return found;
}

int Desktop::CountWindows(const std::string& title) const {
  int count = 0;
  for (Window window : ManagedWindows(display_)) {
    XWindowAttributes attributes;
    if (WindowTitle(display_, window).find(title) != std::string::npos &&
        XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable) {
      ++count;
    }
  }
  return count;
}

bool Desktop::IsActive(const std::string& title) const {
  int format = 0;
  unsigned long count = 0;
  const std::vector<unsigned char> id =
      ReadProperty(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW, &format, &count);
  // _NET_ACTIVE_WINDOW must hold exactly one 32-bit item; otherwise no window counts as active.
  if (count != 1 || format != 32) return false;
  Window active = 0;
  std::memcpy(&active, id.data(), sizeof active);
  return WindowTitle(display_, active).find(title) != std::string::npos;
}

std::optional<Rect> Desktop::FindPopup() const {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::optional<Rect> found;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return found;
  // XQueryTree lists children in stacking order, bottom-most first, so the lowest matching window
  // is taken.
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
    // Menus and tooltips are override-redirect, so the window manager does not manage them. The
    // height limit of 40 pixels tells a menu from a tooltip.
    if (attributes.override_redirect && attributes.map_state == IsViewable && attributes.height > 40) {
      found = Rect{attributes.x, attributes.y, attributes.width, attributes.height};
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// XSync waits until the server has processed every request sent so far, so faked events are queued
// before the call returns.
void Desktop::Flush() { XSync(display_, False); }

void Desktop::MoveTo(Point at) {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), at.x, at.y, CurrentTime);
  Flush();
}

void Desktop::Click(Point at, int button) {
  MoveTo(at);
  // Let the toolkit see the pointer arrive before the press.
  std::this_thread::sleep_for(30ms);
  // The press and release are sent together with no pause between them, which makes a plain click
  // rather than a drag.
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
  Flush();
}

void Desktop::DoubleClick(Point at) {
  MoveTo(at);
  std::this_thread::sleep_for(30ms);
  // Two press-release pairs are sent back to back, well within any double-click interval.
  for (int i = 0; i < 2; ++i) {
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  }
  Flush();
}

void Desktop::Key(unsigned long keysym, const std::vector<unsigned long>& modifiers) {
  // Modifiers are pressed in the order given and released in reverse order, so Control+Shift+x
  // releases Shift before Control.
  for (unsigned long modifier : modifiers) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, modifier), True, CurrentTime);
  }
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, CurrentTime);
  }
  Flush();
  // Gives the client time to handle the key before the next one arrives.
  std::this_thread::sleep_for(20ms);
}

void Desktop::Type(const std::string& text) {
  for (char ch : text) {
    // For printable ASCII the X keysym has the same value as the character code, for example 'a'
    // is 0x61 and XK_a.
    const auto keysym = static_cast<unsigned long>(static_cast<unsigned char>(ch));
    // A character that its key gives only with Shift (capitals, '_', ':') is typed with Shift held.
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    // If level 0 of the key does not produce this keysym, the character needs Shift. For example,
    // 'A' maps to the same key as 'a', whose level 0 gives XK_a, so Shift is held. A keysym with
    // no key (code 0) is sent without Shift.
    const bool shifted = code != 0 && XkbKeycodeToKeysym(display_, code, 0, 0) != keysym;
    Key(keysym, shifted ? std::vector<unsigned long>{XK_Shift_L} : std::vector<unsigned long>{});
  }
}

}  // namespace zelvano::testing
