#pragma once

#include <memory>

#include "app/options/FieldExchange.h"
#include "app/options/PropertySheetRun.h"

// The logic of one page of the options sheet, without its window: what it reads when the sheet is
// built, which fields it exchanges with which checks, and what it stores on OK.
class COptionPage {
 public:
  virtual ~COptionPage() = default;
  // The first showing; the fields are loaded from the members after it.
  virtual void OnInitDialog() {}
  // Every later showing; the fields are loaded from the members after it.
  virtual void OnSetActive() {}
  virtual void DoDataExchange(CFieldExchange& dx) { (void)dx; }
  // Stores the members; only for a page shown in this run.
  virtual void OnOK() {}
};

// A page of the options sheet driven through the exchange of its fields: the first showing
// initialises the page, every showing loads its fields, leaving it saves them (refused when a field
// fails), OK stores the page.
class COptionSheetPage : public ISheetPage {
 public:
  // A page whose model is made after it gives its model with SetModel.
  explicit COptionSheetPage(COptionPage* page) : m_page(page) {}

  void OnSetActive(bool first) override;
  bool OnKillActive() override { return Exchange(true); }
  void OnOK() override { m_page->OnOK(); }

  // Runs the exchange in one direction; false when a field failed while saving.
  bool Exchange(bool save);

 protected:
  virtual std::unique_ptr<CFieldExchange> MakeExchange(bool save) = 0;
  // Right before a showing loads the fields: lists whose entries the page model changed are refilled.
  virtual void OnFieldsLoading() {}
  void SetModel(COptionPage& page) { m_page = &page; }

 private:
  COptionPage* m_page;
};
