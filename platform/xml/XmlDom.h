#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/CString.h"

// A small read-only DOM over libxml2, with the behaviour the configuration reader relies on:
// - only local files are read; nothing is fetched from the network;
// - a document with a document type declaration is refused (no DTD is loaded, no entity expanded);
// - text nodes of white space only are not delivered, and text values come trimmed of white space;
// - an absent attribute is distinct from an empty one;
// - every parse error is a failed load, and nothing is printed.

// Node types, numbered as the DOM numbers them.
enum class XmlNodeType : int {
  Other = 0,
  Element = 1,
  Text = 3,
  CData = 4,
  EntityReference = 5,
  ProcessingInstruction = 7,
  Comment = 8,
};

// A node of a loaded document; valid while its document lives. A default-constructed node is null.
class CXmlDomNode {
 public:
  CXmlDomNode() = default;

  bool IsNull() const { return node_ == nullptr; }
  XmlNodeType GetNodeType() const;
  // Elements: the qualified name as written ("prefix:name" or "name"); empty for other nodes.
  CString GetTagName() const;
  // Elements: the value of the attribute with exactly this (qualified) name; nothing when absent.
  std::optional<CString> GetAttribute(const CString& name) const;
  // Elements: every attribute's (qualified) name and value, in document order; empty for other nodes.
  std::vector<std::pair<CString, CString>> GetAttributes() const;
  CXmlDomNode GetFirstChild() const;
  CXmlDomNode GetNextSibling() const;
  // Text: the text trimmed of white space; comments, CDATA and processing instructions: their content;
  // elements: empty.
  CString GetNodeValue() const;

 private:
  friend class CXmlDomDocument;
  friend struct XmlDomNodeAccess;
  explicit CXmlDomNode(void* node) : node_(node) {}
  void* node_ = nullptr;
};

// Receives a document while it is parsed, element by element (CXmlDomDocument::LoadStreamed). The
// nodes given are valid only during the call.
class CXmlStreamHandler {
 public:
  virtual ~CXmlStreamHandler() = default;
  // An element with its attributes, before its content. The nodes of its parent that precede it were
  // given first.
  virtual void StartElement(const CXmlDomNode& element) = 0;
  // A node of the current element's content other than an element (text, CDATA, comment, processing
  // instruction), once it is whole; text of white space only is not given.
  virtual void Content(const CXmlDomNode& node) = 0;
  // The element's end, after all its content.
  virtual void EndElement(const CXmlDomNode& element) = 0;
  // Recovering parse only (CXmlDomDocument::LoadRecovered): the damage reached the start tag of the
  // element that StartElement gave last, whose attributes may be cut. Comes before its content.
  virtual void DamagedStart() = 0;
};

class CXmlDomDocument {
 public:
  CXmlDomDocument() = default;
  ~CXmlDomDocument();
  CXmlDomDocument(const CXmlDomDocument&) = delete;
  CXmlDomDocument& operator=(const CXmlDomDocument&) = delete;

  // Parses the regular file at `path` (Windows form). False when it cannot be read, is not a
  // well-formed document, or declares a document type. A document loaded before is released first.
  // `large` lifts libxml2's size limits (a text or a document over 10 MB) for a file that the program
  // wrote itself; entities stay unexpanded either way.
  bool Load(const CString& path, bool large = false);
  // Parses the file as Load(path, true) does, handing the elements to `handler` as they come instead
  // of keeping them: the document keeps its document element with its attributes only. Where Load
  // would refuse the file, the result is false, whatever the handler was given until then.
  bool LoadStreamed(const CString& path, CXmlStreamHandler& handler);
  // Parses a damaged file (one that Load refuses as not well-formed) with libxml2's recovery, handing
  // over what it can read as LoadStreamed does: every element given by StartElement ends with an
  // EndElement (the damage may end it early), and DamagedStart follows the start of each element whose
  // start tag the damage reached. A byte that is not UTF-8 counts as damage where it lies, never as a
  // change of encoding. False when the file cannot be read, declares a document type, lies deeper
  // than the limit, or has no document element.
  bool LoadRecovered(const CString& path, CXmlStreamHandler& handler, bool large);
  // The document element; null before a successful load.
  CXmlDomNode GetDocumentElement() const;

 private:
  bool Parse(const std::string& bytes, bool large, CXmlStreamHandler* handler, bool recover = false);
  void Release();
  void* doc_ = nullptr;
};
