/*
 * Tests the XML configuration framework from single attributes up to whole files. Attributes parse
 * and escape their text, and payloads find attributes by name with ASCII case folded. Nodes write
 * their element form with the type's tag in a hashid attribute, factories build nodes from tags,
 * and the reader loads files back into node trees. Pinned names, pinned tags and a golden file fix
 * the stored form. Reading tests write a file through the shared fixture and load it with a
 * factory. They then compare the tree against expected values or against the bytes that writing it
 * again produces.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "xmlconfig/appconfig/AppConfigDocument.h"
#include "xmlconfig/framework/XmlDocumentFile.h"
#include "xmlconfig/sites/SiteDocument.h"
#include "xmlconfig/tasks/TaskDocument.h"
#include "xmlconfig/tests/XmlTestSupport.h"
#include "xmlconfig/update/UpdateConfigDocument.h"

namespace zelvano::testing {
namespace {

// An element with one attribute of every kind, for the stored-form test.
XMLCONFIG_PAYLOAD(EveryAttrKindPayload, u"every_attr_kind", CXmlPayload, u"every_kind",
                  {u"text", XmlAttrType::String, nullptr}, {u"password", XmlAttrType::Secret, nullptr},
                  {u"no_password", XmlAttrType::Secret, nullptr}, {u"count", XmlAttrType::Int, u"-2147483648"},
                  {u"size", XmlAttrType::Number, u"4096"}, {u"day", XmlAttrType::Date, u"2024-02-29"});

// Each case starts from 41, so text that stores nothing leaves 41 in place. Leading spaces and one
// sign are accepted, and digits followed by junk keep the digits: "12abc" gives 12. A value beyond
// int32, such as 99999999999 or -2147483649, is reported as out of range. -1294967296 lies inside
// int32 and is kept.
TEST(XmlAttributeTest, IntegerTextForms) {
  const struct {
    const char16_t* text;
    int32_t expected;  // starting from 41
    XmlIntText form;
  } cases[] = {
      {u"12abc", 12, XmlIntText::kNumber},
      {u"abc", 41, XmlIntText::kNotANumber},
      {u"", 41, XmlIntText::kNotANumber},
      {u" -x", 41, XmlIntText::kNotANumber},
      {u"-5", -5, XmlIntText::kNumber},
      {u"  +7", 7, XmlIntText::kNumber},
      {u"99999999999", 41, XmlIntText::kOutOfRange},
      {u" -2147483649", 41, XmlIntText::kOutOfRange},
      {u"-1294967296", -1294967296, XmlIntText::kNumber},
  };
  for (const auto& c : cases) {
    CXmlIntAttr attr;
    attr.SetValue(41);
    attr.SetValueText(c.text);
    EXPECT_EQ(attr.GetValue(), c.expected) << CString(c.text).ToUtf8();
    EXPECT_EQ(attr.GetTextForm(), c.form) << CString(c.text).ToUtf8();
    // Setting a value directly resets the text form to kNumber, whatever the last text was.
    attr.SetValue(3);
    EXPECT_EQ(attr.GetTextForm(), XmlIntText::kNumber) << "a value set is a number";
  }
  CXmlNumberAttr port;
  port.SetName(u"port");
  port.SetValueText(u"8088");
  // An attribute writes as its name, the quoted value and a trailing space, which separates it
  // from the next attribute.
  EXPECT_EQ(port.ToXml(), u"port=\"8088\" ");
  port.SetValue(-5);
  EXPECT_EQ(port.ToXml(), u"port=\"-5\" ");
}

TEST(XmlAttributeTest, TextIsEscapedSoThatAnyValueCanBeWritten) {
  CXmlStringAttr attr;
  attr.SetName(u"v");
  // The input covers the XML special characters, tab, LF and CR, a C0 control, a noncharacter, a
  // lone high surrogate and a supplementary character written as a surrogate pair.
  attr.SetValueText(u"a\"b&c<d>e\tf\ng\rh\x01i\uFFFEj\xD800k\U0001F600");
  // Quote, ampersand and angle brackets become named entities. Tab, LF and CR become numeric
  // references, so attribute-value normalisation on reading cannot turn them into spaces. \x01,
  // U+FFFE and the lone surrogate each become U+FFFD, and the valid pair is kept.
  EXPECT_EQ(attr.ToXml(), u"v=\"a&quot;b&amp;c&lt;d&gt;e&#9;f&#10;g&#13;h\uFFFDi\uFFFDj\uFFFDk\U0001F600\" ");
  // Escaping and replacement apply only to the written form.
  EXPECT_EQ(attr.GetValueText(), u"a\"b&c<d>e\tf\ng\rh\x01i\uFFFEj\xD800k\U0001F600") << "memory keeps the value";

  // An attribute set with no members writes nothing, and its CheckValue returns true for "x". The
  // string attribute holding other text returns false.
  CXmlEmptyAttrs none;
  EXPECT_EQ(none.ToXml(), u"");
  EXPECT_TRUE(none.CheckValue(u"x"));
  EXPECT_FALSE(attr.CheckValue(u"x"));
}

TEST(XmlAttributeTest, DateTextForm) {
  CXmlDateAttr date;
  // 2024 is a leap year, so February 29 is valid.
  date.SetValueText(u"2024-02-29");
  EXPECT_EQ(date.GetValueText(), u"2024-02-29");
  // February 30 is rejected, and the earlier valid date stays.
  date.SetValueText(u"2024-02-30");
  EXPECT_EQ(date.GetValueText(), u"2024-02-29") << "an invalid date stores nothing";
}

TEST(XmlPayloadTest, AttributeAccessByName) {
  RemoteSiteNodePayload site;
  // Setting and getting fold ASCII case, so three spellings reach one attribute.
  site.SetAttr(u"SITE_IP", u"10.0.0.1");
  EXPECT_EQ(site.GetAttr(u"site_ip"), u"10.0.0.1");
  EXPECT_EQ(site.GetAttr(u"Site_Ip"), u"10.0.0.1");
  // Setting an undeclared name does nothing, and getting it returns empty text.
  site.SetAttr(u"nothing", u"x");
  EXPECT_EQ(site.GetAttr(u"nothing"), u"");
  // A declared int attribute that was never set reads as its default "0".
  EXPECT_EQ(site.GetAttr(u"port"), u"0");
  // The element name written to files, "RemoteSite", is separate from the payload's type name.
  EXPECT_EQ(site.GetPayloadElementName(), u"RemoteSite");
  // Non-ASCII letters are not folded.
  ShareNodePointPayload share;
  EXPECT_EQ(share.FindAttr<CXmlStringAttr>(u"SHARENAME") != nullptr, true);
  EXPECT_EQ(share.FindAttr<CXmlStringAttr>(u"sharenamÉ"), nullptr);
}

TEST(XmlNodeTest, ElementTextForms) {
  Xml_Config_Node<DownloadNodePayload> empty;
  // Even an empty node writes its hashid tag, a space before ">", and CRLF after both the opening
  // and the closing tag.
  EXPECT_EQ(empty.ToXml().ToUtf8(),
            "<downloading hashid=\"" + Tag<DownloadNodePayload>() + "\" >\r\n</downloading>\r\n");

  Xml_Config_Node<RemoteSiteNodePayload> site;
  site.SetAttr(u"site_ip", u"192.168.1.20");
  site.SetAttr(u"port", u"8088");
  site.SetAttr(u"username", u"bob");
  // Every declared attribute is written, including those never set: password as empty text and
  // sitetype as 0.
  EXPECT_EQ(site.ToXml().ToUtf8(),
            "<RemoteSite hashid=\"" + Tag<RemoteSiteNodePayload>() +
                "\" site_ip=\"192.168.1.20\" port=\"8088\" username=\"bob\" password=\"\" sitetype=\"0\" >\r\n"
                "</RemoteSite>\r\n");

  Xml_Config_Node<RemoteSitesPayload> sites;
  sites.SetText(u"a&b<\"c\">");
  sites.m_children.push_back(std::make_unique<Xml_Config_Node<DownloadNodePayload>>());
  // Children are written before the node's own text. In text, '&', '<' and '>' are escaped but '"'
  // stays as it is, unlike in attribute values.
  EXPECT_EQ(sites.ToXml().ToUtf8(), "<RemoteSites hashid=\"" + Tag<RemoteSitesPayload>() + "\" >\r\n" +
                                        "<downloading hashid=\"" + Tag<DownloadNodePayload>() +
                                        "\" >\r\n</downloading>\r\n"
                                        "a&amp;b&lt;\"c\"&gt;\r\n</RemoteSites>\r\n");
}

// A payload type's stored name and tag beside the pinned ones.
struct StoredType {
  // stored_name and tag come from the payload type itself; the expected_ fields are the pinned
  // literals they must equal.
  std::u16string stored_name;
  std::string tag;
  const char16_t* expected_name;
  const char* expected_tag;
};

// Builds a row from a payload type, so each type in the table is named once and its live name and
// tag sit beside the pinned ones.
template <typename Payload>
StoredType Row(const char16_t* expected_name, const char* expected_tag) {
  return {Payload::kTypeName, Tag<Payload>(), expected_name, expected_tag};
}

TEST(XmlTagTest, TagsAreFixedDistinctAndRecognisedWithoutCase) {
  // Pinned: a change of a stored type name, of the constant or of the encoding would make every stored
  // file unreadable.
  const StoredType types[] = {
      Row<TreeRootPayload>(u"__ovelt_tree_root", "DCBCFDAE4EDD8F5F34A0D6FB99B6879B"),
      Row<DownloadNodePayload>(u"__download_node", "A7E41C20942A7314741C7BC9562318B2"),
      Row<UploadNodePayload>(u"__upload_node", "634E3123B87F931723203002F02DDD4D"),
      Row<ShareNodesPayload>(u"__share_nodes", "548ABBC3BBF1280B8E207D54D607CF7A"),
      Row<RemoteSitesPayload>(u"__remote_sites", "B088221A2A422B95B58C8E3D07E8FF42"),
      Row<RemoteSiteNodePayload>(u"__remote_site_node", "76AB6D4C527405D143B1715C6CD8F316"),
      Row<ShareNodePointPayload>(u"__share_node_point", "DE4EA7A70FBDADDEC0AE2C656BD2307C"),
      Row<TaskNodePayload>(u"__task_node", "AE0413B722B325B35A4678F4D9FD20A1"),
      Row<AppConfigGenericPayload>(u"__app_config_generic", "B2E922FEE75B844482C04C1CD819606A"),
      Row<AppConfigServerPayload>(u"__app_config_server", "7EE3182CAE6828C6AFC16A507034E4A9"),
      Row<AppConfigSharePayload>(u"__app_config_share", "3C6AEFD69771A3CD1807173C90F9AE8F"),
      Row<AppConfigShareDirPayload>(u"__app_config_share_dir", "243C3C90CE9359AA2557471F4AB89C64"),
      Row<AppConfigUserPayload>(u"__app_config_user", "BC912D67FFCEC6242A924A1C178DDFC4"),
      Row<AppConfigUserDetailPayload>(u"__app_config_user_detail", "A1E09DE7D8B33D7C77D39BAC7C3DB8BC"),
      Row<AppConfigConnPayload>(u"__app_config_conn", "B5E4F2EBBE2CC798C9B4A5D7676B1E83"),
      Row<AppConfigConnLinkPayload>(u"__app_config_conn_link", "0AE25A545DA1349E1BB5BDFA3DDDFDCB"),
      Row<AppConfigConnLimitPayload>(u"__app_config_conn_limit", "DA3C2A22A1EC7E4F7D127EC7AD918616"),
      Row<ClientDownloadTasksPayload>(u"__client_d_task", "05E225230350A19D2E9A00CC547E5D37"),
      Row<ClientUploadTasksPayload>(u"__client_u_task", "608FD1DEE11E26EE5FA60FAFB180842B"),
      Row<DownloadTaskInfoPayload>(u"__download_task_info", "87C7A60615BE78277512A2D9F171FB3A"),
      Row<UploadTaskInfoPayload>(u"__upload_task_info", "C1061F8A86DEB06F7B4C7F23E54982F7"),
      Row<UpdateConfigPayload>(u"__update_config", "3D33FDC181EA2DC3D466292097F11264"),
      Row<UpdateNodePayload>(u"__update_node", "48127E2B481876C7318471D21F03A9CC"),
  };
  std::set<std::string> tags;
  for (const StoredType& type : types) {
    EXPECT_EQ(type.stored_name, type.expected_name);
    EXPECT_EQ(type.tag, type.expected_tag) << CString(type.expected_name).ToUtf8();
    tags.insert(type.tag);
  }
  // 23 is the number of rows, so a smaller set would mean two types share a tag and a factory
  // could not tell them apart.
  EXPECT_EQ(tags.size(), 23u);
  // Tags are written as uppercase hex digits only; lower case is still accepted on reading, as the
  // factory check below shows.
  for (const std::string& tag : tags) EXPECT_EQ(tag.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  CSiteNodeFactory sites;
  CString lower = CString::FromUtf8(Tag<RemoteSiteNodePayload>());
  lower.MakeLower();
  // The lowercased tag still finds the class, and the new node holds the class defaults, such as
  // port "0".
  std::unique_ptr<CXmlConfigNode> node = sites.CreateNode(lower);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetElementName(), u"RemoteSite");
  EXPECT_EQ(node->GetAttr(u"port"), u"0");

  CString changed = CString::FromUtf8(Tag<RemoteSiteNodePayload>());
  // Flips the last of the 32 characters between '0' and '1', giving a tag one character away from
  // a real one. No class matches, so the factory returns null.
  changed.SetAt(31, changed[31] == u'0' ? u'1' : u'0');
  EXPECT_EQ(sites.CreateNode(changed), nullptr);
  // An empty tag matches no class.
  EXPECT_EQ(sites.CreateNode(u""), nullptr);

  // Each factory knows only its own document's classes, and the root class.
  CAppConfigNodeFactory options;
  EXPECT_EQ(options.CreateNode(CString::FromUtf8(Tag<RemoteSiteNodePayload>())), nullptr);
  EXPECT_EQ(options.CreateNode(CString::FromUtf8(Tag<TreeRootPayload>()))->GetElementName(), u"Zelvano");
  CUpdateNodeFactory update;
  // The update factory returns null for the root tag, while the app-config factory above builds a
  // root node for it.
  EXPECT_EQ(update.CreateNode(CString::FromUtf8(Tag<TreeRootPayload>())), nullptr);
  EXPECT_EQ(update.CreateNode(CString::FromUtf8(Tag<UpdateNodePayload>()))->GetElementName(), u"UpdateNode");
}

class XmlReaderTest : public XmlConfigTest {};

// The bytes of a document with every attribute kind, escapes, units that XML cannot hold, non-ASCII
// text and a stored password, against the form kept in the golden file.
TEST_F(XmlReaderTest, DocumentBytesKeepTheirStoredForm) {
  // Lone surrogates appear in several positions: a high one followed by another high one, a low
  // one alone, a high one just before a valid pair, and one at the very end. The writer must
  // therefore check pairing unit by unit.
  const CString odd(
      u"a\"b&c<d>e\tf\ng\rh\x01i\x1Fj\uFFFEk\uFFFFl\xD800m\xDC00n\U0001F600o\xDBFF\U0001F600 共享 é\x7F"
      u"\xD800");
  Xml_Config_Node<TreeRootPayload> tree;
  tree.SetText(u"根 & <root>");
  auto every = std::make_unique<Xml_Config_Node<EveryAttrKindPayload>>();
  every->SetAttr(u"text", odd);
  // ReadStoredText loads the secret from its stored text, as a file read would, so the golden file
  // fixes how that stored form is written back.
  every->GetPayload().FindAttr<CXmlSecretAttr>(u"password")->ReadStoredText(u"zvp1:not sealed & \"kept\"");
  every->SetText(odd);
  // A nested child of the same kind with only defaults shows how default values are written.
  every->m_children.push_back(std::make_unique<Xml_Config_Node<EveryAttrKindPayload>>());
  tree.m_children.push_back(std::move(every));
  auto record = std::make_unique<Xml_Config_Node<DownloadTaskInfoPayload>>();
  TaskRecordValues values;
  values.serverIp = u"127.0.0.1";
  // The port and file size take the top of their ranges, and taskState is negative, so limits and
  // signs show in the written record.
  values.serverPort = 65535;
  values.username = u"用户";
  values.filename = u"f\U0001F600.bin";
  values.filesize = 4294967295u;
  values.sourceFile = u"Z:\\share\\f\U0001F600.bin";
  values.comment = u"源文件: <a&b>";
  values.taskState = -1;
  // WriteValues copies the record fields into the node's attributes.
  record->WriteValues(values);
  auto container = std::make_unique<Xml_Config_Node<ClientDownloadTasksPayload>>();
  container->m_children.push_back(std::move(record));
  tree.m_children.push_back(std::move(container));
  tree.m_children.push_back(std::make_unique<Xml_Config_Node<ClientUploadTasksPayload>>());

  const std::string golden = ReadHostFile(XMLCONFIG_GOLDEN_DIR "/every-attr-kind.xml");
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  // The document bytes are the declaration line followed by the UTF-8 of ToXml, as the next check
  // shows by stripping that line from the golden text.
  EXPECT_EQ(BuildXmlDocumentBytes(tree), golden);
  EXPECT_EQ(tree.ToXml(), CString::FromUtf8(golden.substr(declaration.size())));
  // The root payload declares no attributes, so it writes nothing. The test payload writes its
  // defaults in declared order, with empty text for the string and secret kinds.
  EXPECT_EQ(tree.GetPayload().AttributesToXml(), u"");
  EXPECT_EQ(EveryAttrKindPayload().AttributesToXml(),
            u"text=\"\" password=\"\" no_password=\"\" count=\"-2147483648\" size=\"4096\" day=\"2024-02-29\" ");
}

// The reader's rules: the tag decides the class; names compare without case; untagged and unknown
// elements go with their subtrees; comments, CDATA and white space never become text.
TEST_F(XmlReaderTest, ReadsByTagWithTheReadersRules) {
  const std::string root = Tag<TreeRootPayload>();
  const std::string sites = Tag<RemoteSitesPayload>();
  std::string site = Tag<RemoteSiteNodePayload>();
  // The lowercased tag shows that tag matching on reading ignores case.
  for (char& ch : site) ch = static_cast<char>(tolower(ch));
  // The root is "ZELVANO" with a meaningless hashid, yet the file loads, so neither the case of
  // the root name nor its hashid blocks loading.
  Write("doc.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<ZELVANO hashid=\"whatever\">\r\n"
        "  <remotesites hashid=\"" +
            sites +
            "\">\r\n"
            "    <!-- a comment --><![CDATA[cdata text]]>\r\n"
            "    <RemoteSite hashid=\"" +
            site +
            "\" site_ip=\"1.2.3.4\" PORT=\"99\" sitetype=\"x\"/>\r\n"
            "    <RemoteSite site_ip=\"no tag\"><RemoteSite hashid=\"" +
            site +
            "\"/></RemoteSite>\r\n"
            "    <RemoteSite hashid=\"\" site_ip=\"empty tag\"/>\r\n"
            "    <RemoteSite hashid=\"" +
            Tag<AppConfigGenericPayload>() +
            "\" site_ip=\"foreign tag\"/>\r\n"
            "    <elsewhere hashid=\"" +
            site +
            "\" site_ip=\"other name\"/>\r\n"
            "    <Zelvano hashid=\"" +
            root +
            "\"/>\r\n"
            "  </remotesites>\r\n"
            "</ZELVANO>\r\n");
  Xml_Config_Node<TreeRootPayload> tree;
  // remotesites has six child elements. Untagged, empty-tag and foreign-tag elements are dropped
  // with their subtrees, so the tagged site nested in the untagged one never appears.
  ASSERT_EQ(LoadXmlDocumentFile(tree, CSiteNodeFactory(), WinPath("doc.xml")), XmlLoadResult::Loaded);
  ASSERT_EQ(tree.m_children.size(), 1u);
  const CXmlConfigNode& container = *tree.m_children[0];
  EXPECT_EQ(container.GetElementName(), u"RemoteSites");
  EXPECT_EQ(container.GetText(), u"");
  // The three kept nodes are the tagged site, the "elsewhere" element carrying the site tag, and
  // the nested root-tagged element.
  ASSERT_EQ(container.m_children.size(), 3u);
  const CXmlConfigNode& first = *container.m_children[0];
  EXPECT_EQ(first.GetAttr(u"site_ip"), u"1.2.3.4");
  EXPECT_EQ(first.GetAttr(u"port"), u"0") << "attribute names in the file compare exactly";
  EXPECT_EQ(first.GetAttr(u"sitetype"), u"0") << "a non-number keeps the value";
  // A class whose element name differs is kept with its defaults, and written under its own name.
  const CXmlConfigNode& renamed = *container.m_children[1];
  EXPECT_EQ(renamed.GetElementName(), u"RemoteSite");
  // The misnamed element's site_ip in the file is not read into the node.
  EXPECT_EQ(renamed.GetAttr(u"site_ip"), u"");
  // The root class nested in the tree is a root-class node.
  EXPECT_EQ(container.m_children[2]->GetElementName(), u"Zelvano");

  // Written and read again, the tree is the same.
  Write("again.xml", BuildXmlDocumentBytes(tree));
  Xml_Config_Node<TreeRootPayload> again;
  ASSERT_EQ(LoadXmlDocumentFile(again, CSiteNodeFactory(), WinPath("again.xml")), XmlLoadResult::Loaded);
  // Comparing the bytes of both trees checks names, attributes, text and children in one step.
  EXPECT_EQ(BuildXmlDocumentBytes(again), BuildXmlDocumentBytes(tree));
}

// A root element with attributes of its own, for the reader test below.
XMLCONFIG_PAYLOAD(RootWithAttrsPayload, u"root_with_attrs", CXmlPayload, u"Zelvano",
                  {u"x", XmlAttrType::String, nullptr}, {u"p:x", XmlAttrType::Int, nullptr});

// The nodes of the reader test below: a record kind with every attribute kind, and the root class.
class EveryKindFactory : public CXmlNodeFactory {
 public:
  // Only the two listed payload tags yield nodes; any other tag returns null, and the reader drops
  // that element.
  std::unique_ptr<CXmlConfigNode> CreateNode(const CString& tag) const override {
    return CreateNodeForTag<EveryAttrKindPayload, TreeRootPayload>(tag);
  }
};

// A large document is read element by element instead of as a whole tree: each document of the table
// reads into the same nodes as the whole-tree reading gives, and one that does not load leaves the root
// as it was.
TEST_F(XmlReaderTest, ElementByElementReadingGivesTheWholeTreeResult) {
  const std::string every = "hashid=\"" + Tag<EveryAttrKindPayload>() + "\"";
  const std::string root = "hashid=\"" + Tag<TreeRootPayload>() + "\"";
  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  // Each row names a case, the bytes written and the result both reading modes must give. Another
  // root name gives OtherRoot. Truncation, a mismatched closing tag, content after the root, a
  // DOCTYPE, an undeclared entity, a repeated attribute, invalid UTF-8, no element and an empty
  // file all give Failed.
  const struct {
    const char* name;
    std::string bytes;
    XmlLoadResult result;
  } documents[] = {
      {"records with values and text",
       head + "<Zelvano " + root + " x=\"root value\" >\r\n<every_kind " + every +
           " text=\"a &amp; &lt;b&gt; &#x5171;&#20139;\" count=\"7\" size=\"x\" day=\"2001-02-03\" >\r\n<every_kind " +
           every + " text=\"inner\" >\r\n  deep text \r\n</every_kind>\r\nouter &amp; text\r\n</every_kind>\r\n" +
           "<every_kind " + every +
           " password=\"zvp1:unreadable\" no_password=\"zvp1:not sealed\" />\r\nroot text\r\n</Zelvano>\r\n",
       XmlLoadResult::Loaded},
      {"text on both sides of elements, the last one counts",
       head + "<Zelvano " + root + ">first<every_kind " + every + ">a<every_kind " + every +
           "/>b<![CDATA[c]]>  \r\n<!-- d --><?pi e?></every_kind>last &#65;<!-- x -->\r\n\t </Zelvano>",
       XmlLoadResult::Loaded},
      {"text around a skipped element is two texts",
       head + "<Zelvano " + root + "><every_kind " + every +
           ">one<skipped>x</skipped>two<every_kind>y</every_kind>"
           "three<a:b xmlns:a=\"urn:a\"/></every_kind></Zelvano>",
       XmlLoadResult::Loaded},
      {"untagged, unknown and misnamed elements",
       head + "<Zelvano " + root + "><every_kind text=\"untagged\"><every_kind " + every +
           " text=\"inside untagged\"/></every_kind><x hashid=\"00\"><every_kind " + every + "/></x><other_name " +
           every + " text=\"misnamed\"><every_kind " + every +
           " text=\"inside misnamed\"/>text</other_name><EVERY_KIND " + every +
           " TEXT=\"x\" text=\"upper case\"/><Zelvano " + root + "><every_kind " + every +
           " count=\"3\"/></Zelvano></Zelvano>",
       XmlLoadResult::Loaded},
      {"namespaced names",
       head + "<Zelvano " + root + " xmlns:p=\"urn:p\" p:x=\"1\"><every_kind " + every +
           " p:text=\"prefixed\" text=\"plain\"/><p:every_kind " + every + " text=\"prefixed element\"/><every_kind " +
           every + " xmlns:q=\"urn:q\"><q:y/><every_kind " + every +
           " q:count=\"1\" count=\"2\"/></every_kind></Zelvano>",
       XmlLoadResult::Loaded},
      {"root of another name", head + "<Other " + root + "><every_kind " + every + " text=\"x\"/>t</Other>",
       XmlLoadResult::OtherRoot},
      {"root in other case", "<zelVANO><every_kind " + every + " text=\"x\"/>t</zelVANO>", XmlLoadResult::Loaded},
      {"empty root", "<Zelvano/>", XmlLoadResult::Loaded},
      {"truncated in a record",
       head + "<Zelvano " + root + "><every_kind " + every + " text=\"x\"/><every_kind " + every + " text=\"y\"",
       XmlLoadResult::Failed},
      {"truncated after a record", head + "<Zelvano " + root + "><every_kind " + every + " text=\"x\"/>text",
       XmlLoadResult::Failed},
      {"closing tag of another name", "<Zelvano><every_kind " + every + " text=\"x\"></every></Zelvano>",
       XmlLoadResult::Failed},
      {"something after the root", "<Zelvano><every_kind " + every + " text=\"x\"/>t</Zelvano><Zelvano/>",
       XmlLoadResult::Failed},
      {"text after the root", "<Zelvano>t</Zelvano>junk", XmlLoadResult::Failed},
      {"document type", "<!DOCTYPE Zelvano [<!ENTITY e \"x\">]><Zelvano>&e;</Zelvano>", XmlLoadResult::Failed},
      {"undeclared entity", "<Zelvano><every_kind " + every + " text=\"&e;\"/></Zelvano>", XmlLoadResult::Failed},
      {"attribute twice", "<Zelvano><every_kind " + every + " text=\"a\" text=\"b\"/></Zelvano>",
       XmlLoadResult::Failed},
      {"bytes that are not UTF-8", "<Zelvano><every_kind " + every + " text=\"\xFF\xFE\"/></Zelvano>",
       XmlLoadResult::Failed},
      {"no element", head, XmlLoadResult::Failed},
      {"empty file", "", XmlLoadResult::Failed},
  };
  for (const auto& document : documents) {
    SCOPED_TRACE(document.name);
    Write("doc.xml", document.bytes);
    // Roots with values of their own, which a document that does not load must leave alone.
    Xml_Config_Node<RootWithAttrsPayload> whole;
    Xml_Config_Node<RootWithAttrsPayload> streamed;
    // Both roots start from the same values, so any difference afterwards comes from reading.
    for (CXmlConfigNode* tree : {static_cast<CXmlConfigNode*>(&whole), static_cast<CXmlConfigNode*>(&streamed)}) {
      tree->SetAttr(u"x", u"before");
      tree->SetText(u"text before");
    }
    // The two calls differ only in the XmlSizeLimit argument; the variable names mark which
    // reading each one exercises.
    const XmlLoadResult wholeResult = LoadXmlDocumentFile(whole, EveryKindFactory(), WinPath("doc.xml"));
    const XmlLoadResult streamedResult =
        LoadXmlDocumentFile(streamed, EveryKindFactory(), WinPath("doc.xml"), XmlSizeLimit::Unlimited);
    EXPECT_EQ(wholeResult, document.result);
    EXPECT_EQ(streamedResult, wholeResult);
    // Matching bytes also show that on OtherRoot or Failed the streamed root keeps its "before"
    // values exactly as the whole-tree root does.
    EXPECT_EQ(BuildXmlDocumentBytes(streamed), BuildXmlDocumentBytes(whole));
  }
}

TEST_F(XmlReaderTest, TextAndValuesSurviveAWriteAndRead) {
  Xml_Config_Node<TreeRootPayload> tree;
  auto site = std::make_unique<Xml_Config_Node<RemoteSiteNodePayload>>();
  // The text holds escapes, quotes, tab, LF, CR, two C0 controls, a supplementary character and
  // non-ASCII letters.
  const CString odd(u"a&b \"q\" <x> \t1\n2\r3 \x01\x1F \U0001F600 共享");
  site->SetAttr(u"username", odd);
  site->SetText(u"a&b");
  tree.m_children.push_back(std::move(site));
  const std::string bytes = BuildXmlDocumentBytes(tree);
  // Node text is escaped and followed by CRLF before the closing tag.
  EXPECT_NE(bytes.find("a&amp;b\r\n</RemoteSite>"), std::string::npos);
  Write("doc.xml", bytes);

  Xml_Config_Node<TreeRootPayload> read;
  ASSERT_EQ(LoadXmlDocumentFile(read, CSiteNodeFactory(), WinPath("doc.xml")), XmlLoadResult::Loaded);
  ASSERT_EQ(read.m_children.size(), 1u);
  // The CRLF written after the text does not come back, so the text reads back exactly.
  EXPECT_EQ(read.m_children[0]->GetText(), u"a&b");
  // \x01 and \x1F return as U+FFFD because the writer replaces them. Tab, LF and CR survive
  // through their numeric references.
  EXPECT_EQ(read.m_children[0]->GetAttr(u"username"), u"a&b \"q\" <x> \t1\n2\r3 \uFFFD\uFFFD \U0001F600 共享");
}

}  // namespace
}  // namespace zelvano::testing
