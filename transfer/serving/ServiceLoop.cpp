#include "transfer/serving/ServiceLoop.h"

#include <ace/INET_Addr.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "transfer/protocol/PeerTimeouts.h"

namespace {

// The longest epoll wait: deadlines are kept to within this.
constexpr int kTickMs = 100;
// The oldest waits that may be given up for a newcomer, among which the address that has the most
// of them gives one.
constexpr size_t kDropCandidates = 64;

}  // namespace

CServiceLoop& CServiceLoop::Instance() {
  static CServiceLoop* const loop = new CServiceLoop;
  return *loop;
}

CServiceLoop::CServiceLoop() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  std::thread(&CServiceLoop::Loop, this).detach();
}

bool CRecordBuffer::ReadFrom(ACE_HANDLE handle, size_t limit) {
  while (size() < limit) {
    const size_t want = limit - size();
    MakeRoom(want);
    const ssize_t count = ::recv(handle, room_.get() + end_, want, MSG_DONTWAIT);
    if (count > 0) {
      end_ += static_cast<size_t>(count);
      continue;
    }
    if (count == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

void CRecordBuffer::MakeRoom(size_t count) {
  if (begin_ == end_) Clear();
  if (room_size_ - end_ >= count) return;
  const size_t kept = size();
  if (room_size_ >= kept + count) {
    std::memmove(room_.get(), data(), kept);
  } else {
    const size_t grown = std::max(kept + count, room_size_ * 2);
    std::unique_ptr<uint8_t[]> room(new uint8_t[grown]);
    if (kept > 0) std::memcpy(room.get(), data(), kept);
    room_ = std::move(room);
    room_size_ = grown;
  }
  begin_ = 0;
  end_ = kept;
}

void CRecordBuffer::Consume(size_t count) {
  begin_ += std::min(count, size());
  if (begin_ == end_) Clear();
}

size_t CRecordBuffer::Take(void* out, size_t length) {
  const size_t count = std::min(length, size());
  if (count > 0) std::memcpy(out, data(), count);
  Consume(count);
  return count;
}

void CRecordBuffer::Release() {
  room_.reset();
  room_size_ = 0;
  Clear();
}

void CServiceLoop::Wait(ACE_HANDLE handle, uint32_t address, Clock::time_point deadline, RecordLength length,
                        CRecordBuffer* buffer, Resume resume, unsigned mode) {
  if ((mode & kLookNow) != 0) {
    if (const std::optional<WaitEnd> end = Look(handle, length, buffer, 0)) {
      RunResume(std::move(resume), *end, mode);
      return;
    }
  }
  // Edge-triggered: a record that arrives a byte at a time wakes the loop once per arrival, never
  // while nothing new came.
  Register(Waiting{handle, address, deadline, length, buffer, std::move(resume), mode}, EPOLLIN | EPOLLRDHUP | EPOLLET);
}

void CServiceLoop::WaitToSend(ACE_HANDLE handle, uint32_t address, Clock::time_point deadline, Resume resume) {
  Register(Waiting{handle, address, deadline, nullptr, nullptr, std::move(resume), 0}, EPOLLOUT | EPOLLET);
}

void CServiceLoop::Register(Waiting waiting, uint32_t events) {
  std::vector<Ending> ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t id = next_id_++;
    const ACE_HANDLE handle = waiting.handle;
    deadlines_.emplace(waiting.deadline, id);
    waiting_by_address_[waiting.address].insert(id);
    waiting_.emplace(id, std::move(waiting));
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, handle, &event) != 0) Take(id, WaitEnd::kEnded, &ending);
  }
  End(&ending);
}

void CServiceLoop::Run(std::function<void()> work) {
  if (!pool_.RunNext(std::move(work))) std::abort();  // no thread at all: nothing could ever close its streams
}

void CServiceLoop::RunResume(Resume resume, WaitEnd end, unsigned mode) {
  if (end != WaitEnd::kWhole && (mode & kEndHere) != 0) {
    resume(end);
    return;
  }
  // A wait that ended without its record only closes its connection: whole records go first.
  if (!pool_.Run([resume = std::move(resume), end] { resume(end); }, end != WaitEnd::kWhole)) std::abort();
}

