#include "instance/Headless.h"

#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"

sigset_t BlockStopSignals() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  return stop_signals;
}

bool UseProgramDirectory(const char* dir) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(dir, nullptr), &free);
  if (!resolved) return false;
  SetModuleDirectoryForTesting(HostToWindowsPath(resolved.get()));
  return true;
}

std::optional<uint16_t> ParseServicePort(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

void PrintServicePorts(const ServicePorts& ports) {
  std::printf("port %u\n", static_cast<unsigned>(ports.tcp));
  if (ports.udp != 0) std::printf("udp-port %u\n", static_cast<unsigned>(ports.udp));
  std::fflush(stdout);
}

void PrintReady() {
  std::printf("ready\n");
  std::fflush(stdout);
}

void RunTicks(CInstance& instance, const sigset_t& stop_signals, const std::function<bool()>& after_tick) {
  const long tick_ms = instance.settings().tick_ms;
  const timespec period{tick_ms / 1000, (tick_ms % 1000) * 1000000};
  for (;;) {
    if (sigtimedwait(&stop_signals, nullptr, &period) > 0) return;
    instance.Tick(TaskListState{});
    if (after_tick && !after_tick()) return;
  }
}
