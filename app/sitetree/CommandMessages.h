#pragma once

#include <vector>

#include "platform/text/CString.h"

// The message boxes of one command over many files: each kind of message is shown once, for the first
// file it was noted for, with the number of files noted ("… 等 2000 个文件") when there are several.
class CCommandMessages {
 public:
  // Notes `text`, the message of kind `kind` (its format) for one file.
  void Add(const char16_t* kind, const CString& text);
  // Shows each kind noted, in the order they came first, and forgets them.
  void Show();

 private:
  struct Kind {
    const char16_t* format;
    CString first;
    int count;
  };
  std::vector<Kind> kinds_;
};
