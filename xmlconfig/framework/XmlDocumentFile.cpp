#include "xmlconfig/framework/XmlDocumentFile.h"

#include "platform/xml/XmlDom.h"
#include "xmlconfig/framework/FileStore.h"

XmlLoadResult LoadXmlDocumentFile(CXmlConfigNode& root, const CXmlNodeFactory& factory, const CString& path,
                                  XmlSizeLimit limit) {
  CXmlDomDocument dom;
  if (!dom.Load(path, limit == XmlSizeLimit::Unlimited)) return XmlLoadResult::Failed;
  return root.ReadXml(dom.GetDocumentElement(), factory) ? XmlLoadResult::Loaded : XmlLoadResult::OtherRoot;
}

std::string BuildXmlDocumentBytes(const CXmlConfigNode& root) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  root.AppendXml(out);
  return out;
}

bool WriteXmlDocumentFile(const CXmlConfigNode& root, const CString& path) {
  const bool written = ReplaceFileContents(path, BuildXmlDocumentBytes(root));
  return written && !root.FailedToProtectSecret();
}
