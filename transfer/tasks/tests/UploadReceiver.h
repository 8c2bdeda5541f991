/*
 * Plays the receiving side of uploads on a loopback port chosen by the system: an accept thread
 * polls every 20 ms and hands each connection to a thread of its own, which reads one request
 * record and answers it. State shared by those threads (made directories, announcements and
 * per-path File records) is kept under one mutex and read through copying accessors. Without a
 * script, every connection for a path takes page numbers from one shared counter in that path's
 * File, so concurrent or later connections continue where others stopped. Finish, also run by the
 * destructor, must end before what the scripts wrote is read.
 */
#pragma once

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/PeerStream.h"

namespace zelvano::testing {

// A receiving peer on 127.0.0.1. Make-directory requests are answered with `make_dir_ok`; each upload
// connection is handed to the script, or, without one, pulls the announced file's missing pages
// (shared by every connection for that path) and closes when none is left.
class UploadReceiver {
 public:
  using Script = std::function<void(ACE_SOCK_Stream&, const UploadRequest&)>;

  struct File {
    uint32_t size = 0;
    // Rounded down to whole pages: 5000 bytes held gives 4096.
    uint32_t present = 0;  // bytes held before the upload began (the resume point)
    // The next page any connection for this path will ask for; connections claim pages by taking
    // this value and increasing it.
    uint32_t next_page = 0;
    std::string bytes;  // what arrived, at its offsets
    // Answers that failed or came with the wrong length; each ends the connection that got it.
    int bad_answers = 0;
  };

  explicit UploadReceiver(Script script = nullptr) : script_(std::move(script)) {
    ACE_INET_Addr local(static_cast<u_short>(0), "127.0.0.1", AF_INET);
    // Port 0 lets the system pick a free port; the bound address is read back to learn which one.
    acceptor_.open(local, 1, AF_INET);
    ACE_INET_Addr bound;
    acceptor_.get_local_addr(bound);
    port_ = bound.get_port_number();
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~UploadReceiver() {
    Finish();
    acceptor_.close();
  }

  // Stops accepting and waits until every connection's script has ended, so that what the scripts
  // wrote may be read.
  void Finish() {
    stop_ = true;
    // The accept thread is joined first: it alone adds to threads_, so the loop below sees a
    // vector that no longer changes.
    if (accept_thread_.joinable()) accept_thread_.join();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  int port() const { return port_; }
  std::atomic<bool> make_dir_ok{true};
  std::atomic<int> uploads{0};

  std::vector<std::u16string> made_dirs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_dirs_;
  }
  std::vector<UploadRequest> announcements() {
    std::lock_guard<std::mutex> lock(mutex_);
    return announcements_;
  }
  // The receiver already holds `bytes` of `path`.
  void Preload(const std::u16string& path, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    File& file = files_[path];
    // Only bytes is set and size stays 0, so the first upload of this path sees a mismatch and
    // turns the held bytes into its resume point.
    file.bytes = bytes;
  }
  std::optional<File> file(const std::u16string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    // A copy, so the caller can read it without holding the lock.
    return it->second;
  }

  // Asks for one page; the data when the answer names the page and its length arrives whole.
  static std::optional<std::string> AskPage(ACE_SOCK_Stream& stream, uint32_t index, uint32_t resume_offset) {
    using namespace std::chrono_literals;
    PageRequest request;
    request.header.type = PEER_REQ_DOWNLOAD;
    request.page_index = index;
    request.resume_offset = resume_offset;
    if (!SendRecord(stream, request, 5s)) return std::nullopt;
    std::optional<PageHeader> header = ReceiveRecord<PageHeader>(stream, 5s);
    // The answer is refused when it names another page, is compressed or announces more than one
    // page of 4096 bytes.
    if (!header || header->page_index != index || header->compressed != 0 || header->length > 4096) {
      return std::nullopt;
    }
    std::string data(header->length, '\0');
    // A zero-length page is returned as an empty string without reading.
    if (header->length != 0 && !ReceiveExact(stream, data.data(), data.size(), 5s)) return std::nullopt;
    return data;
  }

 private:
  void AcceptLoop() {
    while (!stop_) {
      auto* stream = new ACE_SOCK_Stream;
      // The timeout bounds each wait at 20 ms, so stop_ is seen soon after Finish sets it.
      ACE_Time_Value wait(0, 20 * 1000);
      if (acceptor_.accept(*stream, nullptr, &wait) != 0) {
        delete stream;
        continue;
      }
      // The thread owns the stream: it closes and frees it once the connection is served.
      threads_.emplace_back([this, stream] {
        Serve(*stream);
        stream->close();
        delete stream;
      });
    }
  }

  void Serve(ACE_SOCK_Stream& stream) {
    using namespace std::chrono_literals;
    std::array<uint8_t, 620> bytes{};
    // Every request is read as a fixed 620-byte record before its type is known; a shorter send
    // within 5 s ends the connection unanswered.
    if (!ReceiveExact(stream, bytes.data(), bytes.size(), 5s)) return;
    const PeerRequestHeader header = PeerRequestHeader::Decode(bytes.data());
    if (header.type == PEER_REQ_MAKE_DIR) {
      const MakeDirRequest request = MakeDirRequest::Decode(bytes.data());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        made_dirs_.push_back(request.path.str());
      }
      MakeDirReply reply;
      reply.ok = make_dir_ok ? 1 : 0;
      // The reply follows make_dir_ok as it is at this moment, so a test may switch it between
      // requests.
      reply.error = make_dir_ok ? 0 : 6;
      SendRecord(stream, reply, 5s);
      return;
    }
    // Any other request type is dropped without an answer, and the connection closes.
    if (header.type != PEER_REQ_UPLOAD) return;
    const UploadRequest request = UploadRequest::Decode(bytes.data());
    ++uploads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      announcements_.push_back(request);
    }
    if (script_) {
      script_(stream, request);
      return;
    }
    PullPages(stream, request);
  }

