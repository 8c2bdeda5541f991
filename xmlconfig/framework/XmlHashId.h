#pragma once

#include "platform/text/CString.h"

// The 50 digits mixed into every node tag. Files are readable only by builds that use the same digits.
inline constexpr char16_t kXmlTagConstant[] = u"31415926535897932384626433832795028841971693993751";

// The tag of the node class of a payload type: the block hash of the UTF-16LE bytes of
// "class Xml_Config_Node<class <payload>>" followed by the tag constant, as 32 upper-case hex digits.
CString ComputeXmlHashId(const char16_t* payloadTypeName);
