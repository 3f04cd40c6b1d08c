// The library's lock under contention: every increment made under it is kept (no two holders at
// once), and no waiter is left asleep (the test would hang). Built for Windows too, where the
// lock is the library's own word with a waiting path, and run under Wine.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

TEST(LockConcurrency, EveryHolderIsAloneAndEveryWaiterGetsItsTurn) {
  plat::Lock lock;
  long counter = 0;  // deliberately not atomic: only the lock keeps the increments apart
  const int kThreads = 8, kRounds = 40000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if ((i & 63) == 0 && lock.try_lock()) {
          ++counter;
          lock.unlock();
          continue;
        }
        std::lock_guard<plat::Lock> g(lock);
        ++counter;
        // Now and then a holder stays a while, so that others queue up and wait for it.
        if ((i + t) % 5000 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}
