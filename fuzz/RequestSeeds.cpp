// Writes the request fuzzer's seeds (one request record per file, as a peer sends it) and its
// dictionary (the words of the paths and accounts it serves, in their wire form).
//   fuzz-request-seeds <seed directory> <dictionary file>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/RequestTree.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/WireCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename Record>
Bytes Encoded(const Record& record) {
  const auto bytes = record.Encode();
  return Bytes(bytes.begin(), bytes.end());
}

// A request header carries the type together with the account's name and password.
PeerRequestHeader Header(uint32_t type, const RequestFuzzUser& user) { return {type, user.name, user.password}; }

// The default account, kRequestFuzzUsers[0], has every right and is enabled.
Bytes Browse(const CString& path, const RequestFuzzUser& user = kRequestFuzzUsers[0]) {
  return Encoded(BrowseRequest{Header(PEER_REQ_BROWSE, user), path});
}

Bytes Download(const CString& path, uint32_t page, const RequestFuzzUser& user = kRequestFuzzUsers[0]) {
  return Encoded(PageRequest{Header(PEER_REQ_DOWNLOAD, user), page, path, 0});
}

// The path is relative, because the fuzzer's description places made directories in the upload
// directory.
Bytes MakeDir(const CString& path) {
  return Encoded(MakeDirRequest{Header(PEER_REQ_MAKE_DIR, kRequestFuzzUsers[0]), path});
}

Bytes Upload(const CString& path, uint32_t size) {
  return Encoded(UploadRequest{Header(PEER_REQ_UPLOAD, kRequestFuzzUsers[0]), 0, path, size});
}

// Truncates a record to count bytes to give a short-read seed; if count exceeds the size, resize
// pads with zero bytes.
Bytes Prefix(Bytes bytes, size_t count) {
  bytes.resize(count);
  return bytes;
}

Bytes Utf16(const CString& text) {
  // Two bytes for each text unit, so "sub" gives 6 bytes; PutWireText writes them as requests
  // carry text.
  Bytes bytes(2 * static_cast<size_t>(text.GetLength()));
  PutWireText(bytes.data(), text.GetLength(), text.view());
  return bytes;
}

// A dictionary entry: "..." with every byte escaped.
std::string DictionaryLine(const Bytes& bytes) {
  std::string line = "\"";
  for (uint8_t byte : bytes) {
    char escaped[5];
    // Each byte becomes four characters, \xHH, which fit in escaped[5] together with the
    // terminating null.
    std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
    line += escaped;
  }
  return line + "\"\n";
}

bool WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Returns false if the file could not be opened or the write failed.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <seed directory> <dictionary file>\n", argv[0]);
    return 2;
  }
  const CString share = RequestFuzzShare();
  const CString sub = RequestFuzzSubShare();
  // By the header's list, these are the account with no sub-folders, the disabled one, and the one
  // whose name fills its field.
  const RequestFuzzUser& flat = kRequestFuzzUsers[1];
  const RequestFuzzUser& off = kRequestFuzzUsers[2];
  const RequestFuzzUser& full_name = kRequestFuzzUsers[3];
  // Browsing the empty path asks for the share list, and this record is reused below for the
  // truncated seeds.
  const Bytes share_list = Browse(u"");

  // The seeds cover both symlinks, climbing out with "..", a forward slash, an empty
  // make-directory path, and bare headers with types 0 and 5.
  const std::vector<Bytes> seeds = {
      share_list,
      Browse(u"", full_name),
      Browse(u"", off),
      Browse(share),
      Browse(share + u"sub\\", flat),
      Browse(share + u"out-link\\"),
      Browse(share + u"in-link\\"),
      Browse(share + u"sub\\..\\..\\outside\\"),
      Browse(sub + u"\\"),
      Download(share + u"a.txt", 0),
      Download(share + u"sub/b.txt", 3, flat),
      Download(share + u"out-link\\secret.txt", 0),
      MakeDir(u"made"),
      MakeDir(u"made\\deeper"),
      MakeDir(u"..\\escape"),
      MakeDir(u"out-link\\x"),
      MakeDir(u"file.txt"),
      MakeDir(u""),
      Upload(u"up.txt", 10),
      Upload(u"dangling\\x", 1),
      Encoded(PeerRequestHeader{0, u"fuzz", u"pw"}),
      Encoded(PeerRequestHeader{5, u"fuzz", u"pw"}),
      Prefix(share_list, 40),
      Prefix(share_list, PeerRequestHeader::kSize + 100),
  };
  const std::string directory = argv[1];
  for (size_t i = 0; i < seeds.size(); ++i) {
    if (!WriteBytes(directory + "/seed-" + std::to_string(i), seeds[i])) {
      std::fprintf(stderr, "cannot write the seeds in %s\n", argv[1]);
      return 1;
    }
  }

  std::vector<CString> words = {share,    sub,    u"\\",    u"/",        u"..",      u".",        u"Z:",     u"C:",
                                u"share", u"sub", u"a.txt", u"out-link", u"in-link", u"dangling", u"outside"};
  for (const RequestFuzzUser& user : kRequestFuzzUsers) {
    words.push_back(user.name);
    words.push_back(user.password);
  }
  std::ofstream dictionary(argv[2], std::ios::trunc);
  for (const CString& word : words) dictionary << DictionaryLine(Utf16(word));
  // Each request type 0 to 5 becomes a four-byte word with the low byte first.
  for (uint32_t type = 0; type <= 5; ++type) dictionary << DictionaryLine({static_cast<uint8_t>(type), 0, 0, 0});
  // A stream error is sticky, so one check after all the writes catches a failure in any of them.
  if (!dictionary) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
