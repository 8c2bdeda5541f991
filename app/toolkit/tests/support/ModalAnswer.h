#pragma once

#include <functional>
#include <vector>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/string.h>

namespace zelvano::testing {

// Answers every modal dialog (message boxes, custom dialogs, pickers) shown while it lives, so that
// no dialog really opens in a test, and records the message boxes it answered.
class ModalAnswer : public wxModalDialogHook {
 public:
  // Gives the id that ends `dialog` (wxID_OK, wxID_YES, wxID_NO, wxID_CANCEL, ...).
  using Answer = std::function<int(wxDialog* dialog)>;

  struct Box {
    wxString message;
    wxString caption;
    long style;
  };

  explicit ModalAnswer(int id);
  explicit ModalAnswer(Answer answer);
  ~ModalAnswer() override;

  // Every modal dialog answered, and the message boxes among them in order.
  int dialogs() const { return dialogs_; }
  const std::vector<Box>& boxes() const { return boxes_; }

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog*) override {}

 private:
  Answer answer_;
  int dialogs_ = 0;
  std::vector<Box> boxes_;
};

}  // namespace zelvano::testing
