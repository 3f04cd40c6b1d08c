// The library's lock under contention: every increment made under it is kept (no two holders at
// once), and no waiter is left asleep (the test would hang). The notice that first calls wait on
// for a store's load: a raise wakes every waiter, however long their limit. Built for Windows too,
// where both are the library's own words with a waiting path, and run under Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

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

// Waiters whose limit is ten minutes: each wakes on the raise, not at its limit (the futures'
// 60 s would run out first). A count already moved on returns at once, and a wait with nothing
// raised returns at its limit.
TEST(NoticeWaits, ARaiseWakesEveryWaiterAndAMovedCountReturnsAtOnce) {
  plat::Notice notice;
  const std::uint32_t seen = notice.Count();
  std::atomic<int> waiting{0};
  std::vector<std::future<std::uint32_t>> waiters;
  for (int t = 0; t < 4; ++t)
    waiters.push_back(std::async(std::launch::async, [&] {
      ++waiting;
      while (notice.Count() == seen) notice.WaitPast(seen, 600000);
      return notice.Count();
    }));
  while (waiting.load() < 4) std::this_thread::yield();
  notice.Raise();
  for (auto& w : waiters) {
    ASSERT_EQ(w.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a waiter slept through the raise";
    EXPECT_EQ(w.get(), seen + 1);
  }
  auto stale = std::async(std::launch::async, [&] { notice.WaitPast(seen, 600000); });
  EXPECT_EQ(stale.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a moved count made it wait";
  auto limited = std::async(std::launch::async, [&] { notice.WaitPast(notice.Count(), 10); });
  EXPECT_EQ(limited.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a wait outlived its limit";
}
