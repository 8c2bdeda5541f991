#pragma once

#include "xmlconfig/framework/XmlPayload.h"

// The root element of the options, sites and task documents, named after the product.
XMLCONFIG_PAYLOAD(TreeRootPayload, u"__ovelt_tree_root", CXmlPayload, u"Zelvano");
