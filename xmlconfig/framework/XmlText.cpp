/*
 * Escapes UTF-16 text into UTF-8 XML and builds comparison keys for names and paths. The escaper
 * copies each run of plain units in one append and splits the text only at units that need a
 * replacement.
 */
#include "xmlconfig/framework/XmlText.h"

#include "platform/text/Utf.h"

namespace {

bool IsHighSurrogate(char16_t ch) { return ch >= 0xD800 && ch <= 0xDBFF; }
bool IsLowSurrogate(char16_t ch) { return ch >= 0xDC00 && ch <= 0xDFFF; }

bool StartsWithDrive(const std::u16string& path) {
  const char16_t letter = AsciiToLower(path.size() >= 2 ? path[0] : u'\0');
  // A string shorter than two units yields a null letter, so path[1] is never read; for example
  // "C:" and "C:/x" qualify, "C:x" does not.
  return letter >= u'a' && letter <= u'z' && path[1] == u':' &&
         (path.size() == 2 || path[2] == u'\\' || path[2] == u'/');
}

}  // namespace

void AppendEscapedXml(std::u16string_view text, bool forAttribute, std::string& out) {
  size_t plain = 0;  // the first unit not written yet; units up to the current one are written as they are
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t ch = text[i];
    const char* replacement;
    switch (ch) {
      case u'&': replacement = "&amp;"; break;
      case u'<': replacement = "&lt;"; break;
      case u'>': replacement = "&gt;"; break;
      case u'\t': replacement = "&#9;"; break;
      case u'\n': replacement = "&#10;"; break;
      case u'\r': replacement = "&#13;"; break;
      case u'"':
        if (!forAttribute) continue;
        replacement = "&quot;";
        break;
      default:
        if (ch >= 0x20 && ch < 0xD800) continue;
        // A valid pair is kept whole by stepping past its low half; a lone low surrogate falls
        // through to U+FFFD.
        if (IsHighSurrogate(ch) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
          ++i;
          continue;
        }
        if (ch > 0xDFFF && ch < 0xFFFE) continue;
        replacement = "\xEF\xBF\xBD";  // U+FFFD
        break;
    }
    // For "a<b": at i=1, "a" and "&lt;" are written and plain becomes 2; the final append adds
    // "b".
    AppendUtf16AsUtf8(text.substr(plain, i - plain), out);
    out += replacement;
    plain = i + 1;
  }
  AppendUtf16AsUtf8(text.substr(plain), out);
}

std::u16string PathKeyText(const CString& path) {
  std::u16string key = path.str();
  if (StartsWithDrive(key)) key[0] = AsciiToLower(key[0]);
  return key;
}

std::u16string NoCaseKeyText(const CString& text) {
  std::u16string key = text.str();
  for (char16_t& ch : key) ch = AsciiToLower(ch);
  return key;
}

bool SamePathText(const CString& a, const CString& b) {
  const std::u16string& first = a.str();
  const std::u16string& second = b.str();
  if (first.size() != second.size()) return false;
  // Equal sizes make indexing into second as safe as into first; only the drive letter may differ
  // in case.
  if (!StartsWithDrive(first)) return first == second;
  return AsciiToLower(first[0]) == AsciiToLower(second[0]) && first.compare(1, std::u16string::npos, second, 1) == 0;
}
