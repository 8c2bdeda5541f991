#pragma once

#include <ace/SOCK_Stream.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "transfer/serving/WorkPool.h"

// The bytes of a peer's records that have arrived and are not used yet. While its connection waits in
// the service loop the loop reads into it; otherwise its owner does. Whole records are taken from the
// front; a partial one stays until the rest arrives, so that the socket's queue never has to hold a
// whole record.
class CRecordBuffer {
 public:
  // Reads what the socket holds, without waiting, until size() reaches `limit`. False when the
  // stream ended or failed (what arrived before is kept).
  bool ReadFrom(ACE_HANDLE handle, size_t limit);
  const uint8_t* data() const { return room_.get() + begin_; }
  size_t size() const { return end_ - begin_; }
  // Drops the first `count` bytes.
  void Consume(size_t count);
  // Moves up to `length` of the first bytes to `out`; how many.
  size_t Take(void* out, size_t length);
  // Drops every byte; the room stays for the next ones.
  void Clear() { begin_ = end_ = 0; }
  // Drops every byte and frees the room.
  void Release();

 private:
  // Room for `count` bytes after the kept ones, which move to the front when that makes it. The room
  // is not zeroed: only what a receive wrote is ever read.
  void MakeRoom(size_t count);

  std::unique_ptr<uint8_t[]> room_;
  size_t room_size_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// The share service's one event loop: connections that wait for a peer's next record (a first request
// record, or a serving worker's next page request) wait here, one epoll thread for them all, and get a
// thread of the work pool only once the record has arrived whole (or the wait ended; such endings
// wait behind the whole records). The loop reads what arrives into the connection's record buffer as
// it arrives.
//
// It also keeps the service's bounds on the connections it holds, from the accept to the close: in
// all, for each peer address, and for the uploads among them, so that the rest stays for browses and
// downloads. When the bound in all is reached, a newcomer takes the place of a waiting connection that
// has sent nothing yet or has moved no data within the peer I/O limit: of the oldest such waits, one
// of the address that has the most of them, the oldest. A connection that moves data is never given
// up.
class CServiceLoop {
 public:
  using Clock = std::chrono::steady_clock;

  enum class WaitEnd {
    kWhole,     // the record is queued in full
    kEnded,     // the peer ended or broke the connection first
    kTimedOut,  // the deadline passed first
    kDropped,   // the loop gave the connection up to a newcomer
  };
  // How many bytes make the awaited record whole, given the first `count` bytes that arrived. The loop
  // reads no further than that.
  using RecordLength = size_t (*)(const uint8_t* arrived, size_t count);
  // Runs on a thread of the work pool with the wait's end; it owns the stream again.
  using Resume = std::function<void(WaitEnd)>;

  // Threads that run the records' work.
  static constexpr int kWorkThreads = 128;
  // Bounds on held connections when the service has set none.
  static constexpr size_t kDefaultTotal = 4096;
  static constexpr size_t kDefaultPerAddress = 128;
  static constexpr size_t kDefaultUploads = kDefaultTotal / 2;

  // The loop of the process, started on first use; never destroyed, as threads may still end during
  // exit.
  static CServiceLoop& Instance();

  CServiceLoop(const CServiceLoop&) = delete;
  CServiceLoop& operator=(const CServiceLoop&) = delete;

  // Ways of a wait, combined with |.
  enum Mode : unsigned {
    // The record may be queued already: it is looked at first, and a record queued whole or an ended
    // stream ends the wait at once.
    kLookNow = 1,
    // A wait that ends without its record runs `resume` on the thread that ended it (mostly the
    // loop's), without the loop's lock: such a `resume` only lets its connection go.
    kEndHere = 2,
    // The connection's first record: until it is whole the peer has sent nothing, and its arrival is
    // no data moved. Whole records of other waits, and sockets that take bytes, are.
    kFirstRecord = 4,
  };

  // Waits for a whole record on `handle` until `deadline`, reading what arrives into `buffer` (which
  // may hold part of it already), then runs `resume` on the work pool (see Mode). `address` (IPv4,
  // host order) is the peer's. The caller gives the stream and the buffer up until `resume` runs.
  void Wait(ACE_HANDLE handle, uint32_t address, Clock::time_point deadline, RecordLength length, CRecordBuffer* buffer,
            Resume resume, unsigned mode = 0);
  // Waits until `handle` takes more bytes (or the peer ends, the deadline passes, or the connection is
  // given up to a newcomer), then runs `resume` on the work pool: kWhole when the socket takes bytes.
  // A sender that the socket does not take in full sends the rest this way, holding no thread.
  void WaitToSend(ACE_HANDLE handle, uint32_t address, Clock::time_point deadline, Resume resume);
  // Runs `work` on a thread of the work pool; given on a thread of the pool, on that one once its
  // current work returns, unless other work waits (CWorkPool::RunNext).
  void Run(std::function<void()> work);

