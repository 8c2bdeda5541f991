#pragma once

#include <memory>
#include <vector>

#include "platform/text/CString.h"
#include "xmlconfig/framework/XmlAttributes.h"
#include "xmlconfig/framework/XmlConfigItem.h"
#include "xmlconfig/framework/XmlHashId.h"
#include "xmlconfig/framework/XmlPayload.h"

// An element of a document: its text, its payload and its owned children. The payload type decides
// the element name and the tag written in the `hashid` attribute.
class CXmlConfigNode : public CXmlConfigItem {
 public:
  using Children = std::vector<std::unique_ptr<CXmlConfigNode>>;

  CString GetValueText() const override { return CString(); }
  void SetValueText(const CString&) override {}
  // The element's text: open tag (element name, tag, attributes), CR LF, the children, the escaped
  // text with CR LF when there is any, and the closing tag with CR LF.
  void AppendXml(std::string& out) const override;
  bool CheckValue(const CString&) override { return false; }
  // Reads the element when its tag name equals the element name (case-insensitive): the attributes,
  // then each child element whose `hashid` the factory knows (appended whatever it reads), and the
  // last text child as the text. Comments, CDATA and processing instructions are ignored.
  bool ReadXml(const CXmlDomNode& element, const CXmlNodeFactory& factory) override;
  // The steps of ReadXml, for a reader that gets the element piece by piece:
  // reads the attributes when the tag name equals the element name; false (nothing read) otherwise;
  bool ReadElement(const CXmlDomNode& element);
  // appends the node for a child element whose `hashid` the factory knows; null (nothing appended)
  // for any other;
  CXmlConfigNode* AppendChildFor(const CXmlDomNode& element, const CXmlNodeFactory& factory);
  // takes a text child as the text; other nodes are ignored.
  void ReadContent(const CXmlDomNode& node);
  CString GetElementName() const final { return GetPayloadBase().GetPayloadElementName(); }

  // The tag of the node's class.
  virtual const CString& GetTypeHashId() const = 0;
  virtual CXmlPayload& GetPayloadBase() = 0;
  virtual const CXmlPayload& GetPayloadBase() const = 0;

  CString GetText() const { return m_text.GetValueText(); }
  void SetText(const CString& text) { m_text.SetValueText(text); }

  CString GetAttr(const CString& name) const { return GetPayloadBase().GetAttr(name); }
  void SetAttr(const CString& name, const CString& text) { GetPayloadBase().SetAttr(name, text); }

  // True when this node or one below it read a password in clear.
  bool ReadClearSecret() const;
  // True when this node or one below it could not protect a password at its last ToXml.
  bool FailedToProtectSecret() const;

  Children m_children;

 private:
  // True when an attribute of this node or of one below it passes `test`.
  template <typename Test>
  bool AnyAttrInTree(const Test& test) const {
    if (GetPayloadBase().AnyAttr(test)) return true;
    for (const auto& child : m_children) {
      if (child && child->AnyAttrInTree(test)) return true;
    }
    return false;
  }

  CXmlStringAttr m_text;
};

template <typename T>
class Xml_Config_Node : public T::NodeBase {
 public:
  // Computed once per class.
  static const CString& GetHashId() {
    static const CString tag = ComputeXmlHashId(T::kTypeName);
    return tag;
  }

  const CString& GetTypeHashId() const override { return GetHashId(); }
  CXmlPayload& GetPayloadBase() override { return m_payload; }
  const CXmlPayload& GetPayloadBase() const override { return m_payload; }
  T& GetPayload() { return m_payload; }
  const T& GetPayload() const { return m_payload; }

 private:
  T m_payload;
};

// Turns a tag into a new node of the class that has it.
class CXmlNodeFactory {
 public:
  virtual ~CXmlNodeFactory() = default;
  // A new node with its defaults, or null when no class of this factory has the tag.
  virtual std::unique_ptr<CXmlConfigNode> CreateNode(const CString& tag) const = 0;
};

// The first of the payload types, in order, whose node tag equals `tag` (case-insensitive) gives a new
// node of its class; none gives null.
template <typename... Payloads>
std::unique_ptr<CXmlConfigNode> CreateNodeForTag(const CString& tag) {
  std::unique_ptr<CXmlConfigNode> node;
  ((tag.CompareNoCase(Xml_Config_Node<Payloads>::GetHashId().view()) == 0 &&
    (node = std::make_unique<Xml_Config_Node<Payloads>>(), true)) ||
   ...);
  return node;
}

// The child of `parent` at `index` when it exists and its element name equals `elementName`
// (case-insensitive); null otherwise.
CXmlConfigNode* ChildNamed(const CXmlConfigNode& parent, size_t index, const char16_t* elementName);
// The first child of `parent` whose element name equals `elementName` (case-insensitive), or null.
CXmlConfigNode* FindChildNamed(const CXmlConfigNode& parent, const char16_t* elementName);
