// The three stores called from several threads while savers run: no lost update, in the files
// written in the background and in those written at detach.
#include <gtest/gtest.h>

#include <thread>

#include "memory_fixture.h"

namespace {

using namespace orv;

class StoreConcurrency : public MemoryTest {};

TEST_F(StoreConcurrency, ManyCallersWhileSaversRun) {
  LoadMemoryStores();
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([t] {
      const std::string code = std::to_string(600000 + t);
      for (int i = 0; i < kRounds; ++i) {
        const float list = static_cast<float>(i % 7 + 1);
        MemoryTest::Call(OrvMEMBLK, {1, list}, code);
        if (i % 3 == 0) MemoryTest::Call(OrvMEMBLK, {0, list}, code);
        MemoryTest::Call(OrvMEMBLK, {3, list}, code);
        MemoryTest::Call(OrvMEMDATA1, {1, static_cast<float>(t * 100 + i % 100), static_cast<float>(i)});
        MemoryTest::Call(OrvMEMDATA1, {0, static_cast<float>(t * 100)});
        MemoryTest::Call(OrvMEMDATA2, {1, static_cast<float>(i % 5), static_cast<float>(i)}, code);
        MemoryTest::Call(OrvMEMDATA2, {2, static_cast<float>(i % 5)}, code);
        if (i % 50 == 49) MemoryTest::Call(OrvMEMDATA2, {4, 3}, code);
      }
    });
  }
  for (auto& c : callers) c.join();
  plat::native::WaitForThreads();
  EXPECT_GE(plat::native::ThreadsStarted(), 3);  // one saver per store at a time, looping while changes come

  // Once the savers are done, one call of each export starts the catch-up save if one is due;
  // after it every file holds its store.
  Call(OrvMEMBLK, {4, 0});
  Call(OrvMEMDATA1, {0, 0});
  Call(OrvMEMDATA2, {0, 0});
  plat::native::WaitForThreads();
  std::vector<std::string> held[3];
  for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind) {
    held[kind - 1] = StoreLines(kind);
    EXPECT_EQ(GetFile(Path(kind)), JoinLines(held[kind - 1])) << kind;
    EXPECT_EQ(Pending(kind), 0) << kind;
  }
  // Every thread's last values are there.
  for (int t = 0; t < kThreads; ++t) {
    const std::string code = std::to_string(600000 + t);
    EXPECT_EQ(Call(OrvMEMDATA1, {0, static_cast<float>(t * 100 + (kRounds - 1) % 100)}), kRounds - 1.0f);
    EXPECT_EQ(Call(OrvMEMDATA2, {2, static_cast<float>((kRounds - 1) % 5)}, code), kRounds - 1.0f);
  }
  plat::native::WaitForThreads();
  ReleaseMemoryStores();
  for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind)
    EXPECT_EQ(GetFile(Path(kind)), JoinLines(held[kind - 1])) << kind;
}

// Detach while callers and savers are still busy: what the stores held at the end is what the
// files hold.
TEST_F(StoreConcurrency, DetachWhileSaversRun) {
  LoadMemoryStores();
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        MemoryTest::Call(OrvMEMDATA2, {1, static_cast<float>(t), static_cast<float>(i)});
    });
  }
  for (auto& c : callers) c.join();
  const std::vector<std::string> held = StoreLines(kMemData2);
  ReleaseMemoryStores();  // savers may still be writing
  plat::native::WaitForThreads();
  EXPECT_EQ(GetFile(Path(kMemData2)), JoinLines(held));
  EXPECT_EQ(held.size(), 3u);
}

}  // namespace
