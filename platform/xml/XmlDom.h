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
  explicit CXmlDomNode(void* node) : node_(node) {}
  void* node_ = nullptr;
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
  // The document element; null before a successful load.
  CXmlDomNode GetDocumentElement() const;

 private:
  bool Parse(const std::string& bytes, bool large);
  void Release();
  void* doc_ = nullptr;
};
