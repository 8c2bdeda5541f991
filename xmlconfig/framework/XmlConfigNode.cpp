#include "xmlconfig/framework/XmlConfigNode.h"

#include "platform/text/Utf.h"
#include "platform/xml/XmlDom.h"
#include "xmlconfig/framework/XmlText.h"

void CXmlConfigNode::AppendXml(std::string& out) const {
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
  if (!SameNoCase(element.GetTagName(), GetElementName())) return false;
  GetPayloadBase().ReadAttributes(element);
  for (CXmlDomNode child = element.GetFirstChild(); !child.IsNull(); child = child.GetNextSibling()) {
    switch (child.GetNodeType()) {
      case XmlNodeType::Element: {
        const std::optional<CString> tag = child.GetAttribute(u"hashid");
        if (!tag || tag->IsEmpty()) break;
        std::unique_ptr<CXmlConfigNode> node = factory.CreateNode(*tag);
        if (!node) break;
        node->ReadXml(child, factory);
        m_children.push_back(std::move(node));
        break;
      }
      case XmlNodeType::Text: m_text.SetValueText(child.GetNodeValue()); break;
      default: break;
    }
  }
  return true;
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
