#include "transfer/browse/BrowseNames.h"

bool IsTransferableName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t ch : name) {
    if (ch == u'\\' || ch == u'/' || ch == u':') return false;
    if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) return false;
  }
  return true;
}
