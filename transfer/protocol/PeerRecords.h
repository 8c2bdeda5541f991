#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/text/CString.h"

// The fixed-size records of the TCP peer protocol. Each record is encoded field by field into its
// exact little-endian bytes, every byte it does not name zero; text fields are cut at their full
// length (a text that fills its field has no terminator). Decoding reads the named fields only;
// reserved fields are ignored. User names and passwords travel in clear: peers expect them so.
//
// Each record has kSize, Encode() -> its bytes, and Decode(bytes of kSize). A request whose
// PeerRequestHeader was read first can be completed with DecodeBody(header, the kSize - 84 bytes
// that follow the header).

// Request types, the first word of every request. Any other value is not a request.
inline constexpr uint32_t PEER_REQ_BROWSE = 1;
inline constexpr uint32_t PEER_REQ_DOWNLOAD = 2;
inline constexpr uint32_t PEER_REQ_MAKE_DIR = 3;
inline constexpr uint32_t PEER_REQ_UPLOAD = 4;

// Field lengths in UTF-16 units.
inline constexpr int PEER_NAME_UNITS = 20;         // user name, password
inline constexpr int PEER_PATH_UNITS = 260;        // request paths
inline constexpr int PEER_ENTRY_NAME_UNITS = 520;  // a browse entry's name

// A page of a file; the last page holds the rest and is shorter.
inline constexpr uint32_t PEER_PAGE_SIZE = 4096;
// The largest data length a page answer may announce. Compressing a page can add a few dozen bytes
// at most (stored deflate blocks, the flush marker, the compressed filler and the checksum).
inline constexpr uint32_t PEER_PAGE_DATA_CAP = PEER_PAGE_SIZE + 512;
// The most entries a browse reply may announce; a reply announcing more is refused.
inline constexpr uint32_t PEER_BROWSE_COUNT_CAP = 65536;

// The real length of page `page_index` of a file of `file_size` bytes; 0 past the end.
uint32_t PeerPageLength(uint64_t file_size, uint32_t page_index);

struct PeerRequestHeader {
  static constexpr size_t kSize = 84;
  uint32_t type = 0;
  CString user;
  CString password;

  std::array<uint8_t, kSize> Encode() const;
  static PeerRequestHeader Decode(const uint8_t* bytes);
  // Writes the header into the first kSize bytes of a zero-filled request.
  void EncodeInto(uint8_t* bytes) const;
};

struct BrowseRequest {
  static constexpr size_t kSize = 604;
  PeerRequestHeader header{PEER_REQ_BROWSE, {}, {}};
  // Empty: the shared directories. Otherwise a directory path ending in a backslash.
  CString path;

  std::array<uint8_t, kSize> Encode() const;
  static BrowseRequest Decode(const uint8_t* bytes);
  static BrowseRequest DecodeBody(const PeerRequestHeader& header, const uint8_t* body);
};

struct BrowseReplyHeader {
  static constexpr size_t kSize = 12;
  uint32_t count = 0;

  std::array<uint8_t, kSize> Encode() const;
  static BrowseReplyHeader Decode(const uint8_t* bytes);
};

struct BrowseEntry {
  static constexpr size_t kSize = 1048;
  uint8_t is_file = 0;  // 1 for a file, 0 for a directory
  uint32_t size = 0;    // low 32 bits of a file's size; 0 for a directory
  CString name;         // the name; in the share list, the share's full path

  std::array<uint8_t, kSize> Encode() const;
  static BrowseEntry Decode(const uint8_t* bytes);
};

struct PageRequest {
  static constexpr size_t kSize = 612;
  PeerRequestHeader header{PEER_REQ_DOWNLOAD, {}, {}};
  uint32_t page_index = 0;
  CString path;
  uint32_t resume_offset = 0;

  std::array<uint8_t, kSize> Encode() const;
  static PageRequest Decode(const uint8_t* bytes);
  static PageRequest DecodeBody(const PeerRequestHeader& header, const uint8_t* body);
  // The page_index field of an encoded request, read or replaced alone.
  static uint32_t PageIndexOf(const uint8_t* bytes);
  static void SetPageIndex(uint8_t* bytes, uint32_t page_index);
};

struct PageHeader {
  static constexpr size_t kSize = 20;
  uint32_t page_index = 0;
  uint32_t compressed = 0;  // 1: the data is CompressBuffer output; any other value: raw bytes
  uint32_t length = 0;      // data bytes that follow

  std::array<uint8_t, kSize> Encode() const;
  static PageHeader Decode(const uint8_t* bytes);
};

struct MakeDirRequest {
  static constexpr size_t kSize = 620;
  PeerRequestHeader header{PEER_REQ_MAKE_DIR, {}, {}};
  CString path;  // relative to the receiver's upload directory

  std::array<uint8_t, kSize> Encode() const;
  static MakeDirRequest Decode(const uint8_t* bytes);
  static MakeDirRequest DecodeBody(const PeerRequestHeader& header, const uint8_t* body);
};

struct MakeDirReply {
  static constexpr size_t kSize = 532;
  uint32_t ok = 0;     // 1 when the directory exists afterwards
  uint32_t error = 0;  // 0, or the error code when it could not be created

  std::array<uint8_t, kSize> Encode() const;
  static MakeDirReply Decode(const uint8_t* bytes);
};

struct UploadRequest {
  static constexpr size_t kSize = 620;
  PeerRequestHeader header{PEER_REQ_UPLOAD, {}, {}};
  uint32_t first_page = 0;
  CString path;  // relative to the receiver's upload directory
  uint32_t file_size = 0;

  std::array<uint8_t, kSize> Encode() const;
  static UploadRequest Decode(const uint8_t* bytes);
  static UploadRequest DecodeBody(const PeerRequestHeader& header, const uint8_t* body);
};
