/*
 * Forwards each showing to the page model, then loads the fields; Exchange runs DoDataExchange in
 * one direction and reports failure.
 */
#include "app/options/OptionPage.h"

void COptionSheetPage::OnSetActive(bool first) {
  if (first) {
    m_page->OnInitDialog();
  } else {
    m_page->OnSetActive();
  }
  OnFieldsLoading();
  Exchange(false);
}

bool COptionSheetPage::Exchange(bool save) {
  std::unique_ptr<CFieldExchange> dx = MakeExchange(save);
  m_page->DoDataExchange(*dx);
  return !dx->failed();
}
