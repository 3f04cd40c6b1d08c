// Several host threads on one host file: every call that answers 1 is on disk afterwards.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "frame/exports.h"
#include "hostfiles/BlockFile.h"
#include "hostfiles/SelfData.h"
#include "hostfiles_fixture.h"

namespace {

constexpr int kThreads = 8;

// All threads leave the barrier of a round together.
class Rounds {
 public:
  void Wait() {
    std::unique_lock<std::mutex> g(mu_);
    const int round = round_;
    if (++waiting_ == kThreads) {
      waiting_ = 0;
      ++round_;
      cv_.notify_all();
    } else {
      cv_.wait(g, [&] { return round_ != round; });
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  int round_ = 0;
};

class HostFileConcurrency : public HostFilesTest {
 protected:
  // Runs body(thread, round) on kThreads threads, round after round, all threads starting each
  // round together; the answers by thread and round.
  static std::vector<std::vector<float>> Run(int rounds, const std::function<float(int, int)>& body) {
    std::vector<std::vector<float>> answers(kThreads, std::vector<float>(static_cast<std::size_t>(rounds)));
    Rounds barrier;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int r = 0; r < rounds; ++r) {
          barrier.Wait();
          answers[t][r] = body(t, r);
        }
      });
    for (std::thread& th : threads) th.join();
    return answers;
  }
};

TEST_F(HostFileConcurrency, EightThreadsAddingToOneBlockLoseNoCode) {
  MakeDirs("C:\\Host\\USERDATA\\block");
  constexpr int kRounds = 25;
  auto answers = Run(kRounds, [](int t, int r) {
    return HostCall().P(1, 1).P(2, 7).Code(std::to_string(600000 + r * kThreads + t)).Run(OrvBLK);
  });
  const std::string list = orv::ScanBlock(GetFile(orv::BlockPath("C:\\Host\\", false, 7)));
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) {
      const std::string code = "SH" + std::to_string(600000 + r * kThreads + t);
      EXPECT_EQ(answers[t][r], 1.0f) << code;
      EXPECT_NE(list.find(code), std::string::npos) << code << " answered 1 but is not in the block";
    }
  EXPECT_EQ(list.size(), 8u * kThreads * kRounds);
}

TEST_F(HostFileConcurrency, EightThreadsAppendingToOneSeriesLoseNoDay) {
  MakeDirs("C:\\Host\\USERDATA\\SelfData\\orv1");
  constexpr int kRounds = 25;
  // Thread t's call of round r stores the value r * 8 + t on the day r * 8 + t: the days of a
  // round all lie after those of the round before, so only a call that finds a later day of its
  // own round already stored may leave the file as it was.
  auto answers = Run(kRounds, [](int t, int r) {
    const int n = r * kThreads + t;
    return HostCall().P(1, 1).P(2, static_cast<float>(n)).P(3, 1).Time(1704159000 + 86400 * n).Run(OrvSAVE);
  });
  const auto records = orv::ParseRecords(GetFile("C:\\Host\\USERDATA\\SelfData\\orv1\\SH600000.dat"));
  std::set<int> stored;
  std::int64_t lastDay = -1;
  for (const orv::TSelfDataRecord& rec : records) {
    const int n = static_cast<int>(rec.Value);
    EXPECT_EQ(orv::LocalDay(rec.Time), orv::LocalDay(1704159000 + 86400 * n)) << n;
    EXPECT_GT(orv::LocalDay(rec.Time), lastDay) << "records out of day order";
    lastDay = orv::LocalDay(rec.Time);
    stored.insert(n);
  }
  for (int r = 0; r < kRounds; ++r) {
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answers[t][r], 1.0f);
    // The last day of each round has nothing later in its round: it must be on disk.
    EXPECT_TRUE(stored.count(r * kThreads + kThreads - 1)) << "round " << r << " lost its last day";
  }
}

}  // namespace
