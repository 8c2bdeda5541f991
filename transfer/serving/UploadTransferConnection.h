#pragma once

#include "transfer/serving/TransferConnection.h"

// One receive worker: pulls the pages the cache hands out over the stream of an uploading peer, one
// PageRequest each (empty user name, password and path; the cache's resume offset, read once), and
// stores them, as FetchCachePages does: a window of requests that fits the link ahead of their
// answers, a group of pages per lock take, every complete block written to the file at once
// (outside the lock); on a failure every page not arrived is given back and the worker ends. When
// the file was complete before the upload began, the worker asks for the last page once with the
// resume offset, so that the uploader learns that nothing is missing, and drops the answer. The
// stream stays open.
void UploadReceiveWorker(ACE_SOCK_Stream& stream, CLockedBlockCache* cache, TransferProgressCallback callback,
                         void* context);

// All streams of one peer for one file that it uploads to this host: a write-mode block cache over
// the file and up to ten receive workers at a time. A receive worker holds a thread while it waits for
// the uploader's pages; these threads are bounded in all (kMaxReceivers) and per peer address
// (kMaxReceiversPerAddress), and a stream beyond a bound is refused. When the last worker ends, what
// arrived is written (the whole file once every page is there; otherwise the pages without a gap from
// the start), the file is flushed to the disk and closed, and only then is the last stream closed.
class CUploadTransferConnection : public CTransferConnection {
 public:
  static constexpr int kMaxReceivers = 128;
  static constexpr int kMaxReceiversPerAddress = 32;

  CUploadTransferConnection();
  // Keeps what arrived of an interrupted upload: the pages received without a gap from the start
  // are written, nothing after a missing page.
  ~CUploadTransferConnection() override;

  // Under the cache lock: adds `n` to bytes_received and sets the activity tick to now.
  void AddBytes(uint32_t n) override;
  // Hands `stream` to a free receive record and starts its worker; nonzero when the worker runs and
  // the connection owns the stream, 0 otherwise (the caller keeps the stream): a bound refuses it, the
  // file cannot be opened again, or ten workers started while one still runs (records are freed only
  // once every worker has ended).
  int StartWorker(ACE_SOCK_Stream* stream, uint32_t first_page) override;

  void SetExpectedSize(uint32_t size) { expected_size_ = size; }
  // Under the cache lock: opens the cache over the file for an upload of the expected size. A missing
  // file is created; an existing shorter one is resumed from its size; one that holds the size or
  // more is left as it is (the workers fetch nothing and only tell the uploader where this side
  // stands). False when the file cannot be opened for writing (another transfer holds it) or holds
  // 4 GiB or more.
  bool OpenFile();
  uint32_t GetExpectedSize() const { return expected_size_; }

 private:
  bool ReopenFile() override { return OpenFile(); }
  void CloseFile() override;

  uint32_t expected_size_ = 0;
};
