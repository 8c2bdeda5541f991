#include "xmlconfig/framework/XmlText.h"

namespace {

bool IsHighSurrogate(char16_t ch) { return ch >= 0xD800 && ch <= 0xDBFF; }
bool IsLowSurrogate(char16_t ch) { return ch >= 0xDC00 && ch <= 0xDFFF; }

bool StartsWithDrive(const std::u16string& path) {
  const char16_t letter = AsciiToLower(path.size() >= 2 ? path[0] : u'\0');
  return letter >= u'a' && letter <= u'z' && path[1] == u':' &&
         (path.size() == 2 || path[2] == u'\\' || path[2] == u'/');
}

}  // namespace

CString EscapeXmlText(const CString& text, bool forAttribute) {
  std::u16string out;
  const std::u16string& in = text.str();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t ch = in[i];
    switch (ch) {
      case u'&':
        out += u"&amp;";
        continue;
      case u'<':
        out += u"&lt;";
        continue;
      case u'>':
        out += u"&gt;";
        continue;
      case u'\t':
        out += u"&#9;";
        continue;
      case u'\n':
        out += u"&#10;";
        continue;
      case u'\r':
        out += u"&#13;";
        continue;
      case u'"':
        out += forAttribute ? u"&quot;" : u"\"";
        continue;
      default:
        break;
    }
    if (IsHighSurrogate(ch) && i + 1 < in.size() && IsLowSurrogate(in[i + 1])) {
      out += ch;
      out += in[++i];
    } else if (ch < 0x20 || ch == 0xFFFE || ch == 0xFFFF || IsHighSurrogate(ch) || IsLowSurrogate(ch)) {
      out += u'\uFFFD';
    } else {
      out += ch;
    }
  }
  return CString(std::move(out));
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
  if (!StartsWithDrive(first)) return first == second;
  return AsciiToLower(first[0]) == AsciiToLower(second[0]) &&
         first.compare(1, std::u16string::npos, second, 1) == 0;
}
