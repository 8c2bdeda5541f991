/*
 * Builds a payload's attribute set from its schema and gives access to it by name. Lookups by name
 * fold ASCII case, while reading from an element matches the stored attribute name exactly.
 * Attributes with an empty name are skipped when reading and checking.
 */
#include "xmlconfig/framework/XmlPayload.h"

#include <algorithm>

#include "platform/xml/XmlDom.h"

namespace {

std::unique_ptr<CXmlTypedAttr> MakeAttr(XmlAttrType type) {
  switch (type) {
    case XmlAttrType::String: return std::make_unique<CXmlStringAttr>();
    case XmlAttrType::Secret: return std::make_unique<CXmlSecretAttr>();
    case XmlAttrType::Int: return std::make_unique<CXmlIntAttr>();
    case XmlAttrType::Number: return std::make_unique<CXmlNumberAttr>();
    case XmlAttrType::Date: return std::make_unique<CXmlDateAttr>();
  }
  return nullptr;
}

}  // namespace

CXmlPayload::CXmlPayload(const char16_t* elementName, std::initializer_list<XmlAttrSchema> schema)
    : m_elementName(elementName) {
  m_attrs.reserve(schema.size());
  for (const XmlAttrSchema& entry : schema) {
    std::unique_ptr<CXmlTypedAttr> attr = MakeAttr(entry.type);
    attr->SetName(entry.name);
    // A null default keeps the value the attribute class starts with.
    if (entry.defaultText != nullptr) attr->SetValueText(entry.defaultText);
    m_attrs.push_back(std::move(attr));
  }
  if (m_attrs.empty()) m_attrs.push_back(std::make_unique<CXmlEmptyAttrs>());
}

CString CXmlPayload::AttributesToXml() const {
  std::string out;
  AppendAttributesXml(out);
  return CString::FromUtf8(out);
}

void CXmlPayload::AppendAttributesXml(std::string& out) const {
  for (const auto& attr : m_attrs) attr->AppendXml(out);
}

CString CXmlPayload::GetAttr(const CString& name) const {
  for (const auto& attr : m_attrs) {
    // The first match wins; SetAttr below, by contrast, writes to every match.
    if (attr->GetName().CompareNoCase(name.view()) == 0) return attr->GetValueText();
  }
  return CString();
}

void CXmlPayload::SetAttr(const CString& name, const CString& text) {
  for (const auto& attr : m_attrs) {
    if (attr->GetName().CompareNoCase(name.view()) == 0) attr->SetValueText(text);
  }
}

bool CXmlPayload::HasEveryAttribute(const CXmlDomNode& element) const {
  for (const auto& attr : m_attrs) {
    // An attribute present with an empty value still counts; only a missing attribute fails the
    // check.
    if (!attr->GetName().IsEmpty() && !element.GetAttribute(attr->GetName())) return false;
  }
  return true;
}

void CXmlPayload::ReadAttributes(const CXmlDomNode& element) {
  // The element's attributes are read once, not once per attribute of the payload.
  const std::vector<std::pair<CString, CString>> stored = element.GetAttributes();
  for (size_t i = 0; i < m_attrs.size(); ++i) {
    const CString& name = m_attrs[i]->GetName();
    if (name.IsEmpty()) continue;
    // Exact, case-sensitive match against the stored name; an attribute in the file with different
    // case is not read.
    const auto text = std::find_if(stored.begin(), stored.end(), [&](const auto& item) { return item.first == name; });
    if (text == stored.end()) continue;
    for (const auto& attr : m_attrs) {
      // The file's text goes through ReadStoredText rather than SetValueText, and to every
      // attribute whose name matches case-insensitively.
      if (attr->GetName().CompareNoCase(name.view()) == 0) attr->ReadStoredText(text->second);
    }
  }
}
