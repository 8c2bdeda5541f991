#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/menu.h>
#include <wx/window.h>

namespace zelvano::testing {

// Records every popup menu that `owner` shows and answers it: the item with wx id `chosen` (0: none) is
// chosen, otherwise the menu is closed without a choice. Each shown menu is kept as its items: "-" a
// separator, "!" before an item that `enabled` says is disabled while the menu is up.
class PopupRecorder {
 public:
  using EnabledRule = std::function<bool(const wxMenuItem&)>;

  explicit PopupRecorder(wxWindow* owner, EnabledRule enabled = nullptr);
  ~PopupRecorder();
  PopupRecorder(const PopupRecorder&) = delete;
  PopupRecorder& operator=(const PopupRecorder&) = delete;

  std::vector<std::vector<std::string>> shown;
  int chosen = 0;

 private:
  void OnOpen(wxMenuEvent& event);

  wxWindow* owner_;
  EnabledRule enabled_;
};

}  // namespace zelvano::testing
