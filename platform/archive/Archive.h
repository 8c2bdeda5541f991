#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A little-endian binary stream over bytes held in memory, either being stored (written) or being
// loaded (read). A file is read whole into a loading archive, or written whole from a storing one.
//
// Every read that asks for more bytes than are left fails, reads nothing and leaves the archive
// failed: all later reads fail too. Writing to a loading archive or reading from a storing one
// also fails it.
class CArchive {
 public:
  enum Mode { store = 0, load = 1 };

  // An empty archive in store mode.
  CArchive() = default;
  // An archive in load mode over `bytes`.
  explicit CArchive(std::vector<uint8_t> bytes) : mode_(load), bytes_(std::move(bytes)) {}

  bool IsStoring() const { return mode_ == store; }
  bool IsLoading() const { return mode_ == load; }
  bool IsFailed() const { return failed_; }
  // Marks the archive failed, for a read that found the data unusable.
  void SetFailed() { failed_ = true; }

  void WriteInt32(int32_t value) { WriteUInt32(static_cast<uint32_t>(value)); }
  void WriteUInt32(uint32_t value);
  void WriteBytes(const void* data, size_t size);

  bool ReadInt32(int32_t* value);
  bool ReadUInt32(uint32_t* value);
  bool ReadBytes(void* data, size_t size);
  // Bytes not yet read (load mode).
  size_t BytesLeft() const { return bytes_.size() - position_; }

  // The bytes stored so far (store mode) or the bytes being loaded.
  const std::vector<uint8_t>& GetBytes() const { return bytes_; }

 private:
  Mode mode_ = store;
  bool failed_ = false;
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};
