#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

// Helpers shared by the fuzz targets.

// Reports `what` on stderr and aborts, so that the fuzzer keeps the input.
[[noreturn]] void FuzzFail(const std::string& what);
inline void FuzzCheck(bool ok, const std::string& what) {
  if (!ok) FuzzFail(what);
}

// Moves the process into a network namespace of its own with its loopback up (needs root), so that
// its many short connections stay out of the host's loopback.
void EnterFuzzNetNamespace();

// Empties the operation log, which keeps the lines an input made the code write. A target calls it
// after each input, so that the input leaves nothing allocated: libFuzzer looks for leaks after every
// input that allocated more than it freed, a scan of the whole heap.
void DropOperationLog();

// A fresh directory for the files of one target, on /dev/shm when it exists; removed at exit.
std::string MakeFuzzScratchDir(const char* target);

// Writes bytes into one end of a connected pair from a thread of its own and then ends that side, so
// that a reader on the other end sees them as a peer's answer followed by the peer's close; whatever
// the reader sends back is read and dropped.
class CFuzzFeeder {
 public:
  // `fd` is the feeder's end; it is closed when the feeding ends.
  CFuzzFeeder(int fd, const uint8_t* data, size_t size);
  // Waits until the reader has closed its end, or has stopped reading for good.
  ~CFuzzFeeder();
  CFuzzFeeder(const CFuzzFeeder&) = delete;
  CFuzzFeeder& operator=(const CFuzzFeeder&) = delete;

 private:
  std::thread thread_;
};
