/*
 * The constructors register the hook with wx and the destructor unregisters it; Enter counts each
 * modal dialog, records message dialogs and returns the answer's id as the dialog's result.
 */
#include "app/toolkit/tests/support/ModalAnswer.h"

#include <wx/msgdlg.h>

namespace zelvano::testing {

ModalAnswer::ModalAnswer(int id) : ModalAnswer([id](wxDialog*) { return id; }) {}

ModalAnswer::ModalAnswer(Answer answer) : answer_(std::move(answer)) { Register(); }

ModalAnswer::~ModalAnswer() { Unregister(); }

int ModalAnswer::Enter(wxDialog* dialog) {
  ++dialogs_;
  if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
    boxes_.push_back({box->GetMessage(), box->GetCaption(), box->GetMessageDialogStyle()});
  }
  return answer_(dialog);
}

}  // namespace zelvano::testing
