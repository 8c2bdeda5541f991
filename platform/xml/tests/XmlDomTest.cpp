/*
 * Tests CXmlDomDocument's three ways of loading: the whole-tree Load, the streamed LoadStreamed
 * and the recovering LoadRecovered. Each test writes bytes to doc.xml in a fresh temporary
 * directory and loads it through its Windows-form path. EventLog turns the stream handler's calls
 * into one string, so a single comparison checks both their order and their content. Failing cases
 * also check that the document element is null afterwards.
 */
#include "platform/xml/XmlDom.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/fs/WindowsPath.h"
#include "tests/support/TempDir.h"

using zelvano::testing::ReadHostFile;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

namespace {

// Every test gets its own directory and document. Tests that rewrite doc.xml in a loop rely on
// each load releasing the one before.
class XmlDomTest : public ::testing::Test {
 protected:
  // Writes `bytes` to a file of the temporary directory and loads it.
  bool LoadText(const std::string& bytes) {
    WriteHostFile(dir_.Join("doc.xml"), bytes);
    return doc_.Load(HostToWindowsPath(dir_.Join("doc.xml")));
  }

  TempDir dir_;
  CXmlDomDocument doc_;
};

// What a streamed parse hands over, in order.
class EventLog : public CXmlStreamHandler {
 public:
  // The element has no children yet because its content reaches the tree and is flushed only after
  // its start has been handed over.
  void StartElement(const CXmlDomNode& element) override {
    events += "<" + element.GetTagName().ToUtf8() + ">";
    EXPECT_TRUE(element.GetFirstChild().IsNull()) << "the content comes after the start";
  }
  // GetNodeValue trims text, so " t1 " is logged as [t1]. Comments, CDATA and processing
  // instructions log their content as it is.
  void Content(const CXmlDomNode& node) override { events += "[" + node.GetNodeValue().ToUtf8() + "]"; }
  void EndElement(const CXmlDomNode& element) override { events += "</" + element.GetTagName().ToUtf8() + ">"; }
  // "!" lands right after the tag it marks, or after that tag's content when DamagedStart comes
  // later, as in "<a>!</a>".
  void DamagedStart() override { events += "!"; }
  std::string events;
};

TEST_F(XmlDomTest, ReadsElementsAttributesAndTrimmedText) {
  // The CR LF and indentation between elements are blank text nodes that navigation skips. Only
  // the text inside <text> survives, trimmed to "a&b".
  ASSERT_TRUE(
      LoadText("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
               "<Root a=\"x &amp; &lt;y&gt; &quot;z&quot;\" empty=\"\" tab=\"1&#9;2&#10;3\" "
               "cjk=\"\xE5\x85\xB1\xE4\xBA\xAB\">\r\n"
               "  <child>\r\n   </child>\r\n"
               "  <text>  a&amp;b\r\n</text>\r\n"
               "  <!-- note --><![CDATA[raw <data>]]><?pi body?>\r\n"
               "  <p:q/>\r\n"
               "</Root>\r\n"));
  const CXmlDomNode root = doc_.GetDocumentElement();
  ASSERT_FALSE(root.IsNull());
  EXPECT_EQ(root.GetNodeType(), XmlNodeType::Element);
  EXPECT_EQ(root.GetTagName(), u"Root");
  EXPECT_EQ(root.GetAttribute(u"a"), CString(u"x & <y> \"z\""));
  // A present but empty attribute gives an empty string, not nullopt.
  EXPECT_EQ(root.GetAttribute(u"empty"), CString());
  EXPECT_EQ(root.GetAttribute(u"tab"), CString(u"1\t2\n3"));
  EXPECT_EQ(root.GetAttribute(u"cjk"), CString(u"共享"));
  EXPECT_EQ(root.GetAttribute(u"missing"), std::nullopt);
  EXPECT_EQ(root.GetAttribute(u"A"), std::nullopt) << "attribute names compare exactly";

  // White space between the elements is not delivered as text.
  const CXmlDomNode child = root.GetFirstChild();
  ASSERT_EQ(child.GetNodeType(), XmlNodeType::Element);
  EXPECT_EQ(child.GetTagName(), u"child");
  // The only child of <child> is "\r\n   ". SkipBlank drops it, so the element reads as empty.
  EXPECT_TRUE(child.GetFirstChild().IsNull());

  const CXmlDomNode text = child.GetNextSibling();
  ASSERT_EQ(text.GetTagName(), u"text");
  ASSERT_FALSE(text.GetFirstChild().IsNull());
  EXPECT_EQ(text.GetFirstChild().GetNodeType(), XmlNodeType::Text);
  EXPECT_EQ(text.GetFirstChild().GetNodeValue(), u"a&b");
  EXPECT_TRUE(text.GetFirstChild().GetNextSibling().IsNull());

  const CXmlDomNode comment = text.GetNextSibling();
  EXPECT_EQ(comment.GetNodeType(), XmlNodeType::Comment);
  const CXmlDomNode cdata = comment.GetNextSibling();
  EXPECT_EQ(cdata.GetNodeType(), XmlNodeType::CData);
  EXPECT_EQ(cdata.GetNodeValue(), u"raw <data>");
  const CXmlDomNode pi = cdata.GetNextSibling();
  EXPECT_EQ(pi.GetNodeType(), XmlNodeType::ProcessingInstruction);
  const CXmlDomNode prefixed = pi.GetNextSibling();
  // The load succeeds and the prefixed name comes back as written, "p:q".
  EXPECT_EQ(prefixed.GetTagName(), u"p:q");
  EXPECT_TRUE(prefixed.GetNextSibling().IsNull());
}

// Every refused input is a failed load, with nothing printed and no local file read.
TEST_F(XmlDomTest, RefusedInputsFailSilently) {
  // The external entity and external DTD cases below name this file. Every case must fail, so its
  // content can never reach a document.
  const std::string secret = dir_.Join("secret.txt");
  WriteHostFile(secret, "TOP-SECRET-CONTENT");
  // Each of a1..a9 refers to the one before ten times, so &a9; would expand to 10^9 copies of
  // "ha". RefuseDoctype stops the parser at the DOCTYPE before any of it expands.
  std::string laughs = "<!DOCTYPE r [<!ENTITY a0 \"ha\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&a" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><r a=\"&a9;\">&a9;</r>";
  std::string deep;
  // 400 levels is past both libxml2's default limit for Load and the kMaxElementDepth of 256 that
  // LoadStreamed keeps under XML_PARSE_HUGE.
  for (int i = 0; i < 400; ++i) deep += "<a>";
  for (int i = 0; i < 400; ++i) deep += "</a>";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"not closed", "<Root><a></Root>"},
      {"two roots", "<a/><b/>"},
      {"raw control character", "<Root a=\"\x01\"/>"},
      {"invalid utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root a=\"\xC3\x28\"/>"},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE Root [<!ENTITY x SYSTEM \"file://" + secret + "\">]><Root a=\"1\">&x;</Root>"},
      {"internal entity", "<!DOCTYPE Root [<!ENTITY x \"expanded\">]><Root>&x;</Root>"},
      {"entity expansion", laughs},
      {"external DTD", "<!DOCTYPE Root SYSTEM \"" + secret + "\"><Root/>"},
      {"deep nesting", deep},
  };

  // Stderr is flushed first, then sent to a file while the cases run. Anything libxml2 printed
  // despite QuietErrors and XML_PARSE_NOERROR would show up in that file.
  fflush(stderr);
  const int savedStderr = dup(2);
  const std::string errPath = dir_.Join("stderr.txt");
  FILE* err = fopen(errPath.c_str(), "w");
  ASSERT_NE(err, nullptr);
  dup2(fileno(err), 2);
  for (const auto& c : cases) {
    EXPECT_FALSE(LoadText(c.bytes)) << c.name;
    // Load calls Release before reading, so a failed load leaves no document from an earlier case.
    EXPECT_TRUE(doc_.GetDocumentElement().IsNull()) << c.name;
    EventLog log;
    // LoadStreamed parses with `large` set and still has to refuse every case, the deep one
    // included.
    EXPECT_FALSE(doc_.LoadStreamed(HostToWindowsPath(dir_.Join("doc.xml")), log)) << c.name;
    EXPECT_TRUE(doc_.GetDocumentElement().IsNull()) << c.name;
  }
  fflush(stderr);
  dup2(savedStderr, 2);
  close(savedStderr);
  fclose(err);
  // An empty file proves no case printed anything.
  EXPECT_EQ(ReadHostFile(errPath), "");
}

