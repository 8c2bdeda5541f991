#pragma once

#include <array>
#include <cstdint>

#include "transfer/protocol/SiteRecord.h"

// The 16 bytes that make a datagram a LAN discovery request, the same in every instance. A reply
// carries them again in its tag.
inline constexpr std::array<uint8_t, SITE_TAG_SIZE> DISCOVERY_REQUEST = {'Z', 'e', 'l', 'v', 'a', 'n', 'o', ' ',
                                                                         'L', 'A', 'N', ' ', 'F', 'i', 'n', 'd'};

// The port the site tree searches on.
inline constexpr int LAN_SEARCH_PORT = 9000;