  void PullPages(ACE_SOCK_Stream& stream, const UploadRequest& request) {
    const std::u16string path = request.path.str();
    uint32_t present = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      File& file = files_[path];
      // A new path, a different announced size or preloaded bytes reset the record; a retry of the
      // same upload keeps its progress.
      if (file.size != request.file_size || file.bytes.size() != request.file_size) {
        const size_t held = std::min<size_t>(file.bytes.size(), request.file_size);
        file.present = static_cast<uint32_t>(held / 4096 * 4096);
        file.bytes.resize(request.file_size);
        file.size = request.file_size;
        // Example: 5000 bytes held of 9000 announced gives present 4096 and next page 1.
        file.next_page = file.present / 4096;
      }
      present = file.present;
    }
    // Pages rounded up: 9000 bytes make 3 pages.
    const uint32_t pages = (request.file_size + 4095) / 4096;
    for (;;) {
      uint32_t index = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        File& file = files_[path];
        if (file.next_page >= pages) return;
        // Claimed under the lock and asked for outside it, so each connection for the path gets a
        // different page.
        index = file.next_page++;
      }
      std::optional<std::string> data = AskPage(stream, index, present);
      // A short or a long page counts as a bad answer just as a missing one does.
      const uint32_t expected = PeerPageLength(request.file_size, index);
      std::lock_guard<std::mutex> lock(mutex_);
      File& file = files_[path];
      if (!data || data->size() != expected) {
        ++file.bad_answers;
        // Rewinds to the failed page so that the next connection asks for it again, unless the
        // counter is already lower.
        file.next_page = std::min(file.next_page, index);
        return;
      }
      // The page goes to its own offset, index times 4096, so pages may arrive in any order.
      file.bytes.replace(static_cast<size_t>(index) * 4096, data->size(), *data);
    }
  }

  Script script_;
  ACE_SOCK_Acceptor acceptor_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::u16string> made_dirs_;
  std::vector<UploadRequest> announcements_;
  // Keyed by path, so every connection uploading the same path shares one record.
  std::map<std::u16string, File> files_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

}  // namespace zelvano::testing
