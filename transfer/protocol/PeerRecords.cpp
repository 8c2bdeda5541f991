/*
 * Fixed-layout codecs for the peer wire records. Each Encode zero-fills a kSize array and writes
 * fields at fixed byte offsets with PutWireU32 and PutWireText. Each Decode reads the same offsets
 * back, so reserved bytes are always sent as zero and ignored on receipt. Request records begin
 * with a common header (type, user, password) written by EncodeInto. Their DecodeBody takes an
 * already decoded header and a pointer just past it, so a reader can decode the header first to
 * learn the type. It then decodes the rest with offsets relative to the body.
 */
#include "transfer/protocol/PeerRecords.h"

#include <algorithm>

#include "transfer/protocol/WireCodec.h"

namespace {

constexpr size_t kHeaderSize = PeerRequestHeader::kSize;

}  // namespace

uint32_t PeerPageLength(uint64_t file_size, uint32_t page_index) {
  // The start is computed in 64 bits, so index times page size cannot wrap at 32 bits.
  const uint64_t start = static_cast<uint64_t>(page_index) * PEER_PAGE_SIZE;
  if (start >= file_size) return 0;
  // For a file of two and a half pages, the third page gets the remaining half page and the fourth
  // gets 0.
  return static_cast<uint32_t>(std::min<uint64_t>(file_size - start, PEER_PAGE_SIZE));
}

// PeerRequestHeader: type @0, user @4, password @44.
void PeerRequestHeader::EncodeInto(uint8_t* bytes) const {
  PutWireU32(bytes, type);
  PutWireText(bytes + 4, PEER_NAME_UNITS, user.view());
  PutWireText(bytes + 44, PEER_NAME_UNITS, password.view());
}

std::array<uint8_t, PeerRequestHeader::kSize> PeerRequestHeader::Encode() const {
  // Zero-filling first leaves every byte not written below as zero.
  std::array<uint8_t, kSize> bytes{};
  EncodeInto(bytes.data());
  return bytes;
}

PeerRequestHeader PeerRequestHeader::Decode(const uint8_t* bytes) {
  // Both text fields are read from fixed-width fields, so text cut short on encoding comes back
  // short.
  return {GetWireU32(bytes), GetWireText(bytes + 4, PEER_NAME_UNITS), GetWireText(bytes + 44, PEER_NAME_UNITS)};
}

// BrowseRequest: header @0, path @84.
std::array<uint8_t, BrowseRequest::kSize> BrowseRequest::Encode() const {
  std::array<uint8_t, kSize> bytes{};
  header.EncodeInto(bytes.data());
  PutWireText(bytes.data() + 84, PEER_PATH_UNITS, path.view());
  return bytes;
}

BrowseRequest BrowseRequest::DecodeBody(const PeerRequestHeader& header, const uint8_t* body) {
  // The path sits at the start of the body, which is byte 84 of the whole record.
  return {header, GetWireText(body, PEER_PATH_UNITS)};
}

BrowseRequest BrowseRequest::Decode(const uint8_t* bytes) {
  return DecodeBody(PeerRequestHeader::Decode(bytes), bytes + kHeaderSize);
}

// BrowseReplyHeader: two reserved words, count @8.
std::array<uint8_t, BrowseReplyHeader::kSize> BrowseReplyHeader::Encode() const {
  std::array<uint8_t, kSize> bytes{};
  // The two reserved words stay zero, and Decode reads only the count.
  PutWireU32(bytes.data() + 8, count);
  return bytes;
}

BrowseReplyHeader BrowseReplyHeader::Decode(const uint8_t* bytes) { return {GetWireU32(bytes + 8)}; }

// BrowseEntry: is_file @0, three zero bytes, size @4, name @8.
std::array<uint8_t, BrowseEntry::kSize> BrowseEntry::Encode() const {
  std::array<uint8_t, kSize> bytes{};
  // is_file takes one byte; bytes 1 to 3 stay zero from the fill.
  bytes[0] = is_file;
  PutWireU32(bytes.data() + 4, size);
  PutWireText(bytes.data() + 8, PEER_ENTRY_NAME_UNITS, name.view());
  return bytes;
}

BrowseEntry BrowseEntry::Decode(const uint8_t* bytes) {
  return {bytes[0], GetWireU32(bytes + 4), GetWireText(bytes + 8, PEER_ENTRY_NAME_UNITS)};
}