void CServiceLoop::Take(uint64_t id, WaitEnd end, std::vector<Ending>* ending) {
  const auto found = waiting_.find(id);
  if (found == waiting_.end()) return;
  ending->push_back({std::move(found->second), end});
  waiting_.erase(found);
  const Waiting& waiting = ending->back().waiting;
  if (end == WaitEnd::kWhole && (waiting.mode & kFirstRecord) == 0) {
    const auto by_handle = held_by_handle_.find(waiting.handle);
    if (by_handle != held_by_handle_.end()) held_.at(by_handle->second).moved = Clock::now();
  }
  deadlines_.erase({waiting.deadline, id});
  const auto by_address = waiting_by_address_.find(waiting.address);
  by_address->second.erase(id);
  if (by_address->second.empty()) waiting_by_address_.erase(by_address);
}

void CServiceLoop::End(std::vector<Ending>* ending) {
  // Out of epoll before its resume runs: the stream is the caller's again then, and may be closed.
  for (Ending& one : *ending) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, one.waiting.handle, nullptr);
    RunResume(std::move(one.waiting.resume), one.end, one.waiting.mode);
  }
  ending->clear();
}

std::optional<CServiceLoop::WaitEnd> CServiceLoop::Look(ACE_HANDLE handle, RecordLength length, CRecordBuffer* buffer,
                                                        uint32_t events) {
  if (length == nullptr) {
    if ((events & (EPOLLHUP | EPOLLERR)) != 0) return WaitEnd::kEnded;
    return (events & EPOLLOUT) != 0 ? std::optional<WaitEnd>(WaitEnd::kWhole) : std::nullopt;
  }
  // Whatever has arrived is read, a part of a record included: the socket's queue never has to hold a
  // whole record (its window could close on a part of one). A record's length may show only once its
  // first bytes are in.
  for (;;) {
    const size_t whole = length(buffer->data(), buffer->size());
    if (buffer->size() >= whole) return WaitEnd::kWhole;
    const size_t before = buffer->size();
    const bool open = buffer->ReadFrom(handle, whole);
    if (buffer->size() >= length(buffer->data(), buffer->size())) return WaitEnd::kWhole;
    // The end of the stream, or an error: the owner takes what arrived and sees the end itself.
    if (!open) return WaitEnd::kEnded;
    if (buffer->size() == before || buffer->size() < whole) break;
  }
  if ((events & (EPOLLHUP | EPOLLERR)) != 0) return WaitEnd::kEnded;
  return std::nullopt;
}

void CServiceLoop::Loop() {
  std::array<epoll_event, 256> events;
  // The waits that had events: looked at without the lock, as each is the loop's until it ends.
  struct Event {
    uint64_t id;
    ACE_HANDLE handle;
    RecordLength length;
    CRecordBuffer* buffer;
    uint32_t happened;
    std::optional<WaitEnd> end;
  };
  std::vector<Event> looked;
  std::vector<Ending> ending;
  for (;;) {
    const int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), kTickMs);
    looked.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int i = 0; i < count; ++i) {
        // epoll_event is packed: its fields are copied out, never bound to a reference.
        const uint64_t id = events[i].data.u64;
        const uint32_t happened = events[i].events;
        const auto found = waiting_.find(id);
        if (found == waiting_.end()) continue;
        found->second.looking = true;
        looked.push_back({id, found->second.handle, found->second.length, found->second.buffer, happened, {}});
      }
    }
    for (Event& event : looked) event.end = Look(event.handle, event.length, event.buffer, event.happened);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Event& event : looked) {
        Waiting& waiting = waiting_.at(event.id);
        waiting.looking = false;
        // A connection given up for a newcomer meanwhile still takes what arrived.
        if (waiting.drop) {
          Take(event.id, WaitEnd::kDropped, &ending);
        } else if (event.end) {
          Take(event.id, *event.end, &ending);
        }
      }
      const Clock::time_point now = Clock::now();
      while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        Take(deadlines_.begin()->second, WaitEnd::kTimedOut, &ending);
      }
    }
    End(&ending);
  }
}

