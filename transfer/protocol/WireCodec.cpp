/*
 * Little-endian 32-bit integers and UTF-16LE text fields of a fixed unit count: the byte format
 * the protocol records share.
 */
#include "transfer/protocol/WireCodec.h"

#include <algorithm>

#include "platform/text/Utf.h"

void PutWireU32(uint8_t* at, uint32_t value) {
  // Low byte first: 4096 is written as 00 10 00 00.
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetWireU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

void PutWireText(uint8_t* at, int units, std::u16string_view text) {
  // Text longer than the field is cut at units and gets no terminator. Bytes past the text keep
  // whatever the caller wrote there.
  const size_t count = std::min(text.size(), static_cast<size_t>(units));
  for (size_t i = 0; i < count; ++i) {
    // Each UTF-16 unit as its low byte, then its high byte.
    at[2 * i] = static_cast<uint8_t>(text[i]);
    at[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
}

CString GetWireText(const uint8_t* at, int units) {
  // Stops at the first zero unit, or after units units when the field is full with no terminator.
  size_t length = 0;
  while (length < static_cast<size_t>(units) && (at[2 * length] != 0 || at[2 * length + 1] != 0)) ++length;
  return CString(FromUtf16Le(at, length));
}
