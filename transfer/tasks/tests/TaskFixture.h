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
    SetLink(2);
    SetData(2);
    SetMaxMission(10);
    SetThreadPriority(0);
  }
  void TearDown() override {
    SetTaskTickSource(nullptr);
    ACE::fini();
  }

  static void Advance(uint32_t ms) { g_fake_tick += ms; }
  CString WinPath(const std::string& relative) const { return HostToWindowsPath(dir_.Join(relative)); }

  static bool WaitFor(const std::function<bool()>& done) {
    return WaitUntil(done, std::chrono::seconds(20), std::chrono::milliseconds(2));
  }

  TempDir dir_;
};

}  // namespace zelvano::testing
