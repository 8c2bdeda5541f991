/*
 * Tracks which page is active and which pages have been shown in this run. Show marks a page shown
 * and tells it whether this is its first showing. Leaving a page and Ok both need the active
 * page's OnKillActive to succeed; Ok then stores only pages that were shown.
 */
#include "app/options/PropertySheetRun.h"

void CPropertySheetRun::Start(int first) { Show(first); }

void CPropertySheetRun::Show(int index) {
  if (index < 0 || index >= static_cast<int>(pages_.size())) return;
  const bool first = !shown_[static_cast<size_t>(index)];
  shown_[static_cast<size_t>(index)] = true;
  active_ = index;
  pages_[static_cast<size_t>(index)]->OnSetActive(first);
}

bool CPropertySheetRun::SelectPage(int index) {
  if (index < 0 || index >= static_cast<int>(pages_.size())) return false;
  // Selecting the page already shown neither validates it nor shows it again.
  if (index == active_) return true;
  if (active_ >= 0 && !pages_[static_cast<size_t>(active_)]->OnKillActive()) return false;
  Show(index);
  return true;
}

bool CPropertySheetRun::Ok() {
  if (active_ >= 0 && !pages_[static_cast<size_t>(active_)]->OnKillActive()) return false;
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (shown_[i]) pages_[i]->OnOK();
  }
  return true;
}

bool CPropertySheetRun::WasShown(int index) const {
  return index >= 0 && index < static_cast<int>(shown_.size()) && shown_[static_cast<size_t>(index)];
}
