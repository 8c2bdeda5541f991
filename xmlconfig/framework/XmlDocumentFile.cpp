#include "xmlconfig/framework/XmlDocumentFile.h"

#include "platform/text/Utf.h"
#include "platform/xml/XmlDom.h"
#include "xmlconfig/framework/FileStore.h"

XmlLoadResult LoadXmlDocumentFile(CXmlConfigNode& root, const CXmlNodeFactory& factory, const CString& path,
                                  XmlSizeLimit limit) {
  CXmlDomDocument dom;
  if (!dom.Load(path, limit == XmlSizeLimit::Unlimited)) return XmlLoadResult::Failed;
  return root.ReadXml(dom.GetDocumentElement(), factory) ? XmlLoadResult::Loaded : XmlLoadResult::OtherRoot;
}

std::string ConvertToUtf8(const CString& text) { return Utf16ToUtf8(text.view()); }

std::string BuildXmlDocumentBytes(const CXmlConfigNode& root) {
  return ConvertToUtf8(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n") + ConvertToUtf8(root.ToXml());
}

bool WriteXmlDocumentFile(const CXmlConfigNode& root, const CString& path) {
  const bool written = ReplaceFileContents(path, BuildXmlDocumentBytes(root));
  return written && !root.FailedToProtectSecret();
}
