/*
 * Loads the update description into a fixed root through a factory keyed on the config and node
 * payload tags. Afterwards it gives bounds-checked, read-only access to the root's children.
 */
#include "xmlconfig/update/UpdateConfigDocument.h"

#include "xmlconfig/framework/XmlDocumentFile.h"

std::unique_ptr<CXmlConfigNode> CUpdateNodeFactory::CreateNode(const CString& tag) const {
  return CreateNodeForTag<UpdateConfigPayload, UpdateNodePayload>(tag);
}

bool CUpdateConfigDocument::Load(const CString& path) {
  // Any result other than Failed counts as success, so a parse that leaves the root empty still
  // returns true.
  return LoadXmlDocumentFile(m_root, m_factory, path) != XmlLoadResult::Failed;
}

const CXmlConfigNode* CUpdateConfigDocument::GetUpdateNode(int index) const {
  // Negative or too-large indices give null.
  if (index < 0 || index >= GetUpdateNodeCount()) return nullptr;
  return m_root.m_children[static_cast<size_t>(index)].get();
}
