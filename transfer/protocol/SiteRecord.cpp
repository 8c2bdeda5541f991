/*
 * Encodes a SiteRecord into its fixed 540 bytes and back through the WireCodec helpers, each field
 * at a fixed offset.
 */
#include "transfer/protocol/SiteRecord.h"

#include <algorithm>

#include "transfer/protocol/WireCodec.h"

// tag @0, address @16, tcp_port @56, site_name @60, user @460, password @500.
std::array<uint8_t, SiteRecord::kSize> SiteRecord::Encode() const {
  // Zero-filled, so the reserved bytes and the unused part of each text field are zero.
  std::array<uint8_t, kSize> bytes{};
  // The tag is copied as raw bytes, not as text.
  std::copy(tag.begin(), tag.end(), bytes.begin());
  // The address field is 20 units, or 40 bytes, so 16 + 40 ends it at 56. The site name of 200
  // units ends at 60 + 400 = 460, and the password ends at 540.
  PutWireText(bytes.data() + 16, SITE_ADDRESS_UNITS, address.view());
  PutWireU32(bytes.data() + 56, tcp_port);
  PutWireText(bytes.data() + 60, SITE_NAME_UNITS, site_name.view());
  PutWireText(bytes.data() + 460, SITE_USER_UNITS, user.view());
  PutWireText(bytes.data() + 500, SITE_USER_UNITS, password.view());
  return bytes;
}

SiteRecord SiteRecord::Decode(const uint8_t* bytes) {
  SiteRecord record;
  // Reads SITE_TAG_SIZE raw bytes; the caller must supply all kSize bytes.
  std::copy(bytes, bytes + SITE_TAG_SIZE, record.tag.begin());
  record.address = GetWireText(bytes + 16, SITE_ADDRESS_UNITS);
  record.tcp_port = GetWireU32(bytes + 56);
  record.site_name = GetWireText(bytes + 60, SITE_NAME_UNITS);
  record.user = GetWireText(bytes + 460, SITE_USER_UNITS);
  record.password = GetWireText(bytes + 500, SITE_USER_UNITS);
  return record;
}
