/*
 * Carries out each field of an exchange in one direction. Loading writes a member's text or state
 * into its control. Saving reads the control back, and for numbers Store either assigns the member
 * or calls Fail, which sets failed_ so that every later field returns at once.
 */
#include "app/ddx/DialogDataExchange.h"

#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include "app/toolkit/WxText.h"
#include "platform/ui/MessageBox.h"

void CDataExchange::Text(wxTextCtrl* control, CString& value) {
  if (failed_) return;
  if (save_) {
    value = FromWx(control->GetValue());
  } else {
    // ChangeValue sets the text without sending a text-change event.
    control->ChangeValue(ToWx(value));
  }
}

void CDataExchange::Unsigned(wxTextCtrl* control, uint32_t& value, uint32_t low, uint32_t high) {
  if (failed_) return;
  if (save_) {
    Store(control, value, ReadUnsignedField(FromWx(control->GetValue()), low, high));
  } else {
    control->ChangeValue(ToWx(UnsignedFieldText(value)));
  }
}

void CDataExchange::Signed(wxTextCtrl* control, int32_t& value, int32_t low, int32_t high) {
  if (failed_) return;
  if (save_) {
    Store(control, value, ReadSignedField(FromWx(control->GetValue()), low, high));
  } else {
    control->ChangeValue(ToWx(SignedFieldText(value)));
  }
}

void CDataExchange::Check(wxCheckBox* control, int& value) {
  if (failed_) return;
  if (save_) {
    value = static_cast<int>(control->Get3StateValue());
    return;
  }
  const int state = CheckStateForValue(value);
  // A two-state box has no undetermined state, so 2 shows unticked there.
  if (state == wxCHK_UNDETERMINED && !control->Is3State()) {
    control->SetValue(false);
  } else {
    control->Set3StateValue(static_cast<wxCheckBoxState>(state));
  }
}

template <typename T>
void CDataExchange::Store(wxTextCtrl* control, T& value, const FieldValue<T>& field) {
  if (field.ok()) {
    value = field.value;
    return;
  }
  Fail(control, field.message);
  // Runs after Fail has moved the focus, so the whole text is selected for retyping.
  control->SelectAll();
}

void CDataExchange::Fail(wxWindow* control, const CString& message) {
  failed_ = true;
  AfxMessageBox(message);
  if (control != nullptr) control->SetFocus();
}

bool CDataExchangeWindow::UpdateData(bool save) {
  // A fresh exchange on each call, so a failure of an earlier call does not silence this one.
  CDataExchange dx(save);
  DoDataExchange(dx);
  return !dx.failed();
}
