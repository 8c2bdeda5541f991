#include "transfer/browse/BrowseNames.h"

bool IsTransferableName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t ch = name[i];
    if (ch == u'\\' || ch == u'/' || ch == u':') return false;
    if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) return false;
    // A surrogate stands only in a pair: a lone one names no file.
    if (ch >= 0xD800 && ch <= 0xDBFF) {
      if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (ch >= 0xDC00 && ch <= 0xDFFF) {
      return false;
    }
  }
  return true;
}
