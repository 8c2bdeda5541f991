#pragma once

#include <atomic>
#include <cstdio>

#include "platform/text/CString.h"

constexpr int IDOK = 1;

// Shows an OK-only message box with `text`. The user interface installs the hook that shows it; tests
// install one that records the text. Without a hook the text goes to standard error.
using MessageBoxHook = void (*)(const CString& text);

namespace zelvano::ui_detail {
inline std::atomic<MessageBoxHook> message_box_hook{nullptr};
}

// Installs `hook` (null: none) and gives the one it replaces.
inline MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
  return zelvano::ui_detail::message_box_hook.exchange(hook);
}

// Returns once the box was closed: IDOK.
inline int AfxMessageBox(const CString& text) {
  if (MessageBoxHook hook = zelvano::ui_detail::message_box_hook.load()) {
    hook(text);
  } else {
    std::fprintf(stderr, "%s\n", text.ToUtf8().c_str());
  }
  return IDOK;
}
