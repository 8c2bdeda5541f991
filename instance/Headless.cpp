/*
 * Runs a headless instance: blocks the stop signals and any command signals so they are read from
 * a signalfd instead of being delivered, points the program directory at a resolved path, and
 * parses and prints service ports. RunTicks polls that signal descriptor and an eventfd that
 * ending task workers bump. It settles ended tasks as soon as the eventfd fires and calls Tick
 * once per settings().tick_ms. It stops on SIGTERM, SIGINT, a failed poll or read, or when
 * after_tick returns false. pthread_sigmask changes the calling thread's mask, and threads created
 * after it inherit that mask.
 */
#include "instance/Headless.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "transfer/tasks/TaskEnd.h"

sigset_t BlockStopSignals(std::initializer_list<int> command_signals) {
  // With SIGPIPE ignored, a write to a peer that has closed returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  for (const int command : command_signals) sigaddset(&stop_signals, command);
  // Blocked signals stay pending, so RunTicks's signalfd can read them instead of the default
  // action ending the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  return stop_signals;
}

bool UseProgramDirectory(const char* dir) {
  // realpath returns null when the directory does not exist or cannot be resolved, and the caller
  // then gets false.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(dir, nullptr), &free);
  if (!resolved) return false;
  SetModuleDirectoryForTesting(HostToWindowsPath(resolved.get()));
  return true;
}

std::optional<uint16_t> ParseServicePort(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // Rejects empty text, trailing characters and values outside 0..65535: "80x" and "65536" give
  // nullopt, while "0" is accepted.
  if (end == text || *end != '\0' || value < 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

void PrintServicePorts(const ServicePorts& ports) {
  std::printf("port %u\n", static_cast<unsigned>(ports.tcp));
  // A UDP port of zero is left out, so only the TCP line is printed.
  if (ports.udp != 0) std::printf("udp-port %u\n", static_cast<unsigned>(ports.udp));
  std::fflush(stdout);
}

void PrintLine(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

namespace {

// The event counter that the task workers' end wakes the tick loop with; -1 when it could not be
// made. Made once and never closed, so that a worker that ends late never writes to a reused number.
int TaskEndEvent() {
  static const int event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return event;
}

void WakeTickLoop() { eventfd_write(TaskEndEvent(), 1); }

}  // namespace

void RunTicks(CInstance& instance, const sigset_t& signal_set, const std::function<bool()>& after_tick,
              const std::function<void(int)>& on_command) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(instance.settings().tick_ms);
  // If signalfd fails it returns -1, and poll ignores a pollfd with a negative descriptor, so only
  // the timer and the task events drive the loop.
  const int signals = signalfd(-1, &signal_set, SFD_CLOEXEC);
  const int ended = TaskEndEvent();
  if (ended >= 0) {
    SetTaskWorkerEndListener(&WakeTickLoop);
    // Workers may have ended before the listener was set (tasks start when they are added): the loop
    // settles once at once.
    WakeTickLoop();
  }
  Clock::time_point next_tick = Clock::now() + period;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now());
    pollfd waits[2] = {{signals, POLLIN, 0}, {ended, POLLIN, 0}};
    // The remaining time is clamped at zero, so a tick that is already late polls without waiting.
    const int ready = poll(waits, 2, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno != EINTR) break;
    if (signals >= 0 && (waits[0].revents & POLLIN) != 0) {
      signalfd_siginfo received{};
      if (read(signals, &received, sizeof received) != static_cast<ssize_t>(sizeof received)) break;
      const int signo = static_cast<int>(received.ssi_signo);
      // Any signal other than SIGTERM or SIGINT also ends the loop when no on_command is given.
      if (signo == SIGTERM || signo == SIGINT || !on_command) break;
      on_command(signo);
      if (after_tick && !after_tick()) break;
    }
    if (ended >= 0 && (waits[1].revents & POLLIN) != 0) {
      eventfd_t count = 0;
      // Reading resets the counter, so the event stops being ready; several ends that arrive
      // between polls are settled once.
      eventfd_read(ended, &count);
      instance.SettleEndedTasks(TaskListState{});
      if (after_tick && !after_tick()) break;
    }
    if (Clock::now() >= next_tick) {
      instance.Tick(TaskListState{});
      if (after_tick && !after_tick()) break;
      next_tick += period;
      // After falling more than a period behind, the loop starts a fresh period instead of running
      // the missed ticks back to back.
      if (next_tick < Clock::now()) next_tick = Clock::now() + period;
    }
  }
  // The listener is cleared before returning; the eventfd stays open, so a late worker still
  // writes to a valid descriptor.
  SetTaskWorkerEndListener(nullptr);
  if (signals >= 0) close(signals);
}
