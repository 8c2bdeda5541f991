// bench-delay-relay NAME_A NAME_B DELAY_US
//
// A link with a fixed one-way delay, for the benchmark: creates two TUN devices, NAME_A and NAME_B, and
// passes every packet that one of them sends out of the other DELAY_US microseconds later (packets stay
// in order; a packet that finds the queue full is dropped, as a router would). The devices are meant to
// be moved into two network namespaces; the rate of the link is set there with tc. Prints "ready" once
// both devices exist, then relays until SIGTERM or SIGINT.

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t kSlotSize = 2048;  // room for one packet of an MTU up to 1500 and more
constexpr size_t kSlots = 16384;    // far more than 1 Gbit/s holds for 50 ms

std::atomic<bool> g_stop{false};

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int OpenTun(const char* name) {
  const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &request) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One direction: what `from` sends is written to `to` `delay_ns` later.
void Relay(int from, int to, int64_t delay_ns) {
  std::vector<uint8_t> slots(kSlots * kSlotSize);
  std::vector<uint16_t> lengths(kSlots);
  std::vector<int64_t> due(kSlots);
  size_t head = 0;  // oldest held packet
  size_t count = 0;
  while (!g_stop.load()) {
    const int64_t now = NowNs();
    while (count > 0 && due[head] <= now) {
      // A write into a TUN device hands the packet to the stack; it does not wait.
      (void)!write(to, &slots[head * kSlotSize], lengths[head]);
      head = (head + 1) % kSlots;
      --count;
    }
    // Until the next packet is due, or 100 ms to look at the stop flag.
    const int64_t wait_ns = count > 0 ? due[head] - now : 100000000;
    const timespec limit{static_cast<time_t>(wait_ns / 1000000000), static_cast<long>(wait_ns % 1000000000)};
    pollfd readable{from, POLLIN, 0};
    const int ready = ppoll(&readable, 1, &limit, nullptr);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (;;) {
      uint8_t dropped[kSlotSize];
      const size_t tail = (head + count) % kSlots;
      uint8_t* into = count < kSlots ? &slots[tail * kSlotSize] : dropped;
      const ssize_t n = read(from, into, kSlotSize);
      if (n <= 0) break;
      if (into == dropped) continue;
      lengths[tail] = static_cast<uint16_t>(n);
      due[tail] = NowNs() + delay_ns;
      ++count;
    }
  }
}

void OnSignal(int) { g_stop.store(true); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NAME_A NAME_B DELAY_US\n", argv[0]);
    return 2;
  }
  const int64_t delay_ns = std::strtoll(argv[3], nullptr, 10) * 1000;
  const int a = OpenTun(argv[1]);
  const int b = OpenTun(argv[2]);
  if (a < 0 || b < 0 || delay_ns < 0) {
    std::perror("bench-delay-relay");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  std::thread forward(Relay, a, b, delay_ns);
  std::thread backward(Relay, b, a, delay_ns);
  while (!g_stop.load()) pause();
  forward.join();
  backward.join();
  return 0;
}
