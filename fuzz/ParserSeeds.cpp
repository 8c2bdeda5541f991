// Writes starting inputs for the parser fuzz targets: usage fuzz-parser-seeds <target> <directory>, the
// target one of site-records, browse-answers, page-answers, documents, downloaded. Each input is what
// our own writers produce, with the selector bytes the target reads first.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/codec/ZlibCodec.h"
#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "platform/protect/PasswordProtect.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/SiteRecord.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/framework/XmlDocumentFile.h"
#include "xmlconfig/sites/SiteDocument.h"
#include "xmlconfig/tasks/TaskDocument.h"
#include "xmlconfig/update/UpdateConfigDocument.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

// Copies the bytes of any container with data() and size(), such as an Encode result, into a byte
// string so that encodings can be joined with +.
template <typename Array>
Bytes Of(const Array& bytes) {
  return Bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Reads a whole file in binary; if the file cannot be opened, the stream fails at once and the
// result is empty.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Opening the stream truncates any earlier seed of the same name.
void WriteSeed(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Sets all six fields that the site-record fuzzer compares after a round trip, so a seed exercises
// each of them in the encoded form.
SiteRecord Site(const char16_t* address, const char16_t* name) {
  SiteRecord site;
  site.tag.fill(0x5A);
  site.address = address;
  site.tcp_port = 8088;
  site.site_name = name;
  site.user = u"guest";
  site.password = u"guest";
  return site;
}

// The header's count matches the number of entries that follow, so a reader that trusts the count
// consumes the whole answer.
Bytes BrowseAnswer(const std::vector<BrowseEntry>& entries) {
  BrowseReplyHeader header;
  header.count = static_cast<uint32_t>(entries.size());
  Bytes bytes = Of(header.Encode());
  for (const BrowseEntry& entry : entries) bytes += Of(entry.Encode());
  return bytes;
}

BrowseEntry Entry(uint8_t is_file, uint32_t size, const char16_t* name) {
  BrowseEntry entry;
  entry.is_file = is_file;
  entry.size = size;
  entry.name = name;
  return entry;
}

// A page answer for page `index` of `length` bytes, raw or compressed.
Bytes PageAnswer(uint32_t index, uint32_t length, bool compressed) {
  std::vector<uint8_t> page(length);
  // Every seventh byte holds its own index, cut to 8 bits, and the rest are 'a'; for example, byte
  // 14 is 14 and byte 15 is 'a'. The page compresses well but is not uniform.
  for (uint32_t i = 0; i < length; ++i) page[i] = static_cast<uint8_t>(i % 7 == 0 ? i : 'a');
  PageHeader header;
  header.page_index = index;
  Bytes data(reinterpret_cast<const char*>(page.data()), page.size());
  // When the page is compressed, the header carries the compressed size, and the reader must
  // inflate it back to the expected page length.
  if (compressed) {
    int packed_length = 0;
    const std::unique_ptr<uint8_t[]> packed = CompressBuffer(page.data(), static_cast<int>(length), &packed_length);
    data.assign(reinterpret_cast<const char*>(packed.get()), static_cast<size_t>(packed_length));
    header.compressed = 1;
  }
  // The length is set only after any compression, so a compressed 4096-byte page records
  // packed_length instead of 4096.
  header.length = static_cast<uint32_t>(data.size());
  return Of(header.Encode()) + data;
}

// Undoes the page fuzzer's 1 + (data[1] | data[2] << 8) % PEER_PAGE_SIZE by storing expected - 1
// low byte first. For example, 4096 is stored as 4095 = 0x0FFF, giving 0xFF then 0x0F. The value
// survives only while expected - 1 is below PEER_PAGE_SIZE.
Bytes LengthBytes(uint32_t expected) {
  const uint32_t stored = expected - 1;
  return Bytes{static_cast<char>(stored & 0xFF), static_cast<char>(stored >> 8)};
}

template <typename Document>
Bytes Saved(Document& document, const fs::path& scratch) {
  // Every call writes the same scratch file, which works because the seeds are saved one after
  // another.
  const fs::path path = scratch / "document.xml";
  document.SaveXmlDocument(HostToWindowsPath(path.string()));
  return ReadFile(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <target> <directory>\n", argv[0]);
    return 2;
  }
  const std::string target = argv[1];
  const fs::path dir = argv[2];
  fs::create_directories(dir);
  // Naming the scratch directory after the process id keeps runs that happen at the same time
  // apart.
  const fs::path scratch = fs::temp_directory_path() / ("fuzz-parser-seeds-" + std::to_string(getpid()));
  fs::create_directories(scratch / "program");
  fs::create_directories(scratch / "key");
  // The module directory and the password key directory point into scratch, so what the writers
  // save there is removed with it.
  SetModuleDirectoryForTesting(HostToWindowsPath((scratch / "program").string()));
  SetPasswordKeyDirectoryForTesting((scratch / "key").string());

  if (target == "site-records") {
    // These seeds have no selector byte, because the site-record fuzzer cuts its whole input into
    // records of SiteRecord::kSize bytes.
    WriteSeed(dir, "one", Of(Site(u"192.168.1.20", u"共享站点").Encode()));
    WriteSeed(dir, "two", Of(Site(u"10.0.0.1", u"a").Encode()) + Of(Site(u"10.0.0.2", u"b").Encode()));
  } else if (target == "browse-answers") {
    const Bytes directory = BrowseAnswer({Entry(1, 4096, u"a.txt"), Entry(0, 0, u"子目录"), Entry(1, 1, u"..")});
    // One seed for each selector value 0 to 3, each followed by the same directory answer.
    for (char mode = 0; mode < 4; ++mode)
      WriteSeed(dir, "directory-" + std::to_string(mode), Bytes(1, mode) + directory);
    WriteSeed(dir, "shares", Bytes(1, 0) + BrowseAnswer({Entry(0, 0, u"c:\\share\\")}));
    // The selector byte alone, with no answer after it.
    WriteSeed(dir, "empty", Bytes(1, 1));
  } else if (target == "page-answers") {
    // Pages 7, 8 and 9 follow the page fuzzer's kFirstPage order. They mix compressed and raw
    // pages and end with a short page of 100 bytes.
    const Bytes pages = PageAnswer(7, 4096, true) + PageAnswer(8, 4096, false) + PageAnswer(9, 100, true);
    // The link reader does not use the expected length, but the fuzzer still drops three bytes
    // before it reads, so they must be present.
    WriteSeed(dir, "link", Bytes(1, 0) + LengthBytes(4096) + pages);
    WriteSeed(dir, "stream-compressed", Bytes(1, 1) + LengthBytes(4096) + PageAnswer(7, 4096, true));
    WriteSeed(dir, "stream-raw", Bytes(1, 1) + LengthBytes(300) + PageAnswer(7, 300, false));
    WriteSeed(dir, "pipe", Bytes(1, 2) + LengthBytes(4096) + pages);
    const Bytes answer = PageAnswer(7, 4096, true);
    // Mode 3 inflates only the compressed payload, so the PageHeader::kSize header bytes are cut
    // off.
    WriteSeed(dir, "inflate", Bytes(1, 3) + LengthBytes(4096) + answer.substr(PageHeader::kSize));
  } else if (target == "documents") {
    CAppConfigDocument options;
    options.BuildDefaults();
    options.AddShareDir(u"share", u"c:\\share");
    options.AddUser(u"bob", u"secret", 1, 1, 1, 1, 0);
    // The selector bytes 0 to 3 that precede the documents follow the order appconfig, sites,
    // tasks, update.
    WriteSeed(dir, "appconfig", Bytes(1, 0) + Saved(options, scratch));
    CSiteDocument sites;
    sites.BuildDefaults();
    sites.AddRemoteSite(u"192.168.1.20", 8088, u"bob", u"secret");
    WriteSeed(dir, "sites", Bytes(1, 1) + Saved(sites, scratch));
    TaskRecordValues task;
    task.serverIp = u"192.168.1.20";
    task.serverPort = 8088;
    task.username = u"bob";
    task.password = u"secret";
    task.filename = u"a.bin";
    task.savePathname = u"c:\\down\\a.bin";
    task.filesize = 10000;
    task.sourceFile = u"c:\\share\\a.bin";
    // The task is added to the CTaskDocument singleton, which is then saved as the tasks seed.
    AddDownloadTaskRecord(task);
    WriteSeed(dir, "tasks", Bytes(1, 2) + Saved(CTaskDocument::Instance(), scratch));
    Xml_Config_Node<UpdateConfigPayload> update;
    auto node = std::make_unique<Xml_Config_Node<UpdateNodePayload>>();
    node->SetAttr(u"version", u"1.0.0.51");
    node->SetAttr(u"update_url", u"https://127.0.0.1/setup");
    node->SetAttr(u"update_time", u"2024-02-29");
    update.m_children.push_back(std::move(node));
    // The update document is built node by node and turned into bytes in memory, without a scratch
    // file.
    WriteSeed(dir, "update", Bytes(1, 3) + BuildXmlDocumentBytes(update));
  } else if (target == "downloaded") {
    CDownloadedFileList list;
    list.Add(u"a.bin", u"c:\\down\\a.bin", 10000, u"192.168.1.20", u"c:\\share\\a.bin", u"");
    list.Add(u"文件.txt", u"c:\\down\\文件.txt", 1, u"10.0.0.1", u"d:\\共享\\文件.txt", u"comment");
    const fs::path path = scratch / "downloaded.dat";
    // The downloaded seed has no selector byte and is the list's own serialized file, read back
    // whole.
    list.Serialize(1, HostToWindowsPath(path.string()));
    WriteSeed(dir, "two", ReadFile(path));
  } else {
    std::fprintf(stderr, "unknown target %s\n", target.c_str());
    // The scratch directory is removed before the usage error, as it is on success.
    fs::remove_all(scratch);
    return 2;
  }
  fs::remove_all(scratch);
  return 0;
}
