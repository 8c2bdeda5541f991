#include "transfer/tasks/tests/TestPeer.h"

#include <ace/INET_Addr.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <chrono>
#include <random>

#include "common/codec/ZlibCodec.h"
#include "transfer/protocol/PeerStream.h"

namespace zelvano::testing {

namespace {
// Every receive and send on a stream gives up after five seconds.
constexpr std::chrono::milliseconds kIo{5000};
}

TestPeer::TestPeer() {
  // Port 0 lets the system pick a free port. The backlog is 1, and the chosen port is read back
  // from the bound address.
  ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1", AF_INET);
  acceptor_.open(any, 1, PF_INET);
  ACE_INET_Addr bound;
  acceptor_.get_local_addr(bound);
  port_ = bound.get_port_number();
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

TestPeer::~TestPeer() {
  // `stopping_` is set first so that the loops see it once their blocking calls are woken.
  // Shutting down the streams ends any pending receive, and shutting down the acceptor ends
  // `accept`. Streams are deleted only after every serving thread has joined.
  stopping_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ACE_SOCK_Stream* stream : streams_) {
      if (stream->get_handle() != ACE_INVALID_HANDLE) ACE_OS::shutdown(stream->get_handle(), SHUT_RDWR);
    }
  }
  ACE_OS::shutdown(acceptor_.get_handle(), SHUT_RDWR);
  accept_thread_.join();
  for (std::thread& thread : threads_) thread.join();
  for (ACE_SOCK_Stream* stream : streams_) delete stream;
  acceptor_.close();
}

void TestPeer::AddFile(const CString& path, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The bytes are shared, so a serving thread keeps the old contents even if the path is replaced
  // meanwhile.
  files_[path.str()] = std::make_shared<const std::string>(bytes);
}

void TestPeer::AddListing(const CString& dir_path, const std::vector<BrowseEntry>& entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A path holds either a listing or raw bytes; whichever was added last wins.
  raw_listings_.erase(dir_path.str());
  listings_[dir_path.str()] = entries;
}

void TestPeer::AddRawListing(const CString& dir_path, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  listings_.erase(dir_path.str());
  raw_listings_[dir_path.str()] = bytes;
}

void TestPeer::SetPageHook(PageHook hook) {
  std::unique_lock<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
  const uint64_t generation = ++hook_generation_;
  // `hook_calls_` is ordered by generation, so `begin()` is the oldest call still in flight. Calls
  // made under the new generation do not hold this wait.
  hook_calls_ended_.wait(lock, [&] { return hook_calls_.empty() || hook_calls_.begin()->first >= generation; });
}

std::vector<uint32_t> TestPeer::requested_pages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

void TestPeer::AcceptLoop() {
  while (!stopping_) {
    auto* stream = new ACE_SOCK_Stream;
    // A failed accept is retried, unless the peer is stopping.
    if (acceptor_.accept(*stream) != 0) {
      delete stream;
      if (stopping_) return;
      continue;
    }
    // A connection that arrives during shutdown is closed unserved.
    if (stopping_) {
      stream->close();
      delete stream;
      return;
    }
    ++connections_;
    // Header and data go out in two sends: without this each page would wait for a delayed ack.
    int on = no_delay_ ? 1 : 0;
    stream->set_option(IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.push_back(stream);
    threads_.emplace_back([this, stream] { Serve(stream); });
  }
}

void TestPeer::Serve(ACE_SOCK_Stream* stream) {
  while (!stopping_) {
    // A connection ends at the first failed or timed-out receive.
    const std::optional<PeerRequestHeader> header = ReceiveRecord<PeerRequestHeader>(*stream, kIo);
    if (!header) break;
    if (header->type == PEER_REQ_BROWSE) {
      const std::optional<BrowseRequest> request = ReceiveRequestBody<BrowseRequest>(*stream, *header, kIo);
      if (!request) break;
      std::vector<BrowseEntry> entries;
      std::optional<std::string> raw;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = listings_.find(request->path.str());
        if (it != listings_.end()) entries = it->second;
        auto raw_it = raw_listings_.find(request->path.str());
        if (raw_it != raw_listings_.end()) raw = raw_it->second;
      }
      // Raw bytes go out exactly as given, and empty raw bytes send nothing. An unknown path or an
      // empty listing also sends nothing. After any browse the connection closes.
      if (raw) {
        if (!raw->empty()) SendExact(*stream, raw->data(), raw->size(), kIo);
      } else if (!entries.empty()) {
        BrowseReplyHeader reply;
        reply.count = static_cast<uint32_t>(entries.size());
        SendRecord(*stream, reply, kIo);
        for (const BrowseEntry& entry : entries) {
          // The delay is read before each entry, so a test can change it while a listing is being
          // sent.
          const int delay = entry_delay_ms_.load();
          if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
          if (stopping_ || !SendRecord(*stream, entry, kIo)) break;
          ++entries_sent_;
        }
      }
      break;
    }
    if (header->type != PEER_REQ_DOWNLOAD) break;
    const std::optional<PageRequest> request = ReceiveRequestBody<PageRequest>(*stream, *header, kIo);
    if (!request || !ServePage(*stream, *request)) break;
  }
  // The close happens under the mutex the destructor holds while it shuts handles down.
  std::lock_guard<std::mutex> lock(mutex_);
  stream->close();
}

