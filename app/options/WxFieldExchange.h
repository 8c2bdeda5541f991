#pragma once

#include "app/ddx/DialogDataExchange.h"
#include "app/options/FieldExchange.h"

class wxWindow;

// The exchange of a page's members with its controls, found by id among the page's children. Numbers,
// texts and check boxes go through the dialog data exchange; lists give the index of the entry that
// equals their text (-1 for none).
class CWxFieldExchange : public CFieldExchange {
 public:
  CWxFieldExchange(wxWindow* page, bool save) : CFieldExchange(save), page_(page), dx_(save) {}

  void Check(int id, int& value) override;
  void Unsigned(int id, uint32_t& value, uint32_t low, uint32_t high) override;
  void Text(int id, CString& value) override;
  void ListIndex(int id, int& index) override;
  void Fail(int id, const CString& message) override;

 private:
  template <typename T>
  T* Control(int id) const;
  void Follow();

  wxWindow* page_;
  CDataExchange dx_;
};