// PageRequest: header @0, page_index @84, path @88, resume_offset @608.
std::array<uint8_t, PageRequest::kSize> PageRequest::Encode() const {
  std::array<uint8_t, kSize> bytes{};
  header.EncodeInto(bytes.data());
  PutWireU32(bytes.data() + 84, page_index);
  PutWireText(bytes.data() + 88, PEER_PATH_UNITS, path.view());
  PutWireU32(bytes.data() + 608, resume_offset);
  return bytes;
}

PageRequest PageRequest::DecodeBody(const PeerRequestHeader& header, const uint8_t* body) {
  // Body offsets 0, 4 and 524 are whole-record offsets 84, 88 and 608, the sum with the 84-byte
  // header.
  return {header, GetWireU32(body), GetWireText(body + 4, PEER_PATH_UNITS), GetWireU32(body + 524)};
}

PageRequest PageRequest::Decode(const uint8_t* bytes) {
  return DecodeBody(PeerRequestHeader::Decode(bytes), bytes + kHeaderSize);
}

// Reads and writes the page index straight in encoded bytes, so a request can point to another
// page without decoding or re-encoding its text fields.
uint32_t PageRequest::PageIndexOf(const uint8_t* bytes) { return GetWireU32(bytes + 84); }

void PageRequest::SetPageIndex(uint8_t* bytes, uint32_t page_index) { PutWireU32(bytes + 84, page_index); }

// PageHeader: two reserved words, page_index @8, compressed @12, length @16.
std::array<uint8_t, PageHeader::kSize> PageHeader::Encode() const {
  std::array<uint8_t, kSize> bytes{};
  PutWireU32(bytes.data() + 8, page_index);
  PutWireU32(bytes.data() + 12, compressed);
  PutWireU32(bytes.data() + 16, length);
  return bytes;
}

PageHeader PageHeader::Decode(const uint8_t* bytes) {
  return {GetWireU32(bytes + 8), GetWireU32(bytes + 12), GetWireU32(bytes + 16)};
}

// MakeDirRequest: header @0, reserved @84, path @88, three reserved words @608.
std::array<uint8_t, MakeDirRequest::kSize> MakeDirRequest::Encode() const {
  std::array<uint8_t, kSize> bytes{};
  header.EncodeInto(bytes.data());
  // The reserved word at 84 has no field and stays zero; the path starts at 88 as in a page
  // request.
  PutWireText(bytes.data() + 88, PEER_PATH_UNITS, path.view());
  return bytes;
}

MakeDirRequest MakeDirRequest::DecodeBody(const PeerRequestHeader& header, const uint8_t* body) {
  // Body offset 4 skips the reserved word.
  return {header, GetWireText(body + 4, PEER_PATH_UNITS)};
}

MakeDirRequest MakeDirRequest::Decode(const uint8_t* bytes) {
  return DecodeBody(PeerRequestHeader::Decode(bytes), bytes + kHeaderSize);
}

// MakeDirReply: ok @0, error @4, reserved word @8, 260 reserved units @12.
std::array<uint8_t, MakeDirReply::kSize> MakeDirReply::Encode() const {
  std::array<uint8_t, kSize> bytes{};
  // Only ok and error are written; the reserved word and the 260 reserved units stay zero.
  PutWireU32(bytes.data(), ok);
  PutWireU32(bytes.data() + 4, error);
  return bytes;
}

MakeDirReply MakeDirReply::Decode(const uint8_t* bytes) { return {GetWireU32(bytes), GetWireU32(bytes + 4)}; }

// UploadRequest: header @0, first_page @84, path @88, file_size @608, two reserved words @612.
std::array<uint8_t, UploadRequest::kSize> UploadRequest::Encode() const {
  std::array<uint8_t, kSize> bytes{};
  header.EncodeInto(bytes.data());
  PutWireU32(bytes.data() + 84, first_page);
  PutWireText(bytes.data() + 88, PEER_PATH_UNITS, path.view());
  PutWireU32(bytes.data() + 608, file_size);
  return bytes;
}

UploadRequest UploadRequest::DecodeBody(const PeerRequestHeader& header, const uint8_t* body) {
  // Same body layout as a page request: first_page sits where page_index is, and file_size where
  // resume_offset is.
  return {header, GetWireU32(body), GetWireText(body + 4, PEER_PATH_UNITS), GetWireU32(body + 524)};
}

UploadRequest UploadRequest::Decode(const uint8_t* bytes) {
  return DecodeBody(PeerRequestHeader::Decode(bytes), bytes + kHeaderSize);
}
