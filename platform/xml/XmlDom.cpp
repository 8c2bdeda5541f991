#include "platform/xml/XmlDom.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <mutex>

#include "platform/fs/File.h"

namespace {

xmlNodePtr AsNode(void* p) { return static_cast<xmlNodePtr>(p); }

bool IsXmlSpace(char16_t ch) { return ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n'; }

bool IsBlankText(xmlNodePtr node) {
  if (node->type != XML_TEXT_NODE) return false;
  for (const xmlChar* p = node->content; p != nullptr && *p != 0; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  }
  return true;
}

// White-space-only text nodes are not part of the document as the reader sees it.
xmlNodePtr SkipBlank(xmlNodePtr node) {
  while (node != nullptr && IsBlankText(node)) node = node->next;
  return node;
}

CString FromXmlChars(const xmlChar* text) {
  if (text == nullptr) return CString();
  return CString::FromUtf8(reinterpret_cast<const char*>(text));
}

void IgnoreStructuredError(void*, xmlErrorPtr) {}
void IgnoreGenericError(void*, const char*, ...) {}

// Stops the parser at a document type declaration, before anything in it is looked at.
thread_local bool t_sawDoctype = false;
void RefuseDoctype(void* userData, const xmlChar*, const xmlChar*, const xmlChar*) {
  t_sawDoctype = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(userData));
}

// Silences libxml2's error output on this thread for the life of the object.
class QuietErrors {
 public:
  QuietErrors()
      : structured_(xmlStructuredError),
        structuredContext_(xmlStructuredErrorContext),
        generic_(xmlGenericError),
        genericContext_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  }
  ~QuietErrors() {
    xmlSetStructuredErrorFunc(structuredContext_, structured_);
    xmlSetGenericErrorFunc(genericContext_, generic_);
  }

 private:
  xmlStructuredErrorFunc structured_;
  void* structuredContext_;
  xmlGenericErrorFunc generic_;
  void* genericContext_;
};

}  // namespace

XmlNodeType CXmlDomNode::GetNodeType() const {
  if (node_ == nullptr) return XmlNodeType::Other;
  switch (AsNode(node_)->type) {
    case XML_ELEMENT_NODE: return XmlNodeType::Element;
    case XML_TEXT_NODE: return XmlNodeType::Text;
    case XML_CDATA_SECTION_NODE: return XmlNodeType::CData;
    case XML_ENTITY_REF_NODE: return XmlNodeType::EntityReference;
    case XML_PI_NODE: return XmlNodeType::ProcessingInstruction;
    case XML_COMMENT_NODE: return XmlNodeType::Comment;
    default: return XmlNodeType::Other;
  }
}

CString CXmlDomNode::GetTagName() const {
  if (GetNodeType() != XmlNodeType::Element) return CString();
  const xmlNodePtr node = AsNode(node_);
  CString name = FromXmlChars(node->name);
  if (node->ns != nullptr && node->ns->prefix != nullptr) name = FromXmlChars(node->ns->prefix) + u":" + name;
  return name;
}

namespace {

CString QualifiedName(xmlAttrPtr attr) {
  CString name = FromXmlChars(attr->name);
  if (attr->ns != nullptr && attr->ns->prefix != nullptr) name = FromXmlChars(attr->ns->prefix) + u":" + name;
  return name;
}

CString AttributeValue(xmlAttrPtr attr) {
  xmlChar* value = xmlNodeListGetString(attr->doc, attr->children, 1);
  CString text = FromXmlChars(value);
  xmlFree(value);
  return text;
}

}  // namespace

std::optional<CString> CXmlDomNode::GetAttribute(const CString& name) const {
  if (GetNodeType() != XmlNodeType::Element) return std::nullopt;
  for (xmlAttrPtr attr = AsNode(node_)->properties; attr != nullptr; attr = attr->next) {
    if (QualifiedName(attr) == name) return AttributeValue(attr);
  }
  return std::nullopt;
}

std::vector<std::pair<CString, CString>> CXmlDomNode::GetAttributes() const {
  std::vector<std::pair<CString, CString>> attributes;
  if (GetNodeType() != XmlNodeType::Element) return attributes;
  size_t count = 0;
  for (xmlAttrPtr attr = AsNode(node_)->properties; attr != nullptr; attr = attr->next) ++count;
  attributes.reserve(count);
  for (xmlAttrPtr attr = AsNode(node_)->properties; attr != nullptr; attr = attr->next) {
    attributes.emplace_back(QualifiedName(attr), AttributeValue(attr));
  }
  return attributes;
}

CXmlDomNode CXmlDomNode::GetFirstChild() const {
  if (node_ == nullptr) return CXmlDomNode();
  return CXmlDomNode(SkipBlank(AsNode(node_)->children));
}

CXmlDomNode CXmlDomNode::GetNextSibling() const {
  if (node_ == nullptr) return CXmlDomNode();
  return CXmlDomNode(SkipBlank(AsNode(node_)->next));
}

CString CXmlDomNode::GetNodeValue() const {
  switch (GetNodeType()) {
    case XmlNodeType::Text: {
      const CString text = FromXmlChars(AsNode(node_)->content);
      int first = 0;
      int last = text.GetLength();
      while (first < last && IsXmlSpace(text[first])) ++first;
      while (last > first && IsXmlSpace(text[last - 1])) --last;
      return text.Mid(first, last - first);
    }
    case XmlNodeType::CData:
    case XmlNodeType::ProcessingInstruction:
    case XmlNodeType::Comment: return FromXmlChars(AsNode(node_)->content);
    default: return CString();
  }
}

