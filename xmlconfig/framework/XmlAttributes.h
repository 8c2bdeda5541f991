#pragma once

#include <cstdint>

#include "platform/text/CString.h"
#include "platform/time/CTime.h"
#include "xmlconfig/framework/XmlConfigItem.h"

// A named value of an element, with its text form. Written as name="escaped value" followed by one
// blank, also after the last attribute of an element.
class CXmlTypedAttr : public CXmlConfigItem {
 public:
  void AppendXml(std::string& out) const override;
  bool CheckValue(const CString&) override { return false; }

  // Takes the value as a file holds it; the same as SetValueText except for protected values.
  virtual void ReadStoredText(const CString& text) { SetValueText(text); }
  // True when the value was read in a form that must not stay in the file (a clear password).
  virtual bool ReadClearSecret() const { return false; }
  // True when the last ToXml could not protect the value (a password) and wrote it in a form that
  // reads back as unreadable.
  virtual bool FailedToProtect() const { return false; }

 protected:
  // The value as the file holds it, before escaping.
  virtual CString GetStoredText() const { return GetValueText(); }
  // Appends the stored text escaped as an attribute value.
  virtual void AppendStoredXml(std::string& out) const;
};

class CXmlStringAttr : public CXmlTypedAttr {
 public:
  CString GetValueText() const override { return m_value; }
  const CString& GetValue() const { return m_value; }
  void SetValueText(const CString& text) override { m_value = text; }

 protected:
  void AppendStoredXml(std::string& out) const override;

  CString m_value;
};

// What the text an integer was last read from held: a number that fits 32 bits, a number that does
// not, or no number.
enum class XmlIntText : uint8_t { kNumber, kOutOfRange, kNotANumber };

// A signed 32-bit value written as "%d". Text that does not begin with a number, or whose number does
// not fit, leaves it unchanged; GetTextForm tells which.
class CXmlInt32Attr : public CXmlTypedAttr {
 public:
  CString GetValueText() const override;
  void SetValueText(const CString& text) override;
  int32_t GetValue() const { return m_value; }
  void SetValue(int32_t value) {
    m_value = value;
    m_form = XmlIntText::kNumber;
  }
  XmlIntText GetTextForm() const { return m_form; }

 protected:
  void AppendStoredXml(std::string& out) const override;

 private:
  int32_t m_value = 0;
  XmlIntText m_form = XmlIntText::kNumber;
};

// The two integer classes of the schemas: the same behaviour, distinct classes.
class CXmlIntAttr : public CXmlInt32Attr {};
class CXmlNumberAttr : public CXmlInt32Attr {};

// A date written as "%Y-%m-%d" and read as local midnight of that day. Starts at 1970-01-01 00:00 UTC.
class CXmlDateAttr : public CXmlTypedAttr {
 public:
  CString GetValueText() const override;
  void SetValueText(const CString& text) override;
  CTime GetValue() const { return m_value; }
  void SetValue(const CTime& value) { m_value = value; }

 private:
  CTime m_value{static_cast<time_t>(0)};
};

// A password: clear text in memory, written to the file only in the protected form. A value read in
// the protected form is opened; any other value read is taken as a clear password from an older file
// (and reported by ReadClearSecret, so that its document gets saved protected). An empty password is
// written empty.
//
// A protected value that cannot be opened leaves the password unknown (IsUnreadable): the value is
// empty text in memory, but it is no empty password, and the stored text is written back unchanged,
// until a password that is not empty is set. A password that cannot be protected when written is
// written in the unreadable form (FailedToProtect), never empty.
class CXmlSecretAttr : public CXmlStringAttr {
 public:
  void SetValueText(const CString& text) override;
  void ReadStoredText(const CString& text) override;
  bool ReadClearSecret() const override { return m_readClear; }
  bool FailedToProtect() const override { return m_failedToProtect; }
  bool IsUnreadable() const { return m_unreadable; }

 protected:
  CString GetStoredText() const override;
  // The stored form, not the clear value.
  void AppendStoredXml(std::string& out) const override { CXmlTypedAttr::AppendStoredXml(out); }

 private:
  // The protected text last read or written and the clear value it holds, so that an unchanged
  // password keeps its stored text.
  mutable bool m_haveStored = false;
  mutable CString m_storedClear;
  mutable CString m_stored;
  mutable bool m_failedToProtect = false;
  bool m_readClear = false;
  bool m_unreadable = false;
};

// The attribute block of an element without attributes: nameless and empty.
class CXmlEmptyAttrs : public CXmlTypedAttr {
 public:
  CString GetValueText() const override { return CString(); }
  void SetValueText(const CString&) override {}
  void AppendXml(std::string&) const override {}
  bool CheckValue(const CString&) override { return true; }
};
