/*
 * Checks the byte layout of each fixed-size peer record against expected bytes written by hand at
 * fixed offsets. It also checks the rules every text field keeps, that readers skip reserved
 * bytes, and how long each page of a file is. Golden builds the expected bytes, and ExpectGolden
 * compares them both ways with a record's Encode and Decode. A table of text fields, each with its
 * own encoder and decoder, drives one loop over every field.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/SiteRecord.h"

namespace {

// Expected bytes written by hand at the offsets of the record layouts.
class Golden {
 public:
  // Starts all zero, so any byte a record leaves unwritten (reserved words, the rest of a text
  // field) is expected to be zero; at() makes a write past the record's size throw instead of
  // passing unnoticed.
  explicit Golden(size_t size) : bytes_(size, 0) {}
  // Writes the low byte first: 8088 becomes 98 1F 00 00.
  Golden& U32(size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes_.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    return *this;
  }
  // Writes each unit as two bytes, low byte first, and writes no terminator: the zeros already in
  // place end a short text.
  Golden& Text(size_t at, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      bytes_.at(at + 2 * i) = static_cast<uint8_t>(text[i] & 0xFF);
      bytes_.at(at + 2 * i + 1) = static_cast<uint8_t>(text[i] >> 8);
    }
    return *this;
  }
  Golden& Byte(size_t at, uint8_t value) {
    bytes_.at(at) = value;
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Copies the encoded array into a vector so records of any size compare with Golden's bytes.
template <typename Record>
std::vector<uint8_t> Bytes(const Record& record) {
  const auto encoded = record.Encode();
  return std::vector<uint8_t>(encoded.begin(), encoded.end());
}

// The record encodes to exactly the golden bytes, and decoding them gives it back.
template <typename Record>
void ExpectGolden(const Record& record, size_t size, const Golden& golden) {
  // Both sizes are asserted first, so a wrong layout stops here instead of reporting a mismatch
  // across hundreds of bytes.
  ASSERT_EQ(Record::kSize, size);
  ASSERT_EQ(golden.bytes().size(), size);
  EXPECT_EQ(Bytes(record), golden.bytes());
  // The round trip compares bytes, not fields: the decoded record is encoded again, so records
  // need no equality operator and every field written in the golden bytes must survive decoding.
  EXPECT_EQ(Bytes(Record::Decode(golden.bytes().data())), golden.bytes());
}

// Twenty units, as many as the user and password fields hold, so the text fills such a field with
// no room for a zero unit.
const std::u16string kTwentyUnits = u"ABCDEFGHIJKLMNOPQRST";

// 84 bytes: a 4-byte type word and two 20-unit fields of 40 bytes each, at offsets 4 and 44.
TEST(PeerRecordsTest, RequestHeaderIs84BytesWithAFullPasswordUnterminated) {
  const PeerRequestHeader header{PEER_REQ_MAKE_DIR, CString(u"管理员"), CString(kTwentyUnits)};
  ExpectGolden(header, 84, Golden(84).U32(0, 3).Text(4, u"管理员").Text(44, kTwentyUnits));
  // Little-endian type word, then UTF-16LE units.
  const auto bytes = header.Encode();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x00, 0xA1, 0x7B, 0x06, 0x74}));
  // The password's twentieth unit starts at 44 + 2 × 19 = 82; its high byte at 83 is the field's
  // last byte, so no terminator follows.
  EXPECT_EQ(bytes[82], 'T');
  EXPECT_EQ(PeerRequestHeader::Decode(bytes.data()).password, CString(kTwentyUnits));
}

TEST(PeerRecordsTest, BrowseRecords) {
  BrowseRequest request;
  request.header.user = u"guest";
  request.header.password = u"pw";
  request.path = u"D:\\Music\\";
  // The 260-unit path field follows the 84-byte header: 84 + 520 = 604.
  ExpectGolden(request, 604, Golden(604).U32(0, 1).Text(4, u"guest").Text(44, u"pw").Text(84, u"D:\\Music\\"));

  // The first 8 bytes stay zero; only the count at offset 8 is written.
  ExpectGolden(BrowseReplyHeader{0x01020304}, 12, Golden(12).U32(8, 0x01020304));

  const BrowseEntry entry{1, 0xA1B2C3D4u, CString(u"歌曲 01.mp3")};
  // Byte 0 is the file flag, bytes 1 to 3 are left zero, the size word is at 4 and the 520-unit
  // name runs from 8 to 1048.
  ExpectGolden(entry, 1048, Golden(1048).Byte(0, 1).U32(4, 0xA1B2C3D4u).Text(8, u"歌曲 01.mp3"));
}

TEST(PeerRecordsTest, PageRecords) {
  PageRequest request;
  request.header.user = u"u1";
  request.header.password = u"p1";
  request.page_index = 0x00010203;
  request.path = u"C:\\share\\a.bin";
  request.resume_offset = 8192;
  ExpectGolden(request, 612,
               Golden(612)
                   .U32(0, 2)
                   .Text(4, u"u1")
                   .Text(44, u"p1")
                   .U32(84, 0x00010203)
                   .Text(88, u"C:\\share\\a.bin")
                   .U32(608, 8192));

  // Index, compression flag and length take the last three words; the first two stay zero.
  ExpectGolden(PageHeader{7, 1, 4113}, 20, Golden(20).U32(8, 7).U32(12, 1).U32(16, 4113));
}

TEST(PeerRecordsTest, MakeDirAndUploadRecords) {
  MakeDirRequest make_dir;
  make_dir.header.user = u"up";
  make_dir.path = u"new\\目录";
  // The word at 84 is left zero, the path starts at 88, and the record is padded to 620 bytes, the
  // size of an upload request.
  ExpectGolden(make_dir, 620, Golden(620).U32(0, 3).Text(4, u"up").Text(88, u"new\\目录"));

  ExpectGolden(MakeDirReply{0, 6}, 532, Golden(532).U32(0, 0).U32(4, 6));
  ExpectGolden(MakeDirReply{1, 0}, 532, Golden(532).U32(0, 1));

  UploadRequest upload;
  upload.header.password = u"secret";
  upload.first_page = 0x11;
  upload.path = u"dir\\f.txt";
  upload.file_size = 100000;
  // Type 4, the first page at 84 and the file size at 608, right after the 520 bytes of path.
  ExpectGolden(upload, 620,
               Golden(620).U32(0, 4).Text(44, u"secret").U32(84, 0x11).Text(88, u"dir\\f.txt").U32(608, 100000));
}

TEST(PeerRecordsTest, SiteRecord) {
  SiteRecord site;
  Golden golden(540);
  // The 16 tag bytes at offset 0 are set one by one in both the record and the expected bytes.
  for (uint8_t i = 0; i < 16; ++i) {
    site.tag[i] = static_cast<uint8_t>(0xA0 + i);
    golden.Byte(i, static_cast<uint8_t>(0xA0 + i));
  }
  site.address = u"192.168.1.7";
  site.tcp_port = 8088;
  site.site_name = u"我的站点";
  site.user = u"guest";
  site.password = u"secret";
  // Address of 20 units at 16, port word at 56, name of 200 units at 60, user at 460 and password
  // at 500, ending at 540.
  ExpectGolden(
      site, 540,
      golden.Text(16, u"192.168.1.7").U32(56, 8088).Text(60, u"我的站点").Text(460, u"guest").Text(500, u"secret"));
}

// Every text field: a text as long as its field fills it with no terminator and reads back whole; a
// longer text is cut at the full field length; a reader stops at the first zero unit.
struct TextFieldCase {
  const char* name;
  // The field's length in UTF-16 units; every length listed is even, which the check on the
  // field's last unit relies on.
  int units;
  // Byte offset of the field within the encoded record.
  size_t offset;
  std::function<std::vector<uint8_t>(const CString&)> encode;
  std::function<CString(const std::vector<uint8_t>&)> decode;
};

// One entry per text field of every record; each encoder leaves the other fields at their
// defaults, so only the field under test holds text.
std::vector<TextFieldCase> TextFieldCases() {
  return {
      {"user", 20, 4,
       [](const CString& t) {
         return Bytes(PeerRequestHeader{1, t, {}});
       },
       [](const std::vector<uint8_t>& b) { return PeerRequestHeader::Decode(b.data()).user; }},
      {"password", 20, 44,
       [](const CString& t) {
         return Bytes(PeerRequestHeader{1, {}, t});
       },
       [](const std::vector<uint8_t>& b) { return PeerRequestHeader::Decode(b.data()).password; }},
      {"browse path", 260, 84,
       [](const CString& t) {
         BrowseRequest r;
         r.path = t;
         return Bytes(r);
       },
       [](const std::vector<uint8_t>& b) { return BrowseRequest::Decode(b.data()).path; }},
      {"page path", 260, 88,
       [](const CString& t) {
         PageRequest r;
         r.path = t;
         return Bytes(r);
       },
       [](const std::vector<uint8_t>& b) { return PageRequest::Decode(b.data()).path; }},
      {"make-dir path", 260, 88,
       [](const CString& t) {
         MakeDirRequest r;
         r.path = t;
         return Bytes(r);
       },
       [](const std::vector<uint8_t>& b) { return MakeDirRequest::Decode(b.data()).path; }},
      {"upload path", 260, 88,
       [](const CString& t) {
         UploadRequest r;
         r.path = t;
         return Bytes(r);
       },
       [](const std::vector<uint8_t>& b) { return UploadRequest::Decode(b.data()).path; }},
      {"entry name", 520, 8,
       [](const CString& t) {
         return Bytes(BrowseEntry{0, 0, t});
       },
       [](const std::vector<uint8_t>& b) { return BrowseEntry::Decode(b.data()).name; }},
      {"site address", 20, 16,
       [](const CString& t) {
         SiteRecord r;
         r.address = t;
         return Bytes(r);
       },
       [](const std::vector<uint8_t>& b) { return SiteRecord::Decode(b.data()).address; }},
      {"site name", 200, 60,
       [](const CString& t) {
         SiteRecord r;
         r.site_name = t;
         return Bytes(r);
       },
       [](const std::vector<uint8_t>& b) { return SiteRecord::Decode(b.data()).site_name; }},
      {"site user", 20, 460,
       [](const CString& t) {
         SiteRecord r;
         r.user = t;
         return Bytes(r);
       },
       [](const std::vector<uint8_t>& b) { return SiteRecord::Decode(b.data()).user; }},
      {"site password", 20, 500,
       [](const CString& t) {
         SiteRecord r;
         r.password = t;
         return Bytes(r);
       },
       [](const std::vector<uint8_t>& b) { return SiteRecord::Decode(b.data()).password; }},
  };
}

// Appends pattern until the text is long enough, then cuts it to exactly units units:
// Repeat(u"名x", 5) gives 名x名x名.
CString Repeat(std::u16string_view pattern, int units) {
  std::u16string text;
  while (static_cast<int>(text.size()) < units) text += pattern;
  text.resize(static_cast<size_t>(units));
  return CString(text);
}

TEST(PeerRecordsTest, TextFieldsAreCutAtTheirFullLengthAndReadToTheFirstZero) {
  for (const TextFieldCase& c : TextFieldCases()) {
    SCOPED_TRACE(c.name);
    // With an even length the last unit is always 'x', a single byte the check can find: for 20
    // units it is unit 19.
    const CString full = Repeat(u"名x", c.units);
    const std::vector<uint8_t> full_bytes = c.encode(full);
    // The last unit of the field holds text: no terminator.
    EXPECT_EQ(full_bytes.at(c.offset + 2 * c.units - 2), 'x');
    EXPECT_EQ(c.decode(full_bytes), full);

    // Five units too many must be dropped whole.
    const CString longer = Repeat(u"名x", c.units + 5);
    EXPECT_EQ(c.encode(longer), full_bytes);  // nothing spills into the next field

    std::vector<uint8_t> stopped = full_bytes;
    // Zeroing unit 5 (bytes 10 and 11 of the field) must end the text there even though text
    // follows it.
    stopped.at(c.offset + 10) = 0;
    stopped.at(c.offset + 11) = 0;
    EXPECT_EQ(c.decode(stopped), full.Left(5));
  }
}

TEST(PeerRecordsTest, ReservedBytesAreIgnoredByReaders) {
  // Nonzero words at offsets 0 and 4 are reserved; the compression word at 12 is left zero and
  // must read as 0.
  std::vector<uint8_t> page_header = Golden(20).U32(0, 0xFFFFFFFF).U32(4, 0xDEADBEEF).U32(8, 3).U32(16, 99).bytes();
  const PageHeader header = PageHeader::Decode(page_header.data());
  EXPECT_EQ(header.page_index, 3u);
  EXPECT_EQ(header.compressed, 0u);
  EXPECT_EQ(header.length, 99u);

  std::vector<uint8_t> reply = Golden(12).U32(0, 0xFFFFFFFF).U32(4, 1).U32(8, 2).bytes();
  EXPECT_EQ(BrowseReplyHeader::Decode(reply.data()).count, 2u);

  // Bytes 1 and 3 lie between the file flag and the size word and are set to values that must be
  // ignored.
  std::vector<uint8_t> entry = Golden(1048).Byte(0, 1).Byte(1, 0xEE).Byte(3, 0xEE).U32(4, 5).Text(8, u"a").bytes();
  const BrowseEntry decoded = BrowseEntry::Decode(entry.data());
  EXPECT_EQ(decoded.is_file, 1);
  EXPECT_EQ(decoded.size, 5u);
  EXPECT_EQ(decoded.name, CString(u"a"));

  // Nonzero words at 84 and 608 lie outside a make-dir request's fields and must not disturb its
  // path.
  std::vector<uint8_t> make_dir = Golden(620).U32(0, 3).U32(84, 0xFFFFFFFF).Text(88, u"d").U32(608, 7).bytes();
  EXPECT_EQ(MakeDirRequest::Decode(make_dir.data()).path, CString(u"d"));
}

// Pages are 4096 bytes: the length is what is left of the file from page × 4096, at most 4096, and
// 0 past the end; 5000 bytes give page 1 a length of 5000 − 4096 = 904.
TEST(PeerRecordsTest, PageLengths) {
  struct Case {
    uint64_t file_size;
    uint32_t page;
    uint32_t length;
  } cases[] = {
      {4097, 0, 4096},
      {4097, 1, 1},
      {4097, 2, 0},
      {0, 0, 0},
      {8192, 2, 0},
      {5000, 1, 904},
      {0x100001000ull, 0x100000, 4096},  // offset past 4 GiB
      {0x100000800ull, 0x100000, 2048},
  };
  // Page 0x100000 starts at 0x100000 × 4096 = 4 GiB, which is 0 in 32 bits, so the last two cases
  // hold only if that offset is computed in 64 bits.
  for (const Case& c : cases) {
    EXPECT_EQ(PeerPageLength(c.file_size, c.page), c.length) << c.file_size << " page " << c.page;
  }
}

}  // namespace
