#pragma once

#include <ace/SOCK_Stream.h>

#include <cstdint>
#include <memory>

#include "common/pool/ThreadPool.h"
#include "platform/text/CString.h"
#include "transfer/cache/BlockCache.h"
#include "transfer/serving/TransferStatus.h"

// The progress callback of the serving and receiving workers: `n` bytes moved for `context`.
using TransferProgressCallback = void (*)(void* context, uint32_t n);

// Adds `n` to the counter of the connection `context`; nothing without a context.
void CallAddBytes(void* context, uint32_t n);

// One serving worker: sends page `first_page` (when the file has it), then answers each PageRequest
// of the peer with the page asked for, until the peer stops asking, a transfer fails or times out, or
// a later request names a page that does not exist. Requests already queued are read with one receive
// and answered with one scatter write, in the order asked; one lock take sets the sent pages done,
// counts them and takes the pages of the next requests. Blocks are read from the file outside the lock.
// `held`, when given, is where the owner keeps the stream so that a shut-down can wake the worker; it
// is read and cleared under the cache lock. The worker closes and frees the stream when it ends.
void ServeDownloadWorker(ACE_SOCK_Stream* stream, CLockedBlockCache* cache, TransferProgressCallback callback,
                         void* context, uint32_t first_page, int zip_buf, ACE_SOCK_Stream** held);

// Closes and frees a worker's stream after taking it out of `held` under the cache lock.
void ReleaseWorkerStream(ACE_SOCK_Stream* stream, CLockedBlockCache* cache, ACE_SOCK_Stream** held);

// One worker of a connection: the stream handed to it, its first page and the job that runs it.
struct CTransferWorkerRecord {
  int busy = 0;
  uint32_t first_page = 0;
  std::unique_ptr<CThreadJob> job;
};

// All streams of one peer for one file that it downloads from this host: one read-mode block cache
// over the file, up to ten serving workers in the connection's whole life, and a status record.
class CTransferConnection {
 public:
  static constexpr int kWorkerCount = 10;

  // `zip_buf` nonzero: pages are sent compressed.
  explicit CTransferConnection(int zip_buf);
  // Wakes every worker still running (their streams are shut down) and waits for them to end.
  virtual ~CTransferConnection();
  CTransferConnection(const CTransferConnection&) = delete;
  CTransferConnection& operator=(const CTransferConnection&) = delete;

  // Under the cache lock: adds `n` to bytes_sent and sets the activity tick to now.
  virtual void AddBytes(uint32_t n);
  // Hands `stream` to the first worker record never used and starts its worker; nonzero when the
  // worker runs, and the connection then owns the stream. 0 when all ten records were used once
  // already or no thread could be started: the caller keeps the stream.
  virtual int StartWorker(ACE_SOCK_Stream* stream, uint32_t first_page);

  // The file's path and name; the size and page count are set from `size`.
  void SetFile(const CString& path, uint32_t size);
  void SetPeer(const CString& ip, const CString& user);

  TransferStatus GetStatus();
  // Pool slots starting or running.
  int GetRunningCount() const;
  // No pool slot starting or running.
  bool AllFinished() const;
  CString GetFile() const { return file_; }
  CString GetPeer() const { return peer_; }
  uint32_t GetActivityTick();
  int GetZipBuf() const { return zip_buf_; }

  // Shuts down every stream a worker still holds, so that a worker blocked in a send or receive
  // fails at once; each worker then closes its own stream.
  void ShutdownStreams();
  // Waits until no worker runs; false when `timeout_ms` (INFINITE: no limit) ran out first.
  bool WaitForWorkers(uint32_t timeout_ms = INFINITE) const;

  CLockedBlockCache& GetCache() { return cache_; }

 protected:
  // Starts `job` for record `index` with `stream` held for it; clears the hold when no thread started.
  int StartRecord(int index, ACE_SOCK_Stream* stream, std::unique_ptr<CThreadJob> job);

  CString file_;
  CString peer_;
  int zip_buf_ = 0;
  uint32_t activity_tick_ = 0;  // guarded by the cache lock
  CTransferWorkerRecord records_[kWorkerCount];
  // The stream each record's worker holds, guarded by the cache lock; null once the worker let go.
  ACE_SOCK_Stream* held_streams_[kWorkerCount] = {};
  TransferStatus status_;  // guarded by the cache lock
  ThreadSlotPool pool_;
  CLockedBlockCache cache_;
};
