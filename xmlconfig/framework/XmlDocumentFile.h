#pragma once

#include <optional>
#include <string>

#include "platform/text/CString.h"
#include "xmlconfig/framework/XmlConfigNode.h"

enum class XmlLoadResult {
  Loaded,     // parsed, and the root read the document element
  OtherRoot,  // parsed, but the document element has another name: the root read nothing
  Failed,     // missing, unreadable or not a well-formed document
};

// How large a document may be.
enum class XmlSizeLimit {
  Default,    // libxml2's limits: the files that come from elsewhere
  Unlimited,  // a document the program writes, which grows with its records (the task document); it is
              // read element by element, never held as a whole tree
};

// Parses the file at `path` and has `root` (which has no children yet) read the document element with
// `factory`. The root element's own tag is not looked at.
XmlLoadResult LoadXmlDocumentFile(CXmlConfigNode& root, const CXmlNodeFactory& factory, const CString& path,
                                  XmlSizeLimit limit = XmlSizeLimit::Default);

// Reads what libxml2's recovery finds in the damaged file at `path` (one that LoadXmlDocumentFile could
// not load). An element is read when its start tag is whole: the damage did not reach it, and it has
// every attribute of its payload (the program writes them all). The damage may have moved elements
// into others, so the nodes read are given in document order, each without children, for the document
// to put where they belong; the root reads its own attributes only. No text is read: the damage may
// have left any piece of a tag as text. Nothing when the document element was not read.
std::optional<CXmlConfigNode::Children> RecoverXmlDocumentFile(CXmlConfigNode& root, const CXmlNodeFactory& factory,
                                                               const CString& path, XmlSizeLimit limit);

// The file form of a document: the declaration line, CR LF, and the root's text, in UTF-8 without a
// byte-order mark.
// `expected`: the room to take at once for the text.
std::string BuildXmlDocumentBytes(const CXmlConfigNode& root, size_t expected = 0);

// Writes the file form of `root` to `path` whole (ReplaceFileContents). False when it could not be
// written, and when a password of the document could not be protected: that password is written in a
// form that reads back as unreadable, never as an empty password.
// `lastSize`, when given, holds the size of the last write of the document, so that its text is built
// without growing step by step, and gets this write's size.
bool WriteXmlDocumentFile(const CXmlConfigNode& root, const CString& path, size_t* lastSize = nullptr);
