#include "xmlconfig/framework/XmlDocumentFile.h"

#include <optional>
#include <vector>

#include "platform/xml/XmlDom.h"
#include "xmlconfig/framework/FileStore.h"
#include "xmlconfig/framework/XmlText.h"

namespace {

// Reads a document into `root` element by element, as CXmlConfigNode::ReadXml reads a whole tree. The
// root's own attributes and text are left to the caller, once the whole file proved well-formed.
class NodeStreamReader : public CXmlStreamHandler {
 public:
  NodeStreamReader(CXmlConfigNode& root, const CXmlNodeFactory& factory) : root_(root), factory_(factory) {}

  void StartElement(const CXmlDomNode& element) override {
    if (open_.empty()) {
      rootMatched_ = SameNoCase(element.GetTagName(), root_.GetElementName());
      open_.push_back(rootMatched_ ? &root_ : nullptr);
      return;
    }
    CXmlConfigNode* node = open_.back() == nullptr ? nullptr : open_.back()->AppendChildFor(element, factory_);
    open_.push_back(node != nullptr && node->ReadElement(element) ? node : nullptr);
  }
  void Content(const CXmlDomNode& node) override {
    if (open_.back() == &root_) {
      if (node.GetNodeType() == XmlNodeType::Text) rootText_ = node.GetNodeValue();
    } else if (open_.back() != nullptr) {
      open_.back()->ReadContent(node);
    }
  }
  void EndElement(const CXmlDomNode&) override { open_.pop_back(); }

  bool RootMatched() const { return rootMatched_; }
  const std::optional<CString>& RootText() const { return rootText_; }

 private:
  CXmlConfigNode& root_;
  const CXmlNodeFactory& factory_;
  std::vector<CXmlConfigNode*> open_;  // the nodes of the open elements; null: one not read
  bool rootMatched_ = false;
  std::optional<CString> rootText_;
};

// A large document is read without its whole tree, which would cost more than the nodes read from it.
XmlLoadResult LoadStreamed(CXmlConfigNode& root, const CXmlNodeFactory& factory, const CString& path) {
  CXmlDomDocument dom;
  NodeStreamReader reader(root, factory);
  if (!dom.LoadStreamed(path, reader)) {
    root.m_children.clear();
    return XmlLoadResult::Failed;
  }
  if (!reader.RootMatched()) return XmlLoadResult::OtherRoot;
  root.GetPayloadBase().ReadAttributes(dom.GetDocumentElement());
  if (reader.RootText()) root.SetText(*reader.RootText());
  return XmlLoadResult::Loaded;
}

}  // namespace

XmlLoadResult LoadXmlDocumentFile(CXmlConfigNode& root, const CXmlNodeFactory& factory, const CString& path,
                                  XmlSizeLimit limit) {
  if (limit == XmlSizeLimit::Unlimited) return LoadStreamed(root, factory, path);
  CXmlDomDocument dom;
  if (!dom.Load(path)) return XmlLoadResult::Failed;
  return root.ReadXml(dom.GetDocumentElement(), factory) ? XmlLoadResult::Loaded : XmlLoadResult::OtherRoot;
}

std::string BuildXmlDocumentBytes(const CXmlConfigNode& root, size_t expected) {
  std::string out;
  out.reserve(expected);
  out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  root.AppendXml(out);
  return out;
}

bool WriteXmlDocumentFile(const CXmlConfigNode& root, const CString& path, size_t* lastSize) {
  // A little over the last size: a document that grew a bit is still built without copies.
  const size_t expected = lastSize == nullptr ? 0 : *lastSize + *lastSize / 8;
  const std::string bytes = BuildXmlDocumentBytes(root, expected);
  if (lastSize != nullptr) *lastSize = bytes.size();
  const bool written = ReplaceFileContents(path, bytes);
  return written && !root.FailedToProtectSecret();
}
