/*
 * Connects each field of a page, found by id among its children, to the exchange. Check boxes,
 * numbers and texts go through the dialog data exchange, and Follow copies its failure into this
 * exchange after each call; list indexes are worked out here.
 */
#include "app/options/WxFieldExchange.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include "app/toolkit/WxText.h"

template <typename T>
T* CWxFieldExchange::Control(int id) const {
  T* control = dynamic_cast<T*>(page_->FindWindow(id));
  wxASSERT_MSG(control, "no control of that kind with that id on the page");
  return control;
}

void CWxFieldExchange::Follow() {
  if (dx_.failed()) MarkFailed();
}

void CWxFieldExchange::Check(int id, int& value) {
  dx_.Check(Control<wxCheckBox>(id), value);
  Follow();
}

void CWxFieldExchange::Unsigned(int id, uint32_t& value, uint32_t low, uint32_t high) {
  dx_.Unsigned(Control<wxTextCtrl>(id), value, low, high);
  Follow();
}

void CWxFieldExchange::Text(int id, CString& value) {
  dx_.Text(Control<wxTextCtrl>(id), value);
  Follow();
}

void CWxFieldExchange::ListIndex(int id, int& index) {
  // Once failed, the list is neither read nor set.
  if (failed()) return;
  wxComboBox* list = Control<wxComboBox>(id);
  if (saving()) {
    // Exact match with case counted, so an edited text equal to no entry gives -1.
    index = list->FindString(list->GetValue(), true);
    return;
  }
  // An index outside the entries, -1 included, empties the text instead of selecting one.
  if (index >= 0 && index < static_cast<int>(list->GetCount())) {
    list->SetSelection(index);
  } else {
    list->SetValue(wxString());
  }
}

void CWxFieldExchange::Fail(int id, const CString& message) {
  // A second failure is dropped, so only the first message is shown and its field keeps the focus.
  if (failed()) return;
  dx_.Fail(page_->FindWindow(id), message);
  Follow();
}
