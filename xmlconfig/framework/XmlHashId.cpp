/*
 * Derives a node class's tag from its payload type name, so a changed type name or constant
 * changes the tag and existing files no longer match.
 */
#include "xmlconfig/framework/XmlHashId.h"

#include <vector>

#include "common/md5/Md5.h"
#include "platform/text/Utf.h"

static_assert(sizeof(kXmlTagConstant) / sizeof(char16_t) == 51, "the tag constant has 50 digits");

CString ComputeXmlHashId(const char16_t* payloadTypeName) {
  CString name = CString(u"class Xml_Config_Node<class ") + payloadTypeName + u">";
  name.TrimRight(u' ');
  name += kXmlTagConstant;
  const std::vector<uint8_t> bytes = ToUtf16Le(name.view());
  return Md5ToHexString(bytes.data(), static_cast<uint32_t>(bytes.size()));
}
