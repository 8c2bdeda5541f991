/*
 * Checks that the update document loads a file written to disk and keeps only the child elements
 * that carry the update-node tag. Index lookups outside the node range return null. A tagged root
 * under another element name loads with no nodes, and a page that is not well-formed XML fails to
 * load.
 */
#include <gtest/gtest.h>

#include "xmlconfig/sites/SiteDocument.h"
#include "xmlconfig/tests/XmlTestSupport.h"
#include "xmlconfig/update/UpdateConfigDocument.h"

namespace zelvano::testing {
namespace {

class UpdateConfigDocumentTest : public XmlConfigTest {};

TEST_F(UpdateConfigDocumentTest, ReadsTheDescription) {
  Write("update_config.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<UpdateConfig hashid=\"" +
            Tag<UpdateConfigPayload>() +
            "\" >\r\n"
            "<UpdateNode hashid=\"" +
            Tag<UpdateNodePayload>() +
            "\" version=\"1.0.0.51\" update_url=\"http://127.0.0.1/u\" update_filesize=\"12\" "
            "update_file_hash=\"AB\" description=\"\xE6\x96\xB0\" update_time=\"2024-01-02\" "
            ">\r\n</UpdateNode>\r\n"
            "<UpdateNode hashid=\"" +
            Tag<RemoteSiteNodePayload>() +
            "\" version=\"9\" >\r\n</UpdateNode>\r\n"
            "</UpdateConfig>\r\n");
  CUpdateConfigDocument doc;
  ASSERT_TRUE(doc.Load(WinPath("update_config.xml")));
  // The second UpdateNode element carries the remote-site tag, so only one of the two UpdateNode
  // elements becomes a node.
  ASSERT_EQ(doc.GetUpdateNodeCount(), 1) << "a node with another tag is not read";
  const CXmlConfigNode* node = doc.GetUpdateNode(0);
  EXPECT_EQ(node->GetAttr(u"version"), u"1.0.0.51");
  // The description attribute holds the UTF-8 bytes of the one character compared here, so this
  // checks decoding into UTF-16 text.
  EXPECT_EQ(node->GetAttr(u"description"), u"新");
  EXPECT_EQ(node->GetAttr(u"update_time"), u"2024-01-02");
  // Index 1 is one past the only node and -1 is negative; both return null.
  EXPECT_EQ(doc.GetUpdateNode(1), nullptr);
  EXPECT_EQ(doc.GetUpdateNode(-1), nullptr);

  // Another root loads empty; an error page does not load.
  Write("other.xml", "<Zelvano hashid=\"" + Tag<UpdateConfigPayload>() + "\"><UpdateNode hashid=\"" +
                         Tag<UpdateNodePayload>() + "\"/></Zelvano>");
  CUpdateConfigDocument other;
  EXPECT_TRUE(other.Load(WinPath("other.xml")));
  EXPECT_EQ(other.GetUpdateNodeCount(), 0);
  Write("page.xml", "<html><body>404</body>");
  CUpdateConfigDocument page;
  EXPECT_FALSE(page.Load(WinPath("page.xml")));
}

}  // namespace
}  // namespace zelvano::testing
