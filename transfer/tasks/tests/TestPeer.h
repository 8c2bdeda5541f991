#pragma once

#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Stream.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/CString.h"
#include "transfer/protocol/PeerRecords.h"

namespace zelvano::testing {

// What the peer answers to one page request.
struct PageAnswer {
  enum Kind { Normal, Close, Stall } kind = Normal;
  uint32_t page_index = 0;  // the index the header names
  uint32_t length = 0;      // the length the header announces
  std::string data;         // the bytes sent after the header (may differ from `length`)
  uint32_t compressed = 0;
};

// A serving peer on 127.0.0.1 that speaks the browse and page records: it lists the directories it
// was given and serves files from memory, optionally compressed. A hook may replace any page answer.
class TestPeer {
 public:
  using PageHook = std::function<bool(const CString& path, uint32_t index, PageAnswer* answer)>;

  TestPeer();
  ~TestPeer();

  uint16_t port() const { return port_; }
  void AddFile(const CString& path, const std::string& bytes);
  void AddListing(const CString& dir_path, const std::vector<BrowseEntry>& entries);
  // The listing of `dir_path` is answered with these bytes as they are, then the connection closes.
  void AddRawListing(const CString& dir_path, const std::string& bytes);
  void SetCompress(bool on) { compress_ = on; }
  // Off: connections accepted from now on keep Nagle's rule, as a peer that never sets TCP_NODELAY.
  void SetNoDelay(bool on) { no_delay_ = on; }
  // Returns once every call of the hooks it replaces has returned: a hook may use what the test
  // holds until then.
  void SetPageHook(PageHook hook);
  // Each entry of a listing is sent this long after the one before it: a peer that trickles.
  void SetEntryDelay(int milliseconds) { entry_delay_ms_ = milliseconds; }

  int connections() const { return connections_.load(); }
  // Entries of listings sent so far.
  int entries_sent() const { return entries_sent_.load(); }
  // Page indices requested, in arrival order.
  std::vector<uint32_t> requested_pages();

 private:
  void AcceptLoop();
  void Serve(ACE_SOCK_Stream* stream);
  bool ServePage(ACE_SOCK_Stream& stream, const PageRequest& request);

  ACE_SOCK_Acceptor acceptor_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> compress_{false};
  std::atomic<bool> no_delay_{true};
  std::atomic<int> connections_{0};
  std::atomic<int> entry_delay_ms_{0};
  std::atomic<int> entries_sent_{0};
  std::mutex mutex_;
  // Shared, so that serving a page copies no file.
  std::map<std::u16string, std::shared_ptr<const std::string>> files_;
  std::map<std::u16string, std::vector<BrowseEntry>> listings_;
  std::map<std::u16string, std::string> raw_listings_;
  PageHook hook_;
  uint64_t hook_generation_ = 0;        // counts the hooks set
  std::map<uint64_t, int> hook_calls_;  // calls under way, by the generation of their hook
  std::condition_variable hook_calls_ended_;
  std::vector<uint32_t> requested_;
  std::vector<ACE_SOCK_Stream*> streams_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

// A browse entry.
BrowseEntry Entry(const CString& name, bool is_file, uint32_t size);
// Deterministic pseudo-random bytes.
std::string PatternBytes(size_t size, unsigned seed);

}  // namespace zelvano::testing