TEST_F(XmlDomTest, LoadsOnlyRegularLocalFiles) {
  EXPECT_FALSE(doc_.Load(HostToWindowsPath(dir_.Join("missing.xml"))));
  // A directory, a FIFO and a URL must each fail like a missing file.
  EXPECT_FALSE(doc_.Load(HostToWindowsPath(dir_.path())));
  ASSERT_EQ(mkfifo(dir_.Join("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(doc_.Load(HostToWindowsPath(dir_.Join("fifo")))) << "must neither block nor read a FIFO";
  EXPECT_FALSE(doc_.Load(u"http://127.0.0.1:1/doc.xml"));

  // A failed load releases what an earlier load gave.
  ASSERT_TRUE(LoadText("<Root/>"));
  // The unclosed "<Root>" is not well-formed. The earlier "<Root/>" must be gone afterwards.
  EXPECT_FALSE(LoadText("<Root>"));
  EXPECT_TRUE(doc_.GetDocumentElement().IsNull());
}

// A streamed parse hands over each element and each piece of content once, in document order, with
// the content of an element after its start; the document keeps only the root and its attributes.
TEST_F(XmlDomTest, StreamedParseHandsOverTheNodesInOrder) {
  // The comments outside <r>, the "\r\n" after the CDATA and the blanks before </r> give no
  // events. Only non-blank children of an element are handed over.
  WriteHostFile(dir_.Join("doc.xml"),
                "<?xml version=\"1.0\"?><!-- before --><r a=\"1\"> t1 <x b=\"2\">in<![CDATA[c]]>\r\n</x>t2<!--k-->"
                "<y/><p:z xmlns:p=\"urn:p\"><?pi body?></p:z>  \t </r><!-- after -->");
  EventLog log;
  ASSERT_TRUE(doc_.LoadStreamed(HostToWindowsPath(dir_.Join("doc.xml")), log));
  EXPECT_EQ(log.events, "<r>[t1]<x>[in][c]</x>[t2][k]<y></y><p:z>[body]</p:z></r>");
  const CXmlDomNode root = doc_.GetDocumentElement();
  EXPECT_EQ(root.GetAttribute(u"a"), CString(u"1"));
  // The root keeps its attribute, but each child was unlinked and freed once handed over.
  EXPECT_TRUE(root.GetFirstChild().IsNull());
}

// The streamed parse refuses a document nested too deep exactly where the whole-tree parse of a large
// document does: nothing may lie below the 256th level, text included.
TEST_F(XmlDomTest, StreamedParseKeepsTheDepthLimit) {
  const struct {
    int levels;
    const char* innermost;
  } cases[] = {{255, "text"}, {256, ""}, {256, "text"}, {256, " "}, {256, "<!--c-->"}, {257, ""}, {300, ""}};
  for (const auto& c : cases) {
    std::string bytes;
    for (int i = 0; i < c.levels; ++i) bytes += "<a>";
    bytes += c.innermost;
    for (int i = 0; i < c.levels; ++i) bytes += "</a>";
    const std::string where = std::to_string(c.levels) + " levels, innermost \"" + c.innermost + "\"";
    WriteHostFile(dir_.Join("doc.xml"), bytes);
    const CString path = HostToWindowsPath(dir_.Join("doc.xml"));
    const bool whole = doc_.Load(path, true);
    EventLog log;
    // Both parses must give the same answer, and that answer must match the rule in the next line.
    EXPECT_EQ(doc_.LoadStreamed(path, log), whole) << where;
    EXPECT_EQ(whole, c.levels < 256 || (c.levels == 256 && *c.innermost == 0)) << where;
  }
}

// A recovering parse hands over what libxml2 recovers, each element started and ended once, and marks
// the elements whose start tag the damage reached; a byte that is not UTF-8 is damage where it lies,
// and the text after it reads as written.
TEST_F(XmlDomTest, RecoveringParseMarksTheDamagedStarts) {
  // In "quote missing" the error lies in b's start tag. libxml2 recovers by ending b, and the
  // rest, 2"/>, becomes text of r. In "not UTF-8" the cut sequence in a's attribute becomes U+0001
  // bytes, which damage a's start.
  const struct {
    const char* name;
    std::string bytes;
    const char* events;
  } cases[] = {
      {"whole", "<r><a x=\"1\"/><b/></r>", "<r><a></a><b></b></r>"},
      {"cut in a start tag", "<r><a x=\"1\"/><b y=\"2", "<r><a></a><b>!</b></r>"},
      {"cut after a start tag", "<r><a x=\"1\"/><b y=\"2\">", "<r><a></a><b></b></r>"},
      {"quote missing", "<r><a x=\"1\"/><b y=2\"/><c/></r>", "<r><a></a><b>!</b>[2\"/>]<c></c></r>"},
      {"start tag unfinished", "<r><a x=\"1\"\n<b/></r>", "<r><a>!</a><b></b></r>"},
      {"end tag misspelt", "<r><a></x><b/></r>", "<r><a></a><b></b></r>"},
      {"not UTF-8", "<r><a x=\"\xE5\x85\"/><b y=\"\xE5\x85\xB1\"/></r>", "<r><a>!</a>[\"/>]<b></b></r>"},
      {"doctype", "<!DOCTYPE r><r/>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHostFile(dir_.Join("doc.xml"), c.bytes);
    EventLog log;
    // A DOCTYPE stops the parser before the root, so the load fails with no events.
    EXPECT_EQ(doc_.LoadRecovered(HostToWindowsPath(dir_.Join("doc.xml")), log, false), *c.events != 0);
    EXPECT_EQ(log.events, c.events);
  }
  // Only the 0xFF byte is marked. The valid sequence after it must still read as UTF-8 rather than
  // ISO 8859-1.
  WriteHostFile(dir_.Join("doc.xml"), "<r><a x=\"\xFF\"/><b y=\"\xE5\x85\xB1\"/></r>");
  class Values : public EventLog {
   public:
    // Overrides only StartElement to capture b's attribute. The other calls still go to EventLog.
    void StartElement(const CXmlDomNode& element) override {
      if (element.GetTagName() == u"b") value = element.GetAttribute(u"y").value_or(CString());
    }
    CString value;
  } values;
  ASSERT_TRUE(doc_.LoadRecovered(HostToWindowsPath(dir_.Join("doc.xml")), values, false));
  EXPECT_EQ(values.value, u"共");
}

}  // namespace