CXmlDomDocument::~CXmlDomDocument() { Release(); }

void CXmlDomDocument::Release() {
  if (doc_ != nullptr) xmlFreeDoc(static_cast<xmlDocPtr>(doc_));
  doc_ = nullptr;
}

namespace {

// The depth limit that libxml2 keeps without XML_PARSE_HUGE.
constexpr int kMaxElementDepth = 256;

// True when no element of the tree under `root` lies deeper than `limit` (walked without recursion).
bool WithinDepth(xmlNodePtr root, int limit) {
  int depth = 1;
  xmlNodePtr node = root;
  while (node != nullptr) {
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      if (++depth > limit) return false;
      node = node->children;
      continue;
    }
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      --depth;
      if (node == root || node == nullptr) return true;
    }
    if (node != nullptr) node = node->next;
  }
  return true;
}

}  // namespace

// Makes the nodes handed to a stream handler.
struct XmlDomNodeAccess {
  static CXmlDomNode Of(xmlNodePtr node) { return CXmlDomNode(node); }
};

namespace {

// The parse of LoadStreamed: libxml2's own tree building, with each element's content handed over
// and freed as soon as it is whole, so that the tree never holds more than the open elements.
struct StreamState {
  CXmlStreamHandler* handler;
  int depth = 0;  // open elements
  bool tooDeep = false;
};

// The state of the streamed parse running on this thread.
thread_local StreamState* t_stream = nullptr;

// Gives the children of `parent` (an element at `level`, the root being 1) before `stop` to the handler
// and frees them. Elements are no longer among them: each went at its end.
void FlushContent(StreamState& state, xmlNodePtr parent, int level, xmlNodePtr stop) {
  xmlNodePtr child = parent->children;
  while (child != nullptr && child != stop) {
    const xmlNodePtr next = child->next;
    if (level >= kMaxElementDepth) state.tooDeep = true;
    if (!IsBlankText(child)) state.handler->Content(XmlDomNodeAccess::Of(child));
    xmlUnlinkNode(child);
    xmlFreeNode(child);
    child = next;
  }
}

void StreamStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                        int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
                        const xmlChar** attributes) {
  const xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  StreamState& state = *t_stream;
  const xmlNodePtr parent = ctxt->node;
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, namespaceCount, namespaces, attributeCount, defaultedCount,
                        attributes);
  const xmlNodePtr element = ctxt->node;
  if (element == nullptr || element == parent) return;
  if (parent != nullptr) {
    if (state.depth >= kMaxElementDepth) state.tooDeep = true;
    FlushContent(state, parent, state.depth, element);
  }
  ++state.depth;
  state.handler->StartElement(XmlDomNodeAccess::Of(element));
}

void StreamEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  const xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  StreamState& state = *t_stream;
  const xmlNodePtr element = ctxt->node;
  xmlSAX2EndElementNs(ctx, localname, prefix, uri);
  if (element == nullptr) return;
  FlushContent(state, element, state.depth, nullptr);
  state.handler->EndElement(XmlDomNodeAccess::Of(element));
  --state.depth;
  if (element->parent != nullptr && element->parent->type == XML_ELEMENT_NODE) {
    xmlUnlinkNode(element);
    xmlFreeNode(element);
  }
}

}  // namespace

bool CXmlDomDocument::Load(const CString& path, bool large) {
  Release();
  const std::optional<std::string> bytes = ReadWholeFile(path);
  return bytes && Parse(*bytes, large, nullptr);
}

bool CXmlDomDocument::LoadStreamed(const CString& path, CXmlStreamHandler& handler) {
  Release();
  const std::optional<std::string> bytes = ReadWholeFile(path);
  return bytes && Parse(*bytes, true, &handler);
}

bool CXmlDomDocument::Parse(const std::string& bytes, bool large, CXmlStreamHandler* handler) {
  static std::once_flag initOnce;
  std::call_once(initOnce, [] { xmlInitParser(); });
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return false;

  QuietErrors quiet;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return false;
  ctxt->sax->internalSubset = RefuseDoctype;
  t_sawDoctype = false;
  StreamState stream{handler};
  t_stream = &stream;
  if (handler != nullptr) {
    ctxt->sax->startElementNs = StreamStartElement;
    ctxt->sax->endElementNs = StreamEndElement;
  }
  // Never XML_PARSE_NOENT, DTDLOAD or DTDATTR: entities stay unexpanded. HUGE only for `large`; else
  // libxml2's depth and size limits stay on.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | (large ? XML_PARSE_HUGE : 0);
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
  const bool wellFormed = ctxt->wellFormed != 0;
  t_stream = nullptr;
  xmlFreeParserCtxt(ctxt);
  if (doc == nullptr) return false;
  if (!wellFormed || t_sawDoctype || stream.tooDeep || doc->intSubset != nullptr || doc->extSubset != nullptr ||
      xmlDocGetRootElement(doc) == nullptr || (large && !WithinDepth(xmlDocGetRootElement(doc), kMaxElementDepth))) {
    xmlFreeDoc(doc);
    return false;
  }
  doc_ = doc;
  return true;
}

CXmlDomNode CXmlDomDocument::GetDocumentElement() const {
  if (doc_ == nullptr) return CXmlDomNode();
  return CXmlDomNode(xmlDocGetRootElement(static_cast<xmlDocPtr>(doc_)));
}
