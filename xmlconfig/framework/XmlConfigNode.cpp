/*
 * Writes a node tree as XML and reads it back from a DOM. ReadXml runs ReadElement, then for each
 * child element it runs AppendChildFor and a recursive ReadXml, and it passes every other child
 * node to ReadContent. A streamed reader calls those steps itself and relies on AppendChildFor
 * adding at the back of m_children.
 */
#include "xmlconfig/framework/XmlConfigNode.h"

#include "platform/text/Utf.h"
#include "platform/xml/XmlDom.h"
#include "xmlconfig/framework/XmlText.h"

void CXmlConfigNode::AppendXml(std::string& out) const {
  // Taken once and reused for the closing tag, so both tags carry the same name.
  const std::u16string_view name = GetPayloadBase().GetPayloadElementName().view();
  out += '<';
  AppendUtf16AsUtf8(name, out);
  out += " hashid=\"";
  AppendUtf16AsUtf8(GetTypeHashId().view(), out);
  out += "\" ";
  GetPayloadBase().AppendAttributesXml(out);
  out += ">\r\n";
  for (const auto& child : m_children) {
    if (child) child->AppendXml(out);
  }
  const CString text = GetText();
  if (!text.IsEmpty()) {
    AppendEscapedXml(text.view(), false, out);
    out += "\r\n";
  }
  out += "</";
  AppendUtf16AsUtf8(name, out);
  out += ">\r\n";
}

bool CXmlConfigNode::ReadXml(const CXmlDomNode& element, const CXmlNodeFactory& factory) {
  if (!ReadElement(element)) return false;
  for (CXmlDomNode child = element.GetFirstChild(); !child.IsNull(); child = child.GetNextSibling()) {
    if (child.GetNodeType() == XmlNodeType::Element) {
      // An unknown or missing hashid gives null, so that element and its whole subtree are passed
      // over; the child's own ReadXml result is ignored and the child stays appended.
      if (CXmlConfigNode* node = AppendChildFor(child, factory)) node->ReadXml(child, factory);
    } else {
      // Each text child replaces m_text, so when comments split the text the last piece wins.
      ReadContent(child);
    }
  }
  return true;
}

bool CXmlConfigNode::ReadElement(const CXmlDomNode& element) {
  if (!SameNoCase(element.GetTagName(), GetElementName())) return false;
  GetPayloadBase().ReadAttributes(element);
  return true;
}

CXmlConfigNode* CXmlConfigNode::AppendChildFor(const CXmlDomNode& element, const CXmlNodeFactory& factory) {
  const std::optional<CString> tag = element.GetAttribute(u"hashid");
  // An absent or empty hashid never reaches the factory.
  if (!tag || tag->IsEmpty()) return nullptr;
  std::unique_ptr<CXmlConfigNode> node = factory.CreateNode(*tag);
  if (!node) return nullptr;
  m_children.push_back(std::move(node));
  // The pointer stays valid while the child is in m_children; a reader may undo this append with
  // pop_back.
  return m_children.back().get();
}

void CXmlConfigNode::ReadContent(const CXmlDomNode& node) {
  if (node.GetNodeType() == XmlNodeType::Text) m_text.SetValueText(node.GetNodeValue());
}

bool CXmlConfigNode::ReadClearSecret() const {
  return AnyAttrInTree([](const CXmlTypedAttr& attr) { return attr.ReadClearSecret(); });
}

bool CXmlConfigNode::FailedToProtectSecret() const {
  return AnyAttrInTree([](const CXmlTypedAttr& attr) { return attr.FailedToProtect(); });
}

CXmlConfigNode* ChildNamed(const CXmlConfigNode& parent, size_t index, const char16_t* elementName) {
  if (index >= parent.m_children.size()) return nullptr;
  CXmlConfigNode* child = parent.m_children[index].get();
  return child != nullptr && SameNoCase(child->GetElementName(), elementName) ? child : nullptr;
}

CXmlConfigNode* FindChildNamed(const CXmlConfigNode& parent, const char16_t* elementName) {
  for (size_t i = 0; i < parent.m_children.size(); ++i) {
    if (CXmlConfigNode* child = ChildNamed(parent, i, elementName)) return child;
  }
  return nullptr;
}
