/*
 * Checks the lock and event classes across threads: nested Lock calls by the owning thread succeed
 * and must be matched by as many Unlock calls before another thread gets in, only the owner can
 * release a CMutexHandle, and timed waits return false after at least their timeout. Events are
 * checked in auto-reset form, where each successful wait consumes the signal, and manual-reset
 * form, where the signal stays until ResetEvent. CSingleLock is checked to release what it took
 * when it goes out of scope.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sync/CriticalSection.h"
#include "platform/sync/Event.h"
#include "platform/sync/MutexHandle.h"
#include "platform/sync/SingleLock.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Lock returning 1 on the second call from the same thread shows the section is re-entrant, so the
// owner holds it twice and needs two Unlock calls.
TEST(CriticalSectionTest, OwnerTakesItAgainAndOthersWaitUntilFullyReleased) {
  CCriticalSection section;
  EXPECT_EQ(section.Lock(), 1);
  EXPECT_EQ(section.Lock(), 1);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    section.Lock();
    entered = true;
    section.Unlock();
  });
  section.Unlock();
  // The 20 ms pause gives the other thread time to enter if a single Unlock had wrongly freed the
  // section, so this check rests on timing.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(entered) << "one Unlock of two released the lock";
  section.Unlock();
  other.join();
  EXPECT_TRUE(entered);
}

// The owner takes the mutex twice, once with a zero timeout; the other thread must fail to release
// it and must fail a 30 ms wait only after the full 30 ms.
TEST(MutexHandleTest, ReentrantForOwnerTimedForOthersAndOnlyOwnerReleases) {
  CMutexHandle mutex;
  ASSERT_TRUE(mutex.Lock());
  ASSERT_TRUE(mutex.Lock(0));
  std::thread other([&] {
    EXPECT_FALSE(mutex.Unlock()) << "a thread that does not own it released it";
    const auto start = steady_clock::now();
    EXPECT_FALSE(mutex.Lock(30));
    EXPECT_GE(steady_clock::now() - start, milliseconds(30));
    EXPECT_FALSE(mutex.Lock(0));
  });
  other.join();
  // After one of two releases the owner still holds it once, so still_held must fail; a third
  // Unlock fails because nothing is held any more.
  EXPECT_TRUE(mutex.Unlock());
  std::thread still_held([&] { EXPECT_FALSE(mutex.Lock(0)); });
  still_held.join();
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_FALSE(mutex.Unlock());
  std::thread now_free([&] {
    EXPECT_TRUE(mutex.Lock(0));
    EXPECT_TRUE(mutex.Unlock());
  });
  now_free.join();
}

TEST(MutexHandleTest, WaiterGetsItWhenReleased) {
  CMutexHandle mutex;
  ASSERT_TRUE(mutex.Lock());
  CEvent waiting(true);
  std::atomic<bool> got{false};
  std::thread other([&] {
    waiting.SetEvent();
    got = mutex.Lock();
    mutex.Unlock();
  });
  // Waiting on this event makes the main thread release the mutex only after the other thread is
  // about to ask for it, so its untimed Lock must return true.
  waiting.Lock();
  mutex.Unlock();
  other.join();
  EXPECT_TRUE(got);
}

TEST(EventTest, AutoResetReleasesOneWaitPerSignal) {
  CEvent event;
  EXPECT_FALSE(event.Lock(0));
  event.SetEvent();
  // Two signals before any wait collapse into one, so only the first zero-timeout wait succeeds.
  event.SetEvent();
  EXPECT_TRUE(event.Lock(0));
  EXPECT_FALSE(event.Lock(0)) << "the wait did not consume the signal";
  // Constructed already signalled, so the first zero-timeout wait succeeds and consumes the
  // signal.
  CEvent initially(false, true);
  EXPECT_TRUE(initially.Lock(0));
  EXPECT_FALSE(initially.Lock(0));
}

TEST(EventTest, ManualResetStaysSetUntilReset) {
  CEvent event(true, false);
  event.SetEvent();
  EXPECT_TRUE(event.Lock(0));
  // The earlier successful wait did not clear a manual-reset event, so an infinite wait returns at
  // once.
  EXPECT_TRUE(event.Lock(INFINITE));
  event.ResetEvent();
  const auto start = steady_clock::now();
  EXPECT_FALSE(event.Lock(25));
  EXPECT_GE(steady_clock::now() - start, milliseconds(25));
}

TEST(EventTest, SetFromAnotherThreadWakesAnInfiniteWait) {
  CEvent event;
  std::thread setter([&] {
    // The delay makes it likely that the main thread is already blocked in its infinite wait when
    // the signal arrives.
    std::this_thread::sleep_for(milliseconds(10));
    event.SetEvent();
  });
  EXPECT_TRUE(event.Lock(INFINITE));
  setter.join();
}

TEST(SingleLockTest, GivesBackWhatItTookAtScopeEnd) {
  CMutexHandle mutex;
  {
    // Passing true takes the mutex in the constructor; the closing brace must release it so that
    // `after` can take it.
    CSingleLock lock(&mutex, true);
    EXPECT_TRUE(lock.IsLocked());
    std::thread other([&] { EXPECT_FALSE(mutex.Lock(0)); });
    other.join();
  }
  std::thread after([&] {
    EXPECT_TRUE(mutex.Lock(0));
    mutex.Unlock();
  });
  after.join();

  CCriticalSection section;
  {
    CSingleLock lock(&section);
    // Without true the lock is not taken at construction; Lock takes it and Unlock gives it back
    // before scope end.
    EXPECT_TRUE(lock.Lock());
    lock.Unlock();
    EXPECT_FALSE(lock.IsLocked());
  }
  std::thread section_free([&] {
    section.Lock();
    section.Unlock();
  });
  section_free.join();

  CEvent event;
  CSingleLock wait(&event);
  EXPECT_FALSE(wait.Lock(0));
  event.SetEvent();
  // This wait consumes the auto-reset signal; Unlock does not raise it again, so the later
  // zero-timeout wait fails.
  EXPECT_TRUE(wait.Lock(INFINITE));
  wait.Unlock();
  EXPECT_FALSE(event.Lock(0));
}

}  // namespace
