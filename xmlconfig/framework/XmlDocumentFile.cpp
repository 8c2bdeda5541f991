#include "xmlconfig/framework/XmlDocumentFile.h"

#include <optional>
#include <vector>

#include "platform/xml/XmlDom.h"
#include "xmlconfig/framework/FileStore.h"
#include "xmlconfig/framework/XmlText.h"

namespace {

// Reads a document into `root` element by element, as CXmlConfigNode::ReadXml reads a whole tree. The
// root's own attributes and text are left to the caller, once the whole file proved well-formed.
// Recovering (RecoverXmlDocumentFile): only elements whose start tag is whole are read, an element not
// read is passed over, not skipped with its content, and no text is read.
class NodeStreamReader : public CXmlStreamHandler {
 public:
  NodeStreamReader(CXmlConfigNode& root, const CXmlNodeFactory& factory, bool recovering)
      : root_(root), factory_(factory), recovering_(recovering) {}

  void StartElement(const CXmlDomNode& element) override {
    if (open_.empty()) {
      rootMatched_ = SameNoCase(element.GetTagName(), root_.GetElementName());
      open_.push_back(rootMatched_ ? &root_ : nullptr);
      return;
    }
    CXmlConfigNode* parent = Parent();
    CXmlConfigNode* node = parent == nullptr ? nullptr : parent->AppendChildFor(element, factory_);
    const bool read = node != nullptr && node->ReadElement(element) &&
                      (!recovering_ || node->GetPayloadBase().HasEveryAttribute(element));
    if (node != nullptr && !read && recovering_) parent->m_children.pop_back();
    open_.push_back(read ? node : nullptr);
  }
  void DamagedStart() override {
    CXmlConfigNode* node = open_.back();
    if (node == nullptr) return;
    if (node == &root_) {
      rootDamaged_ = true;
      return;
    }
    open_.back() = nullptr;
    Parent()->m_children.pop_back();  // the node appended last, with nothing read into it yet
  }
  void Content(const CXmlDomNode& node) override {
    // Recovering, text may be the remains of a tag.
    if (recovering_) return;
    if (open_.back() == &root_) {
      if (node.GetNodeType() == XmlNodeType::Text) rootText_ = node.GetNodeValue();
    } else if (open_.back() != nullptr) {
      open_.back()->ReadContent(node);
    }
  }
  void EndElement(const CXmlDomNode&) override { open_.pop_back(); }

  bool RootMatched() const { return rootMatched_; }
  bool RootDamaged() const { return rootDamaged_; }
  const std::optional<CString>& RootText() const { return rootText_; }

 private:
  // The node that takes the next child element: the innermost open one, or when recovering, the
  // innermost open one that was read.
  CXmlConfigNode* Parent() const {
    if (!recovering_) return open_.back();
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (*it != nullptr) return *it;
    }
    return nullptr;
  }

  CXmlConfigNode& root_;
  const CXmlNodeFactory& factory_;
  const bool recovering_;
  std::vector<CXmlConfigNode*> open_;  // the nodes of the open elements; null: one not read
  bool rootMatched_ = false;
  bool rootDamaged_ = false;
  std::optional<CString> rootText_;
};

// Moves the nodes under `parent` to `out` in document order, each without children.
void TakeNodesInOrder(CXmlConfigNode& parent, CXmlConfigNode::Children& out) {
  CXmlConfigNode::Children children = std::move(parent.m_children);
  parent.m_children.clear();
  for (std::unique_ptr<CXmlConfigNode>& child : children) {
    if (!child) continue;
    CXmlConfigNode& node = *child;
    out.push_back(std::move(child));
    TakeNodesInOrder(node, out);
  }
}

// A large document is read without its whole tree, which would cost more than the nodes read from it.
XmlLoadResult LoadStreamed(CXmlConfigNode& root, const CXmlNodeFactory& factory, const CString& path) {
  CXmlDomDocument dom;
  NodeStreamReader reader(root, factory, false);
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

std::optional<CXmlConfigNode::Children> RecoverXmlDocumentFile(CXmlConfigNode& root, const CXmlNodeFactory& factory,
                                                               const CString& path, XmlSizeLimit limit) {
  root.m_children.clear();
  CXmlDomDocument dom;
  NodeStreamReader reader(root, factory, true);
  if (!dom.LoadRecovered(path, reader, limit == XmlSizeLimit::Unlimited) || !reader.RootMatched()) {
    root.m_children.clear();
    return std::nullopt;
  }
  CXmlConfigNode::Children nodes;
  TakeNodesInOrder(root, nodes);
  if (!reader.RootDamaged() && root.GetPayloadBase().HasEveryAttribute(dom.GetDocumentElement())) {
    root.GetPayloadBase().ReadAttributes(dom.GetDocumentElement());
  }
  return nodes;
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
