#include "platform/xml/XmlDom.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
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
  CXmlStreamHandler* handler = nullptr;
  bool recover = false;
  int depth = 0;  // open elements
  bool tooDeep = false;
  std::vector<xmlNodePtr> open;  // the elements handed over and not ended, outermost first
  // Recovering parse: an error came since the last element event; the element whose start was the
  // last event, and whether the handler was told that its start is damaged.
  bool errorPending = false;
  xmlNodePtr justStarted = nullptr;
  bool justStartedDamaged = false;
  long justStartedAt = 0;  // where the parser stood when the start was handed over
  xmlParserCtxtPtr ctxt = nullptr;
  charactersSAXFunc characters = nullptr;  // libxml2's own text handlers
  ignorableWhitespaceSAXFunc whitespace = nullptr;
};

// Where the parser stands in the input, in bytes.
long InputOffset(xmlParserCtxtPtr ctxt) {
  const xmlParserInputPtr input = ctxt->input;
  return input == nullptr ? 0 : static_cast<long>(input->consumed) + static_cast<long>(input->cur - input->base);
}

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

// Ends the innermost element handed over: its content goes to the handler, then its end, and the
// element leaves the tree unless it is the document element.
void EndInnermost(StreamState& state) {
  const xmlNodePtr element = state.open.back();
  FlushContent(state, element, state.depth, nullptr);
  state.handler->EndElement(XmlDomNodeAccess::Of(element));
  state.open.pop_back();
  --state.depth;
  state.justStarted = nullptr;
  if (element->parent != nullptr && element->parent->type == XML_ELEMENT_NODE) {
    xmlUnlinkNode(element);
    xmlFreeNode(element);
  }
}

// Recovering parse: ends the elements that libxml2 left without an end event (a start tag it could not
// finish, an end tag that closed an outer element), down to `keep`.
void EndAbandoned(StreamState& state, xmlNodePtr keep) {
  if (!state.recover || std::find(state.open.begin(), state.open.end(), keep) == state.open.end()) return;
  while (state.open.back() != keep) EndInnermost(state);
}

void StreamStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                        int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
                        const xmlChar** attributes) {
  const xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  StreamState& state = *t_stream;
  const xmlNodePtr parent = ctxt->node;
  EndAbandoned(state, parent);
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, namespaceCount, namespaces, attributeCount, defaultedCount,
                        attributes);
  const xmlNodePtr element = ctxt->node;
  if (element == nullptr || element == parent) return;
  if (parent != nullptr) {
    if (state.depth >= kMaxElementDepth) state.tooDeep = true;
    FlushContent(state, parent, state.depth, element);
  }
  ++state.depth;
  state.open.push_back(element);
  state.handler->StartElement(XmlDomNodeAccess::Of(element));
  // An error since the last element event lay in this start tag or before it.
  state.justStarted = element;
  state.justStartedAt = InputOffset(ctxt);
  state.justStartedDamaged = state.errorPending;
  state.errorPending = false;
  if (state.justStartedDamaged) state.handler->DamagedStart();
}

void StreamEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  const xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  StreamState& state = *t_stream;
  const xmlNodePtr element = ctxt->node;
  EndAbandoned(state, element);
  xmlSAX2EndElementNs(ctx, localname, prefix, uri);
  if (element == nullptr || state.open.empty() || state.open.back() != element) return;
  // An error since the last element event lay in this element's content or end tag.
  state.errorPending = false;
  EndInnermost(state);
}

// Recovering parse: text comes when the parser meets the next markup, so an error before it lay in the
// text, not in a tag.
void StreamCharacters(void* ctx, const xmlChar* text, int length) {
  t_stream->errorPending = false;
  t_stream->characters(ctx, text, length);
}

void StreamWhitespace(void* ctx, const xmlChar* text, int length) {
  t_stream->errorPending = false;
  t_stream->whitespace(ctx, text, length);
}

// Recovering parse: notes where each error of the document lies (warnings and namespace errors do not
// make a document damaged).
void NoteStreamError(void*, xmlErrorPtr error) {
  if (t_stream == nullptr || error == nullptr || error->level != XML_ERR_FATAL) return;
  StreamState& state = *t_stream;
  // Where the last start was handed over, before its '>': the start tag was not finished. Further on,
  // the error lies in what follows (the next start tag among them).
  if (state.justStarted != nullptr && InputOffset(state.ctxt) == state.justStartedAt) {
    if (!state.justStartedDamaged) state.handler->DamagedStart();
    state.justStartedDamaged = true;
  } else {
    state.errorPending = true;
  }
}

// The length of the well-formed UTF-8 sequence at `at` (no overlongs, no surrogates, nothing past
// U+10FFFF); 0 when there is none.
size_t Utf8SequenceAt(const std::string& bytes, size_t at) {
  const auto byte = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
  const unsigned lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// libxml2 reads the rest of a document after a byte that is not UTF-8 as ISO 8859-1, which would give
// every later record wrong text without another error. Each such byte becomes U+0001, which XML does
// not allow anywhere: an error where the damage lies.
std::string MarkInvalidUtf8(std::string bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = Utf8SequenceAt(bytes, at);
    if (length != 0) {
      at += length;
    } else {
      bytes[at++] = '\x01';
    }
  }
  return bytes;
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

bool CXmlDomDocument::LoadRecovered(const CString& path, CXmlStreamHandler& handler, bool large) {
  Release();
  const std::optional<std::string> bytes = ReadWholeFile(path);
  return bytes && Parse(MarkInvalidUtf8(*bytes), large, &handler, true);
}

bool CXmlDomDocument::Parse(const std::string& bytes, bool large, CXmlStreamHandler* handler, bool recover) {
  static std::once_flag initOnce;
  std::call_once(initOnce, [] { xmlInitParser(); });
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return false;

  QuietErrors quiet;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return false;
  ctxt->sax->internalSubset = RefuseDoctype;
  t_sawDoctype = false;
  StreamState stream;
  stream.handler = handler;
  stream.recover = recover;
  stream.ctxt = ctxt;
  t_stream = &stream;
  if (handler != nullptr) {
    ctxt->sax->startElementNs = StreamStartElement;
    ctxt->sax->endElementNs = StreamEndElement;
  }
  if (recover) {
    ctxt->sax->serror = NoteStreamError;
    stream.characters = ctxt->sax->characters;
    stream.whitespace = ctxt->sax->ignorableWhitespace;
    ctxt->sax->characters = StreamCharacters;
    ctxt->sax->ignorableWhitespace = StreamWhitespace;
  }
  // Never XML_PARSE_NOENT, DTDLOAD or DTDATTR: entities stay unexpanded. HUGE only for `large`; else
  // libxml2's depth and size limits stay on.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | (large ? XML_PARSE_HUGE : 0) |
                      (recover ? XML_PARSE_RECOVER : 0);
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
  const bool wellFormed = ctxt->wellFormed != 0 || recover;
  // Elements that the end of the file left open end there.
  if (doc != nullptr && recover) {
    while (!stream.open.empty()) EndInnermost(stream);
  }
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
