#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/CString.h"
#include "xmlconfig/framework/XmlAttributes.h"

class CXmlConfigNode;
class CXmlDomNode;

enum class XmlAttrType { String, Secret, Int, Number, Date };

// One attribute of a schema: its name, class and default text (null: the class's initial value).
struct XmlAttrSchema {
  const char16_t* name;
  XmlAttrType type;
  const char16_t* defaultText;
};

// The per-element-type data of a node: its element name and its ordered attribute set, built from the
// schema with the defaults set as text. An element without attributes holds one CXmlEmptyAttrs.
class CXmlPayload {
 public:
  // Nodes of this payload are plain nodes; a payload may name a richer node base instead.
  using NodeBase = CXmlConfigNode;

  CXmlPayload(const char16_t* elementName, std::initializer_list<XmlAttrSchema> schema);
  virtual ~CXmlPayload() = default;
  CXmlPayload(const CXmlPayload&) = delete;
  CXmlPayload& operator=(const CXmlPayload&) = delete;

  // Every attribute's XML text in order; empty without attributes.
  virtual CString AttributesToXml() const;
  // Appends that text to `out` in UTF-8.
  void AppendAttributesXml(std::string& out) const;

  // The value text of the first attribute of that name (case-insensitive); empty when none.
  CString GetAttr(const CString& name) const;
  // Sets the value text of every attribute of that name (case-insensitive).
  void SetAttr(const CString& name, const CString& text);
  const CString& GetPayloadElementName() const { return m_elementName; }
  // Reads each attribute that the element has under exactly the attribute's name; the others keep
  // their values.
  void ReadAttributes(const CXmlDomNode& element);
  // True when the element has every attribute of the set under exactly its name.
  bool HasEveryAttribute(const CXmlDomNode& element) const;

  // The attribute at `index` of the set, in schema order.
  CXmlTypedAttr& AttrAt(size_t index) const { return *m_attrs.at(index); }

  // The first attribute of that name (case-insensitive) as the class `A`; null when none is.
  template <typename A>
  A* FindAttr(const CString& name) const {
    for (const auto& attr : m_attrs) {
      if (attr->GetName().CompareNoCase(name.view()) == 0) return dynamic_cast<A*>(attr.get());
    }
    return nullptr;
  }

  // True when some attribute passes `test`.
  template <typename Test>
  bool AnyAttr(const Test& test) const {
    for (const auto& attr : m_attrs) {
      if (test(*attr)) return true;
    }
    return false;
  }

 private:
  std::vector<std::unique_ptr<CXmlTypedAttr>> m_attrs;
  CString m_elementName;
};

// Declares a payload type: its C++ name, its stored type name (hashed into its node tag), element name
// and attribute schema.
#define XMLCONFIG_PAYLOAD(Type, StoredName, Base, Element, ...) \
  class Type : public Base {                                    \
   public:                                                      \
    static constexpr const char16_t* kTypeName = StoredName;    \
    Type() : Base(Element, {__VA_ARGS__}) {}                    \
  }
