#pragma once

#include <cstdint>
#include <limits>

#include "app/ddx/DataExchange.h"
#include "platform/text/CString.h"

class wxCheckBox;
class wxTextCtrl;
class wxWindow;

// The exchange between a dialog's controls and its members, one field after another, as a dialog's
// DoDataExchange writes it:
//
//   void CMyDlg::DoDataExchange(CDataExchange& dx) {
//     dx.Text(m_nameEdit, m_name);
//     dx.Unsigned(m_portEdit, m_port, 1025, 65000);
//   }
//
// Loading (save false) shows each member in its control. Saving reads each control back into its
// member; the first field that fails shows its message in an OK-only box (AfxMessageBox), puts the
// focus back into that control with its text selected, and makes every later call do nothing, so
// that the members after it keep their values. The dialog then stays open.
class CDataExchange {
 public:
  explicit CDataExchange(bool save) : save_(save) {}

  bool saving() const { return save_; }
  // A field failed while saving.
  bool failed() const { return failed_; }

  void Text(wxTextCtrl* control, CString& value);
  // Numbers; a value outside [low, high] fails with the range message.
  void Unsigned(wxTextCtrl* control, uint32_t& value, uint32_t low = 0,
                uint32_t high = std::numeric_limits<uint32_t>::max());
  void Signed(wxTextCtrl* control, int32_t& value, int32_t low = std::numeric_limits<int32_t>::min(),
              int32_t high = std::numeric_limits<int32_t>::max());
  // 0 unticked, 1 ticked, 2 undetermined (the box must be a three-state box to show 2); any other
  // member value shows unticked and saves as 0.
  void Check(wxCheckBox* control, int& value);
  // Fails the exchange for a check of the window's own: shows `message` and puts the focus in
  // `control` (when there is one). The fields after it do nothing.
  void Fail(wxWindow* control, const CString& message);

 private:
  // Stores a valid field in its member; otherwise shows the message and keeps the focus in the field.
  template <typename T>
  void Store(wxTextCtrl* control, T& value, const FieldValue<T>& field);

  bool save_;
  bool failed_ = false;
};

// A window whose members are exchanged with its controls.
class CDataExchangeWindow {
 public:
  virtual ~CDataExchangeWindow() = default;
  virtual void DoDataExchange(CDataExchange& dx) = 0;
  // Runs the exchange in one direction; false when a field failed while saving.
  bool UpdateData(bool save = true);
};