void CServiceLoop::SetBounds(size_t total, size_t per_address, size_t uploads) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_bound_ = total;
  per_address_bound_ = per_address;
  upload_bound_ = uploads;
}

bool CServiceLoop::MayDrop(const Waiting& waiting, Clock::time_point now) const {
  if (waiting.drop) return false;
  if ((waiting.mode & kFirstRecord) != 0) return true;
  const auto by_handle = held_by_handle_.find(waiting.handle);
  if (by_handle == held_by_handle_.end()) return true;
  const std::optional<Clock::time_point>& moved = held_.at(by_handle->second).moved;
  return !moved || now - *moved >= PeerIoTimeout();
}

bool CServiceLoop::DropForNewcomer(std::vector<Ending>* ending) {
  const Clock::time_point now = Clock::now();
  std::vector<uint64_t> candidates;
  std::unordered_map<uint32_t, size_t> by_address;
  for (const auto& [id, waiting] : waiting_) {
    if (!MayDrop(waiting, now)) continue;
    candidates.push_back(id);
    ++by_address[waiting.address];
    if (candidates.size() == kDropCandidates) break;
  }
  if (candidates.empty()) return false;
  size_t most = 0;
  for (const auto& [address, count] : by_address) most = std::max(most, count);
  for (const uint64_t id : candidates) {
    Waiting& waiting = waiting_.at(id);
    if (by_address.at(waiting.address) != most) continue;
    if (waiting.looking) {
      // The loop reads into its buffer now: it gives the connection up once it has read.
      waiting.drop = true;
    } else {
      Take(id, WaitEnd::kDropped, ending);
    }
    break;
  }
  return true;
}

bool CServiceLoop::Admit(const ACE_SOCK_Stream* stream, uint32_t address) {
  std::vector<Ending> ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t& count = held_by_address_[address];
    if (count >= per_address_bound_ || (held_.size() >= total_bound_ && !DropForNewcomer(&ending))) {
      if (count == 0) held_by_address_.erase(address);
      return false;
    }
    ++count;
    const ACE_HANDLE handle = stream->get_handle();
    held_[stream] = Held{address, handle, std::nullopt, false};
    held_by_handle_[handle] = stream;
  }
  End(&ending);
  return true;
}

void CServiceLoop::Leave(const ACE_SOCK_Stream* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = held_.find(stream);
  if (found == held_.end()) return;
  const auto counted = held_by_address_.find(found->second.address);
  if (--counted->second == 0) held_by_address_.erase(counted);
  // The socket may have been closed and its number taken by a newer connection.
  const auto by_handle = held_by_handle_.find(found->second.handle);
  if (by_handle != held_by_handle_.end() && by_handle->second == stream) held_by_handle_.erase(by_handle);
  if (found->second.upload) --uploads_;
  held_.erase(found);
}

void CServiceLoop::Moved(const ACE_SOCK_Stream* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = held_.find(stream);
  if (found != held_.end()) found->second.moved = Clock::now();
}

bool CServiceLoop::TakeUploadPlace(const ACE_SOCK_Stream* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = held_.find(stream);
  if (found == held_.end() || found->second.upload) return true;
  if (uploads_ >= upload_bound_) return false;
  found->second.upload = true;
  ++uploads_;
  return true;
}

int CServiceLoop::GetHeldCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(held_.size());
}

int CServiceLoop::GetWaitingCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(waiting_.size());
}

void CloseServiceStream(ACE_SOCK_Stream* stream) {
  CServiceLoop::Instance().Leave(stream);
  stream->close();
  delete stream;
}

void SetResetOnClose(ACE_SOCK_Stream* stream, bool reset) {
  linger how{reset ? 1 : 0, 0};
  ::setsockopt(stream->get_handle(), SOL_SOCKET, SO_LINGER, &how, sizeof(how));
}

uint32_t PeerAddressOf(ACE_SOCK_Stream& stream) {
  ACE_INET_Addr remote;
  return stream.get_remote_addr(remote) == 0 ? remote.get_ip_address() : 0;
}

size_t QueuedBytes(ACE_HANDLE handle) {
  int queued = 0;
  return ::ioctl(handle, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<size_t>(queued) : 0;
}
