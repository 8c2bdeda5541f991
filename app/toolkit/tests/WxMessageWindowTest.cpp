/*
 * Tests that WxMessageWindow hands messages posted from other threads to its handler on the UI
 * thread, in posting order, only while events are pumped, and drops those still queued when it is
 * destroyed.
 */
#include "app/toolkit/WxMessageWindow.h"

#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <wx/thread.h>

#include "app/toolkit/tests/support/PumpEvents.h"

namespace {

TEST(WxMessageWindowTest, MessagesPostedFromWorkersArriveInOrderOnTheUiThread) {
  std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> received;
  bool allOnUiThread = true;
  WxMessageWindow window([&](uint32_t message, uintptr_t wparam, intptr_t lparam) {
    allOnUiThread = allOnUiThread && wxIsMainThread();
    received.emplace_back(message, wparam, lparam);
  });
  std::thread worker([&] {
    for (uintptr_t percent = 0; percent < 5; ++percent) {
      EXPECT_TRUE(PostMessageA(&window, WM_USER + 100, percent, -1));
    }
  });
  worker.join();
  // Nothing arrives before pumping, although the worker already finished posting.
  EXPECT_TRUE(received.empty());
  ASSERT_TRUE(zelvano::testing::PumpEventsUntil([&] { return received.size() == 5; }));
  for (uintptr_t i = 0; i < 5; ++i) {
    EXPECT_EQ(received[i], std::make_tuple(WM_USER + 100, i, intptr_t{-1}));
  }
  EXPECT_TRUE(allOnUiThread);
}

TEST(WxMessageWindowTest, MessagesStillQueuedWhenTheWindowGoesAreDropped) {
  int calls = 0;
  {
    WxMessageWindow window([&](uint32_t, uintptr_t, intptr_t) { ++calls; });
    window.Post(WM_USER, 0, 0);
  }
  // done never returns true, so this pumps for the whole scaled 100 ms, giving any leftover
  // message time to reach the handler.
  zelvano::testing::PumpEventsUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(calls, 0);
}

}  // namespace
