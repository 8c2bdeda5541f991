#pragma once

#include "transfer/serving/TransferConnection.h"

// One receive worker: pulls the pages the cache hands out over the stream of an uploading peer, one
// PageRequest each (empty user name, password and path; the cache's resume offset, read once), and
// stores them, as FetchCachePages does: a few requests ahead of their answers, a block's worth of
// pages per lock take, every complete block written to the file at once (outside the lock); on a
// failure every page not arrived is given back and the worker ends. When the file was complete
// before the upload began, the worker asks for the last page once with the resume offset, so that the
// uploader learns that nothing is missing, and drops the answer. Closes and frees the stream when it
// ends (see ServeDownloadWorker for `held`).
void UploadReceiveWorker(ACE_SOCK_Stream* stream, CLockedBlockCache* cache, TransferProgressCallback callback,
                         void* context, ACE_SOCK_Stream** held);

// All streams of one peer for one file that it uploads to this host: a write-mode block cache over
// the file and up to ten receive workers at a time.
class CUploadTransferConnection : public CTransferConnection {
 public:
  CUploadTransferConnection();
  // Keeps what arrived of an interrupted upload: the pages received without a gap from the start
  // are written, nothing after a missing page.
  ~CUploadTransferConnection() override;

  // Under the cache lock: adds `n` to bytes_received and sets the activity tick to now.
  void AddBytes(uint32_t n) override;
  // Hands `stream` to a free receive record and starts its worker; nonzero when the worker runs and
  // the connection owns the stream, 0 otherwise (the caller keeps the stream). A record is free again
  // once its worker has ended; a finished pool slot is reused only when no worker runs.
  int StartWorker(ACE_SOCK_Stream* stream, uint32_t first_page) override;

  void SetExpectedSize(uint32_t size) { expected_size_ = size; }
  uint32_t GetExpectedSize() const { return expected_size_; }

 private:
  uint32_t expected_size_ = 0;
};
