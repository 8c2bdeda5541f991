#pragma once

#include <cstddef>
#include <vector>

// One page of a property sheet, as the sheet's run sees it.
class ISheetPage {
 public:
  virtual ~ISheetPage() = default;
  // The page is shown; `first` the first time in this run (the page then initialises itself).
  virtual void OnSetActive(bool first) = 0;
  // The page is being left: false keeps it (a field failed and said so).
  virtual bool OnKillActive() = 0;
  // OK was pressed: the page stores its values.
  virtual void OnOK() = 0;
};

// What a modal run of a property sheet does with its pages: a page is initialised when it is first
// shown; leaving a page validates it and is refused while a field fails; OK validates the page shown,
// then stores every page shown at least once in this run, in tab order; Cancel stores nothing.
class CPropertySheetRun {
 public:
  explicit CPropertySheetRun(std::vector<ISheetPage*> pages) : pages_(std::move(pages)), shown_(pages_.size()) {}

  // Shows page `first`.
  void Start(int first);
  // Leaves the page shown for page `index`; false (the shown page stays) when it refuses to be left.
  bool SelectPage(int index);
  // False when the page shown refuses to be left; otherwise stores the shown pages and gives true.
  bool Ok();

  int GetActiveIndex() const { return active_; }
  bool WasShown(int index) const;

 private:
  void Show(int index);

  std::vector<ISheetPage*> pages_;
  std::vector<bool> shown_;
  int active_ = -1;
};
