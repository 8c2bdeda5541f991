#pragma once

#include "platform/text/CString.h"
#include "xmlconfig/framework/XmlConfigNode.h"

// clang-format off
XMLCONFIG_PAYLOAD(UpdateConfigPayload, u"__update_config", CXmlPayload, u"UpdateConfig");
XMLCONFIG_PAYLOAD(UpdateNodePayload, u"__update_node", CXmlPayload, u"UpdateNode",
                  {u"version", XmlAttrType::String, nullptr},
                  {u"update_url", XmlAttrType::String, nullptr},
                  {u"update_filesize", XmlAttrType::Number, nullptr},
                  {u"update_file_hash", XmlAttrType::String, nullptr},
                  {u"description", XmlAttrType::String, nullptr},
                  {u"update_time", XmlAttrType::Date, nullptr});
// clang-format on

class CUpdateNodeFactory : public CXmlNodeFactory {
 public:
  std::unique_ptr<CXmlConfigNode> CreateNode(const CString& tag) const override;
};

// The downloaded update description (update_config.xml): read, never written.
class CUpdateConfigDocument {
 public:
  // Reads the file into the (empty) root: true when it parsed, even when its root has another name
  // (the root then stays empty).
  bool Load(const CString& path);
  int GetUpdateNodeCount() const { return static_cast<int>(m_root.m_children.size()); }
  // The child of the root at `index`, or null.
  const CXmlConfigNode* GetUpdateNode(int index) const;

 private:
  Xml_Config_Node<UpdateConfigPayload> m_root;
  CUpdateNodeFactory m_factory;
};
