/*
 * Turns typed attribute values into and out of the text the XML file holds. AppendXml writes the
 * name, a quote, the escaped stored text and a trailing blank; subclasses change only what
 * AppendStoredXml or GetStoredText gives. The password attribute caches its last protected text,
 * so writing an unchanged or unreadable password reuses it instead of protecting again.
 */
#include "xmlconfig/framework/XmlAttributes.h"

#include <charconv>

#include "common/log/OperationLog.h"
#include "common/text/TextHelpers.h"
#include "platform/protect/PasswordProtect.h"
#include "platform/text/Utf.h"
#include "xmlconfig/framework/XmlText.h"

void CXmlTypedAttr::AppendXml(std::string& out) const {
  AppendUtf16AsUtf8(m_name.view(), out);
  out += "=\"";
  AppendStoredXml(out);
  out += "\" ";
}

void CXmlTypedAttr::AppendStoredXml(std::string& out) const { AppendEscapedXml(GetStoredText().view(), true, out); }

void CXmlStringAttr::AppendStoredXml(std::string& out) const { AppendEscapedXml(m_value.view(), true, out); }

void CXmlInt32Attr::AppendStoredXml(std::string& out) const {
  char digits[16];
  // 16 characters hold the longest int32 text, "-2147483648", which has 11.
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, m_value);
  out.append(digits, end.ptr);
}

CString CXmlInt32Attr::GetValueText() const { return IntToText(m_value); }

void CXmlInt32Attr::SetValueText(const CString& text) {
  // Starting from the current value, a failed parse leaves it unchanged.
  int value = m_value;
  if (TextToInt(text, &value)) {
    m_form = XmlIntText::kNumber;
  } else {
    // Digits after the white space and the sign that "%d" skips: a number too large for 32 bits.
    const std::u16string_view view = text.view();
    size_t i = view.find_first_not_of(u" \t\n\v\f\r");
    if (i != std::u16string_view::npos && (view[i] == u'-' || view[i] == u'+')) ++i;
    const bool digits = i < view.size() && view[i] >= u'0' && view[i] <= u'9';
    // " -12345678901" gives kOutOfRange; "abc" or empty text gives kNotANumber.
    m_form = digits ? XmlIntText::kOutOfRange : XmlIntText::kNotANumber;
  }
  m_value = value;
}

CString CXmlDateAttr::GetValueText() const { return FormatDateText(m_value); }

void CXmlDateAttr::SetValueText(const CString& text) { ParseDateText(text, &m_value); }

void CXmlSecretAttr::SetValueText(const CString& text) {
  // Writing back the empty text of an unknown password does not make it an empty password.
  if (m_unreadable && !text.IsEmpty()) {
    m_unreadable = false;
    m_haveStored = false;
  }
  m_value = text;
}

void CXmlSecretAttr::ReadStoredText(const CString& text) {
  CString clear;
  m_unreadable = false;
  m_readClear = false;
  switch (UnprotectPassword(text, clear)) {
    case StoredPasswordForm::Protected:
      m_haveStored = true;
      m_storedClear = clear;
      m_stored = text;
      break;
    case StoredPasswordForm::Unreadable:
      m_unreadable = true;
      m_haveStored = true;
      m_storedClear = CString();
      m_stored = text;
      WriteOperationLog(FormatText(u"无法解开保存的密码(%s),该密码不能使用,直到重新设置", m_name), LOG_KIND_PROBLEM);
      break;
    case StoredPasswordForm::Clear:
      m_haveStored = false;
      // An empty text read in the clear is an empty password, not one that needs saving again
      // protected.
      m_readClear = !text.IsEmpty();
      break;
  }
  m_value = clear;
}

CString CXmlSecretAttr::GetStoredText() const {
  m_failedToProtect = false;
  // An unchanged value reuses the stored text; for an unreadable password both sides are empty, so
  // the original stored text is written back.
  if (m_haveStored && m_storedClear == m_value) return m_stored;
  if (m_value.IsEmpty()) return CString();
  const std::optional<CString> sealed = ProtectPassword(m_value);
  if (!sealed) {
    m_failedToProtect = true;
    WriteOperationLog(FormatText(u"无法保护密码(%s),该密码未被保存,需要重新设置", m_name), LOG_KIND_ERROR);
    return UnreadablePasswordText();
  }
  m_haveStored = true;
  m_storedClear = m_value;
  m_stored = *sealed;
  return m_stored;
}
