// The work pool: work given by a pool's own work runs next on that thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "transfer/serving/WorkPool.h"

namespace {

using namespace std::chrono_literals;

TEST(WorkPoolTest, WorkGivenByPoolWorkRunsOnThatThreadOnceTheGiverReturned) {
  // Never destroyed, as a pool must outlive its threads.
  CWorkPool& pool = *new CWorkPool(4);
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id giver;
  std::thread::id taker;
  bool giver_returned = false;
  bool taker_saw_return = false;
  bool done = false;
  ASSERT_TRUE(pool.Run([&] {
    pool.RunNext([&] {
      std::lock_guard<std::mutex> lock(mutex);
      taker = std::this_thread::get_id();
      taker_saw_return = giver_returned;
      done = true;
      changed.notify_all();
    });
    std::lock_guard<std::mutex> lock(mutex);
    giver = std::this_thread::get_id();
    giver_returned = true;
  }));
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return done; }));
  EXPECT_EQ(taker, giver);
  EXPECT_TRUE(taker_saw_return);
  EXPECT_EQ(pool.GetThreadCount(), 1);
}

}  // namespace
