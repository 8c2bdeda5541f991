#pragma once

#include <ace/Init_ACE.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "common/text/TextHelpers.h"
#include "platform/fs/WindowsPath.h"
#include "tests/support/HeldPort.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "transfer/tasks/TaskTick.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace zelvano::testing {

// A task clock that moves only when a test moves it.
inline std::atomic<uint32_t> g_fake_tick{100000};
inline uint32_t FakeTick() { return g_fake_tick.load(); }

// Options for quick transfers against a peer on 127.0.0.1, a fake task clock and a fresh directory.
class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ACE::init();
    SetTaskTickSource(&FakeTick);
    CAppConfigDocument::Instance().BuildDefaults();
    SetThreadCount(3);
    SetMaxRetry(3);
    SetRetry(0);
    // Seconds a worker waits to connect and for data: slow builds wait longer.
    SetLink(ScaledSeconds(2));
    SetData(ScaledSeconds(2));
    SetMaxMission(10);
    SetThreadPriority(0);
  }
  void TearDown() override {
    SetTaskTickSource(nullptr);
    ACE::fini();
  }

  static void Advance(uint32_t ms) { g_fake_tick += ms; }
  static int ScaledSeconds(int seconds) {
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(Scaled(std::chrono::seconds(seconds))).count());
  }
  CString WinPath(const std::string& relative) const { return HostToWindowsPath(dir_.Join(relative)); }

  // What the tasks of `manager` did so far: changes whenever a task moved bytes, changed state or
  // retried, and when tasks came or went.
  template <typename Manager>
  static uint64_t Progress(const Manager& manager) {
    uint64_t progress = static_cast<uint64_t>(manager.GetTaskCount());
    for (int i = 0; i < manager.GetTaskCount(); ++i) {
      auto* task = manager.GetTask(i);
      progress = progress * 1000003 + task->GetBytesDone() + (uint64_t{static_cast<uint32_t>(task->GetState())} << 40) +
                 (uint64_t{task->GetRetriesDone()} << 48);
    }
    return progress;
  }

  // Ticks `manager` into `list` every 2 ms until `done` holds (a minute at most: transfers of megabytes
  // on a busy machine). The fake clock moves on by `step` only after a poll in which no task made
  // progress, so that a slow machine looks slow to the tasks, not stalled.
  template <typename Manager, typename List>
  static bool TickUntil(Manager& manager, List* list, const std::function<bool()>& done, uint32_t step = 1200) {
    uint64_t seen = Progress(manager);
    return WaitUntil(
        [&] {
          const uint64_t now = Progress(manager);
          if (now == seen) Advance(step);
          seen = now;
          manager.OnTimer(list);
          return done();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(2));
  }

  TempDir dir_;
};

}  // namespace zelvano::testing