bool TestPeer::ServePage(ACE_SOCK_Stream& stream, const PageRequest& request) {
  PageAnswer answer;
  PageHook hook;
  uint64_t generation = 0;
  std::shared_ptr<const std::string> file;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_.push_back(request.page_index);
    hook = hook_;
    generation = hook_generation_;
    // This counts the calls in flight per generation that `SetPageHook` waits on.
    if (hook) ++hook_calls_[generation];
    auto it = files_.find(request.path.str());
    if (it != files_.end()) file = it->second;
  }
  bool hooked = false;
  if (hook) {
    // The hook returns true when it has filled `answer` itself; otherwise the page comes from the
    // file.
    hooked = hook(request.path, request.page_index, &answer);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--hook_calls_[generation] == 0) hook_calls_.erase(generation);
    hook_calls_ended_.notify_all();
  }
  if (!hooked) {
    // For example, page 3 starts at byte 3 × `PEER_PAGE_SIZE`. An unknown file, or an offset at or
    // past the end, closes the connection. A zero-byte file therefore has no page 0.
    const uint64_t offset = static_cast<uint64_t>(request.page_index) * PEER_PAGE_SIZE;
    if (!file || offset >= file->size()) return false;
    std::string page = file->substr(offset, PEER_PAGE_SIZE);
    answer.page_index = request.page_index;
    // The header carries the compressed length and the compressed flag.
    if (compress_) {
      int out_len = 0;
      const std::unique_ptr<uint8_t[]> packed =
          CompressBuffer(reinterpret_cast<const uint8_t*>(page.data()), static_cast<int>(page.size()), &out_len);
      page.assign(reinterpret_cast<const char*>(packed.get()), static_cast<size_t>(out_len));
      answer.compressed = 1;
    }
    answer.length = static_cast<uint32_t>(page.size());
    answer.data = std::move(page);
  }
  if (answer.kind == PageAnswer::Close) return false;
  // A stall keeps the connection open without replying until the peer is destroyed.
  if (answer.kind == PageAnswer::Stall) {
    while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return false;
  }
  PageHeader header;
  header.page_index = answer.page_index;
  header.compressed = answer.compressed;
  header.length = answer.length;
  if (!SendRecord(stream, header, kIo)) return false;
  // An answer with no data sends only the header.
  return answer.data.empty() || SendExact(stream, answer.data.data(), answer.data.size(), kIo);
}

BrowseEntry Entry(const CString& name, bool is_file, uint32_t size) {
  BrowseEntry entry;
  entry.name = name;
  entry.is_file = is_file ? 1 : 0;
  entry.size = size;
  return entry;
}

// The same size and seed always give the same bytes. About one byte in seven is 'a'; the others
// come from a second draw of the generator.
std::string PatternBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() % 7 == 0 ? 'a' : generator());
  return bytes;
}

}  // namespace zelvano::testing
