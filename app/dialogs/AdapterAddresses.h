#pragma once

#include <vector>

#include "platform/text/CString.h"

// The IPv4 address of each network adapter that lanprobe reports, in its order; an adapter whose
// query fails is left out. Empty when there is none.
std::vector<CString> ReadAdapterAddresses();
