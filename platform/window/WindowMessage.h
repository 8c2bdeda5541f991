#pragma once

#include <cstdint>

// A window as the libraries see it: something a message can be posted to. The program implements it
// (the UI queues each message to its event loop); a library never calls into a window any other way.
// Post may be called from any thread and must not wait for the window's thread.
class CMessageWindow {
 public:
  virtual ~CMessageWindow() = default;
  // True when the window took the message.
  virtual bool Post(uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
};

// The opaque window handle passed across library boundaries; may be null.
using HWND = CMessageWindow*;

constexpr uint32_t WM_USER = 0x0400;

// Posts without waiting; false when there is no window or it refused the message.
inline bool PostMessageA(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return window != nullptr && window->Post(message, wparam, lparam);
}
