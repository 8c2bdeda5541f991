#pragma once

#include <ace/OS_NS_sys_socket.h>
#include <ace/SOCK_Stream.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/sync/Event.h"
#include "platform/text/CString.h"
#include "transfer/cache/BlockCache.h"
#include "transfer/serving/ServiceLoop.h"
#include "transfer/serving/TransferStatus.h"

// The progress callback of the serving and receiving workers: `n` bytes moved for `context`.
using TransferProgressCallback = void (*)(void* context, uint32_t n);

// Adds `n` to the counter of the connection `context`; nothing without a context.
void CallAddBytes(void* context, uint32_t n);

// One worker of a connection: whether its record was taken, and the first page of its stream.
struct CTransferWorkerRecord {
  int busy = 0;
  uint32_t first_page = 0;
};

// All streams of one peer for one file that it downloads from this host: one read-mode block cache
// over the file, up to ten serving workers in the connection's whole life, and a status record.
//
// A serving worker sends page `first_page` (when the file has it), then answers each PageRequest of
// the peer with the page asked for, until the peer stops asking, a transfer fails or times out, or a
// later request names a page that does not exist. Between requests it waits in the service loop
// without a thread (a wait that ends without a request ends the worker on the loop's thread); once
// requests are queued whole, a thread of the loop's pool reads them all (up to
// a batch) and answers them with one scatter write, in the order asked; one lock take sets the sent
// pages done, counts them and takes the pages of the next requests. Blocks are read from the file
// outside the lock. The file is open while a worker runs: the last worker to end closes it, and a
// later stream opens it again.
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
  // already or the file cannot be opened again: the caller keeps the stream.
  virtual int StartWorker(ACE_SOCK_Stream* stream, uint32_t first_page);
  // All ten records were used.
  bool AllRecordsUsed() const;

  // The file's path and name; the size and page count are set from `size`.
  void SetFile(const CString& path, uint32_t size);
  void SetPeer(const CString& ip, const CString& user);

  TransferStatus GetStatus();
  // Workers whose stream is open: serving, or waiting for the peer's next request.
  int GetRunningCount() const;
  // No worker left.
  bool AllFinished() const;
  CString GetFile() const { return file_; }
  CString GetPeer() const { return peer_; }
  uint32_t GetActivityTick();
  int GetZipBuf() const { return zip_buf_; }

  // Shuts down every stream a worker still holds (its receiving side, or both sides as
  // `shutdown_how_` says), so that a worker waiting for its peer fails at once; each worker then
  // closes its own stream.
  void ShutdownStreams();
  // Waits until no worker runs; false when `timeout_ms` (INFINITE: no limit) ran out first.
  bool WaitForWorkers(uint32_t timeout_ms = INFINITE);

  CLockedBlockCache& GetCache() { return cache_; }

 protected:
  // Under the cache lock: takes record `index` for `stream` and counts its worker; opens the file again
  // when the last worker closed it. False, with nothing taken, when the file cannot be opened.
  bool TakeRecord(int index, ACE_SOCK_Stream* stream, uint32_t first_page);
  // The worker of record `index` ends: its stream is closed and freed; the last worker closes the file
  // (CloseFile) before its stream is closed.
  void EndWorker(int index, ACE_SOCK_Stream* stream);
  // Under the cache lock, the file open again for a new worker.
  virtual bool ReopenFile();
  // Under the cache lock, when the last worker ends.
  virtual void CloseFile();

  CString file_;
  CString peer_;
  // The peer's IPv4 address in host order, from `peer_`.
  uint32_t peer_address_ = 0;
  int zip_buf_ = 0;
  int shutdown_how_ = ACE_SHUTDOWN_BOTH;
  uint32_t activity_tick_ = 0;  // guarded by the cache lock
  CTransferWorkerRecord records_[kWorkerCount];
  // The stream each record's worker holds, guarded by the cache lock; null once the worker let go.
  ACE_SOCK_Stream* held_streams_[kWorkerCount] = {};
  // What arrived of each worker's page requests and was not answered yet.
  CRecordBuffer requests_in_[kWorkerCount];
  // The answers of each worker on their way.
  struct ServeState;
  std::unique_ptr<ServeState> serving_[kWorkerCount];
  TransferStatus status_;  // guarded by the cache lock
  // Workers that have not ended; changed under the cache lock.
  std::atomic<int> workers_{0};
  // Workers whose stream is still open, under the cache lock: the last to let its stream go closes
  // the file.
  int streams_ = 0;
  // Set while no worker runs.
  CEvent idle_{true, true};
  CLockedBlockCache cache_;

 private:
  // Answers the requests queued on the stream of record `index` (or, with `first_page`, that page
  // first), then waits in the service loop for the next ones; ends the worker when it is done.
  void ServeRequests(int index, ACE_SOCK_Stream* stream, const uint32_t* first_page);
  // Sends the answers of the pages taken, as the socket takes them (waiting in the service loop for
  // room), and takes the requests queued meanwhile; then waits for the next ones.
  void SendAnswers(int index, ACE_SOCK_Stream* stream);
  // The answers could not go out: the pages are let go and the worker ends.
  void FailAnswers(int index, ACE_SOCK_Stream* stream);
  void AwaitRequests(int index, ACE_SOCK_Stream* stream);
};
