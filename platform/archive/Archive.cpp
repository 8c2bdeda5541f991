/*
 * Implements CArchive's little-endian writes and bounds-checked reads. Every typed write ends in
 * WriteBytes, which appends to bytes_ in store mode only. Every typed read ends in ReadBytes,
 * which checks the mode, the failed flag and the bytes left before it moves position_.
 */
#include "platform/archive/Archive.h"

#include <cstring>

void CArchive::WriteUInt32(uint32_t value) {
  // Low byte first: 0x01020304 is stored as 04 03 02 01.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  WriteBytes(bytes, sizeof bytes);
}

void CArchive::WriteBytes(const void* data, size_t size) {
  if (mode_ != store) {
    failed_ = true;
    return;
  }
  if (size == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
}

bool CArchive::ReadInt32(int32_t* value) {
  uint32_t raw = 0;
  if (!ReadUInt32(&raw)) return false;
  *value = static_cast<int32_t>(raw);
  return true;
}

bool CArchive::ReadUInt32(uint32_t* value) {
  uint8_t b[4];
  if (!ReadBytes(b, sizeof b)) return false;
  *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool CArchive::ReadBytes(void* data, size_t size) {
  // Testing failed_ makes a failure sticky. Comparing against BytesLeft() rather than adding size
  // to position_ cannot overflow for a huge size.
  if (mode_ != load || failed_ || size > BytesLeft()) {
    failed_ = true;
    return false;
  }
  // Returning before memcpy lets a zero-size read pass any pointer, including null.
  if (size == 0) return true;
  std::memcpy(data, bytes_.data() + position_, size);
  position_ += size;
  return true;
}
