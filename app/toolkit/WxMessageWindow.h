#pragma once

#include <functional>

#include <wx/event.h>

#include "platform/window/WindowMessage.h"

// A window the libraries post messages to: each message posted, from any thread, is handed to the
// receiver on the UI thread by the event loop, in posting order. Messages still queued when the
// window is destroyed are dropped.
class WxMessageWindow : public wxEvtHandler, public CMessageWindow {
 public:
  using Receiver = std::function<void(uint32_t message, uintptr_t wparam, intptr_t lparam)>;

  explicit WxMessageWindow(Receiver receiver) : receiver_(std::move(receiver)) {}

  bool Post(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    CallAfter([this, message, wparam, lparam] { receiver_(message, wparam, lparam); });
    return true;
  }

 private:
  Receiver receiver_;
};
