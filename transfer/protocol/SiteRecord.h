#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/text/CString.h"

inline constexpr size_t SITE_TAG_SIZE = 16;
inline constexpr int SITE_ADDRESS_UNITS = 20;
inline constexpr int SITE_NAME_UNITS = 200;
inline constexpr int SITE_USER_UNITS = 20;

// The answer to a LAN discovery request and the element of the LAN-site list: the tag (the request's
// value), the responder's listen address, TCP port and site name, and its default user's name and
// password, which travel in clear as peers expect.
struct SiteRecord {
  static constexpr size_t kSize = 540;
  std::array<uint8_t, SITE_TAG_SIZE> tag{};
  CString address;
  uint32_t tcp_port = 0;
  CString site_name;
  CString user;
  CString password;

  std::array<uint8_t, kSize> Encode() const;
  static SiteRecord Decode(const uint8_t* bytes);
};
