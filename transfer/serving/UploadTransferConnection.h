#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "transfer/serving/TransferConnection.h"

// All streams of one peer for one file that it uploads to this host: a write-mode block cache over
// the file and up to ten receive workers at a time.
//
// A receive worker pulls the pages the cache hands out over the stream of the uploading peer, one
// PageRequest each (empty user name, password and path; the resume offset the file had when the
// connection opened it), a window of requests ahead of their answers: one group before the first page
// arrives, one more for each page that arrives; requests are encoded as they go out, and the answers
// read take room as they arrive, so a stream that sends nothing costs little. It holds no thread while it
// waits: the service loop reads the answers as they arrive, and a thread of its pool runs only to
// store them, write the blocks that became complete and send the next requests. A worker that finds
// nothing left while pages of other workers are still on their way waits in the loop as well.
//
// A stream is closed normally only once the whole file is written and forced to disk: a normal close
// tells the uploader that its data is safe. When the file held the whole size before the upload began,
// a worker fetches nothing and closes its stream at once. A worker that gives up (a wrong or missing
// answer, the peer ending early or silent for the peer I/O limit, a failed write) gives its pages back
// and resets its stream. When the last worker ends, what arrived is written (the pages without a gap
// from the start), the file is flushed to the disk and closed, and only then is the last stream
// closed. Each stream is set to end with a reset until then, so that a receiver that dies closes none
// normally. The file is opened, or made, when the first page arrives: an upload that sends nothing
// leaves no file and holds no descriptor of it; a shorter file that an upload resumes stays as it was
// until the first page is written. A failed write is said in the operation log, once per connection.
class CUploadTransferConnection : public CTransferConnection {
 public:
  // The most page requests one stream keeps ahead of their answers.
  static constexpr size_t kWindowPages = 256;

  CUploadTransferConnection();
  // Keeps what arrived of an interrupted upload: the pages received without a gap from the start
  // are written, nothing after a missing page.
  ~CUploadTransferConnection() override;

  // Under the cache lock: adds `n` to bytes_received and sets the activity tick to now.
  void AddBytes(uint32_t n) override;
  // Hands `stream` to a free receive record and starts its worker; nonzero when the worker runs and
  // the connection owns the stream, 0 otherwise (the caller keeps the stream): the file cannot be
  // opened again, or ten streams are held (a record is free again once its worker ended).
  int StartWorker(ACE_SOCK_Stream* stream, uint32_t first_page) override;

  void SetExpectedSize(uint32_t size) { expected_size_ = size; }
  // Under the cache lock: opens the cache for an upload of the expected size, planned on the file as
  // it is now. The file itself is opened (a missing one made) when the first page arrives: a missing
  // file is written from the start; an existing shorter one is resumed from its size; one that holds
  // the size or more is left as it is (the workers fetch nothing). False when the file holds 4 GiB or
  // more.
  bool OpenFile();

 private:
  struct ReceiveState;

  bool ReopenFile() override { return OpenFile(); }
  void CloseFile() override;
  // Under the cache lock, when the first page arrives: opens the file (through one descriptor, which
  // holds its share lock), making it when missing. False when it cannot be opened, another transfer
  // holds it, or it is no longer as the upload was planned on.
  bool TakeFile();
  // Says once in the operation log that writing the file failed, with the system's reason `error`.
  void SayWriteFailure(int error);
  // Sends the requests of the worker's pages not asked for yet, encoded a group at a time, as long as
  // the socket takes them; false when the stream failed.
  static bool SendRequests(ReceiveState& state, ACE_HANDLE handle);

  // One step of the worker of record `index`, on a thread of the service loop's pool: stores the
  // answers that arrived, sends the next requests, then waits in the loop or ends.
  void Step(int index, ACE_SOCK_Stream* stream);
  // Waits in the service loop for the next answer, at most until `deadline`.
  void Await(int index, ACE_SOCK_Stream* stream, std::chrono::steady_clock::time_point deadline);
  // Nothing is left to fetch: once the whole file is written and on the disk the stream is closed
  // normally; until then it waits.
  void Finish(int index, ACE_SOCK_Stream* stream);
  // The worker waits for others while the upload still makes progress.
  bool WaitsForOthersInProgress(int index);
  // Gives the worker's pages back and resets its stream.
  void GiveUp(int index, ACE_SOCK_Stream* stream);
  // The worker's last step: its buffers go, then its stream ends (with a reset when `reset`).
  void EndReceiving(int index, ACE_SOCK_Stream* stream, bool reset);

  uint32_t expected_size_ = 0;
  // The file's length when the upload was planned; none when it was missing.
  std::optional<uint64_t> planned_length_;
  // Guarded by the cache lock: the operation log was told of a failed write.
  bool write_failure_said_ = false;
  // Guarded by the cache lock: the whole file is written and on the disk; a worker is making it so.
  bool complete_ = false;
  bool completing_ = false;
  // Guarded by the cache lock: the workers that found nothing left and wait for the others.
  bool parked_[kWorkerCount] = {};
  std::unique_ptr<ReceiveState> receiving_[kWorkerCount];
};
