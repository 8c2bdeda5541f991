/*
 * Gathers the per-file messages of one command by kind and shows one box per kind, with a count
 * when it recurs.
 */
#include "app/sitetree/CommandMessages.h"

#include <algorithm>
#include <utility>

#include "platform/ui/MessageBox.h"

// Kinds are matched by pointer, not by text, so every caller must pass the same constant for one
// kind.
void CCommandMessages::Add(const char16_t* kind, const CString& text) {
  auto it = std::find_if(kinds_.begin(), kinds_.end(), [kind](const Kind& k) { return k.format == kind; });
  if (it == kinds_.end()) {
    kinds_.push_back(Kind{kind, text, 1});
  } else {
    ++it->count;
  }
}

void CCommandMessages::Show() {
  for (const Kind& kind : std::exchange(kinds_, {})) {
    AfxMessageBox(kind.count == 1 ? kind.first : kind.first + FormatText(u" 等 %d 个文件", kind.count));
  }
}
