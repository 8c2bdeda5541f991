#pragma once

#include <string>

#include "platform/text/CString.h"

class CXmlDomNode;
class CXmlNodeFactory;

// An item of a configuration tree: a typed attribute or an element node.
class CXmlConfigItem {
 public:
  virtual ~CXmlConfigItem() = default;

  // An attribute's XML name; nodes leave it empty.
  const CString& GetName() const { return m_name; }
  void SetName(const CString& name) { m_name = name; }

  virtual CString GetValueText() const = 0;
  virtual void SetValueText(const CString& text) = 0;
  // The item's XML text: what AppendXml writes.
  virtual CString ToXml() const {
    std::string out;
    AppendXml(out);
    return CString::FromUtf8(out);
  }
  // Nothing calls it; kept as part of the item's shape.
  virtual bool CheckValue(const CString& text) = 0;
  // Reads the item from a DOM element; attributes do not read themselves this way.
  virtual bool ReadXml(const CXmlDomNode&, const CXmlNodeFactory&) { return false; }
  virtual CString GetElementName() const { return CString(); }
  // Appends the item's XML text to `out` in UTF-8.
  virtual void AppendXml(std::string& out) const = 0;

 protected:
  CString m_name;
};