  // The bounds on held connections: in all, per address, and those receiving uploads.
  void SetBounds(size_t total, size_t per_address, size_t uploads);
  // Counts the accepted connection `stream` from `address` as held; false, with nothing counted, when
  // a bound refuses it.
  bool Admit(const ACE_SOCK_Stream* stream, uint32_t address);
  // The held connection `stream` is closed (or its socket was closed already); nothing when it was
  // never admitted.
  void Leave(const ACE_SOCK_Stream* stream);
  // The held connection `stream` moved data now: it is not given up for a newcomer within the peer
  // I/O limit.
  void Moved(const ACE_SOCK_Stream* stream);
  // Counts the held connection `stream` as receiving an upload until it is closed; false when the
  // uploads take their whole share.
  bool TakeUploadPlace(const ACE_SOCK_Stream* stream);

  int GetHeldCount();
  int GetWaitingCount();
  int GetThreadCount() { return pool_.GetThreadCount(); }

 private:
  struct Waiting {
    ACE_HANDLE handle;
    uint32_t address;
    Clock::time_point deadline;
    RecordLength length;  // null: a wait to send
    CRecordBuffer* buffer;
    Resume resume;
    unsigned mode;
    // The loop reads into the buffer without the lock; a newcomer that wants the connection's place
    // meanwhile marks it, and the loop gives it up once it has read.
    bool looking = false;
    bool drop = false;
  };
  // A wait taken out of the tables, to be ended once the lock is let go.
  struct Ending {
    Waiting waiting;
    WaitEnd end;
  };

  CServiceLoop();
  void Loop();
  // Registers `waiting` with epoll for `events`.
  void Register(Waiting waiting, uint32_t events);
  // Under the lock: takes the waiting connection `id` out of the tables, for End.
  void Take(uint64_t id, WaitEnd end, std::vector<Ending>* ending);
  // Without the lock: takes each connection out of epoll and runs its resume.
  void End(std::vector<Ending>* ending);
  // Reads what arrived on `handle` into `buffer`: whether the record awaited is whole, or the
  // connection ended.
  static std::optional<WaitEnd> Look(ACE_HANDLE handle, RecordLength length, CRecordBuffer* buffer, uint32_t events);
  // Runs `resume` with `end`: on the work pool, whole records before the waits that ended without one;
  // an ending of a kEndHere wait here.
  void RunResume(Resume resume, WaitEnd end, unsigned mode);
  // Under the lock: gives up a waiting connection that may be given up (see the class) for a
  // newcomer. False when there is none.
  bool DropForNewcomer(std::vector<Ending>* ending);
  // Under the lock: whether `waiting` has sent nothing yet or moved nothing within the peer I/O limit.
  bool MayDrop(const Waiting& waiting, Clock::time_point now) const;

  // A connection held from the accept to the close.
  struct Held {
    uint32_t address;
    ACE_HANDLE handle;
    // When it last moved data; never when empty.
    std::optional<Clock::time_point> moved;
    bool upload = false;
  };

  int epoll_ = -1;
  CWorkPool pool_{kWorkThreads};
  std::mutex mutex_;
  uint64_t next_id_ = 1;
  // By id, which is the order the waits began in.
  std::map<uint64_t, Waiting> waiting_;
  std::set<std::pair<Clock::time_point, uint64_t>> deadlines_;
  // Address -> its waiting connections, oldest first.
  std::unordered_map<uint32_t, std::set<uint64_t>> waiting_by_address_;
  // Held connections by stream and by socket, and address -> how many.
  std::unordered_map<const ACE_SOCK_Stream*, Held> held_;
  std::unordered_map<ACE_HANDLE, const ACE_SOCK_Stream*> held_by_handle_;
  std::unordered_map<uint32_t, size_t> held_by_address_;
  size_t uploads_ = 0;
  size_t total_bound_ = kDefaultTotal;
  size_t per_address_bound_ = kDefaultPerAddress;
  size_t upload_bound_ = kDefaultUploads;
};

// Closes and frees a stream of the service, which no longer holds it.
void CloseServiceStream(ACE_SOCK_Stream* stream);
// Makes the close of a stream a reset (SO_LINGER 0), which its peer cannot take for a normal end, or
// (`reset` false) a normal close again.
void SetResetOnClose(ACE_SOCK_Stream* stream, bool reset = true);

// The peer address of a stream (IPv4, host order); 0 when it cannot be read.
uint32_t PeerAddressOf(ACE_SOCK_Stream& stream);

// The bytes queued on a socket that a receive would take at once.
size_t QueuedBytes(ACE_HANDLE handle);
