/*
 * Checks that including the threading header makes Loki's defaults use the class-level std::mutex
 * policy, that a SingletonHolder builds its object once when many threads ask at the same moment,
 * and that Functors built and bound on several threads at once all run.
 */
#include "platform/sync/LokiThreading.h"

#include <atomic>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Counted {
  Counted() { ++constructed; }
  static inline std::atomic<int> constructed{0};
};

using CountedSingleton = Loki::SingletonHolder<Counted>;

TEST(LokiThreadingTest, DefaultsUseOurLockingPolicy) {
  static_assert(std::is_same_v<Loki::Functor<void>, Loki::Functor<void, Loki::NullType, ZelvanoClassLevelLockable>>);
  static_assert(
      std::is_same_v<CountedSingleton, Loki::SingletonHolder<Counted, Loki::CreateUsingNew, Loki::DefaultLifetime,
                                                             ZelvanoClassLevelLockable>>);
}

TEST(LokiThreadingTest, SingletonIsCreatedOnceUnderConcurrentFirstUse) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<Counted*> seen(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = &CountedSingleton::Instance();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(Counted::constructed, 1);
  for (Counted* p : seen) EXPECT_EQ(p, seen[0]);
}

void Add(std::atomic<int>* sum, int value) { *sum += value; }

TEST(LokiThreadingTest, FunctorsBoundOnManyThreadsAtOnceAllRun) {
  std::atomic<int> sum{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&sum] {
      for (int i = 0; i < 2000; ++i) {
        // Each construction and BindFirst goes through the allocator behind Functor, so concurrent
        // threads exercise its locking; 8 threads times 2000 calls must sum to 16000.
        Loki::Functor<void, LOKI_TYPELIST_2(std::atomic<int>*, int)> add(&Add);
        Loki::Functor<void> bound = Loki::BindFirst(Loki::BindFirst(add, &sum), 1);
        bound();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(sum, 8 * 2000);
}

}  // namespace
