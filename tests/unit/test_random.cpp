// OrvRDM: the generator's arithmetic, the bounds, the weights of its values over large samples,
// and the library's one generator, seeded once from the clock and shared by every thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

#include "frame/exports.h"
#include "native_fixture.h"
#include "util/Random.h"

namespace {

using orv::TRandom;

float Rdm(float lo, float hi) {
  float p1 = lo, p2 = hi, result = 7777.0f;
  TBar bar{};
  TFormulaArgs a{};
  a.BarCount = 1;
  a.Bars = &bar;
  a.ParamStart = -1;
  a.Param1 = &p1;
  a.Param2 = &p2;
  a.Results = &result;
  OrvRDM(&a);
  return result;
}

// Runs fn on a thread of its own.
void OnFreshThread(const std::function<void()>& fn) { std::thread(fn).join(); }

// A 10 MHz counter read a few ticks apart, starting from a fixed value: the draws are fixed.
void FastCounter(std::int64_t start, std::shared_ptr<std::atomic<int>> reads = nullptr) {
  auto now = std::make_shared<std::atomic<std::int64_t>>(start);
  plat::native::SetPerformanceCounter([now, reads](std::int64_t& v) {
    v = now->fetch_add(3);
    if (reads) ++*reads;
    return true;
  });
}

// Whether the counts of a sample match the weights: no value outside lo..hi, and every value
// within seven standard deviations of its expected count. A sound generator misses this with a
// probability below 1e-10 per sample.
bool WeightsHold(const std::map<int, long>& counts, long total, int lo, int hi, const std::function<double(int)>& p) {
  for (auto& [v, n] : counts)
    if (v < lo || v > hi) return false;
  for (int v = lo; v <= hi; ++v) {
    auto it = counts.find(v);
    const double n = it == counts.end() ? 0 : static_cast<double>(it->second);
    const double mean = total * p(v), sd = std::sqrt(total * p(v) * (1 - p(v)));
    if (std::fabs(n - mean) > 7 * sd) return false;
  }
  return true;
}

class Random : public NativeTest {};

TEST_F(Random, GeneratorStepAndHighWordOfTheProduct) {
  TRandom a(0);
  EXPECT_EQ(a.Draw(1000), 0u);  // seed 1
  EXPECT_EQ(a.Draw(1000), 31u);  // seed 134775814
  EXPECT_EQ(a.Seed(), 134775814u);
  EXPECT_EQ(a.Draw(1000), 861u);  // seed 3698175007
  TRandom b(134775814u);
  EXPECT_EQ(b.Draw(0x80000000u), 1849087503u);
  TRandom c(0xFFFFFFFFu);
  EXPECT_EQ(c.Draw(0xFFFFFFFFu), static_cast<std::uint32_t>((std::uint64_t{0xFFFFFFFFu * 134775813u + 1u} * 0xFFFFFFFFu) >> 32));
  EXPECT_EQ(c.Draw(1), 0u);
}

TEST_F(Random, FixedCasesAndBounds) {
  TRandom gen(12345);
  std::int32_t v = -1;
  struct { std::int32_t lo, hi, min, max; } ranges[] = {
      {3, 3, 3, 3},        {0, 0, 0, 0},     {-5, 0, 0, 0},
      {-100, 5, -5, 5},    {2, 4, 2, 4},     {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
      {INT32_MIN, INT32_MAX, -INT32_MAX, INT32_MAX}, {1, INT32_MAX, 1, INT32_MAX},
  };
  for (auto& r : ranges) {
    std::map<std::int32_t, int> seen;
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(orv::RandomInteger(r.lo, r.hi, gen, v));
      ASSERT_GE(v, r.min);
      ASSERT_LE(v, r.max);
      ++seen[v];
    }
    if (r.max - static_cast<std::int64_t>(r.min) <= 10) {
      EXPECT_EQ(seen.size(), static_cast<std::size_t>(r.max - r.min + 1)) << r.lo << ".." << r.hi;
    }
  }
  EXPECT_FALSE(orv::RandomInteger(5, 3, gen, v));
  EXPECT_FALSE(orv::RandomInteger(0, -1, gen, v));
}

TEST_F(Random, ExportRoundsTakesTheLow32BitsAndRefuses) {
  for (int i = 0; i < 200; ++i) {
    float v = Rdm(2.5f, 3.5f);  // 2..4
    EXPECT_TRUE(v == 2 || v == 3 || v == 4) << v;
  }
  EXPECT_EQ(Rdm(5, 3), 0.0f);
  EXPECT_EQ(Rdm(0, -1), 0.0f);
  EXPECT_EQ(Rdm(4294967808.0f, 4294967808.0f), 512.0f);  // the low 32 bits of 2^32 + 512
  EXPECT_EQ(Rdm(0, 2147483648.0f), 0.0f);  // 2^31 is -2^31 as a 32-bit integer: below 0
  EXPECT_EQ(Rdm(std::nanf(""), 5), 0.0f);        // no integer: the exception path
  EXPECT_EQ(Rdm(1, INFINITY), 0.0f);
  EXPECT_EQ(Rdm(1e30f, 1e30f), 0.0f);
}

TEST_F(Random, WeightsOfTheTableOverLargeSamples) {
  const long n = 122000;
  auto zeroToTen = [](int v) { return v == 0 ? 11.0 / 61 : 5.0 / 61; };
  auto minusTenToTen = [](int v) { return v == 0 ? 11.0 / 121 : v < 0 ? 6.0 / 121 : 5.0 / 121; };
  std::map<int, long> a, b, narrow;
  FastCounter(0x12345678);
  orv::SeedRandom();
  OnFreshThread([&] {
    for (long i = 0; i < n; ++i) ++a[static_cast<int>(Rdm(0, 10))];
    for (long i = 0; i < n; ++i) ++b[static_cast<int>(Rdm(-10, 10))];
    for (long i = 0; i < n; ++i) ++narrow[static_cast<int>(Rdm(1000, 1009))];
  });
  EXPECT_TRUE(WeightsHold(a, n, 0, 10, zeroToTen));
  EXPECT_TRUE(WeightsHold(b, n, -10, 10, minusTenToTen));
  EXPECT_TRUE(WeightsHold(narrow, n, 1000, 1009, [](int) { return 0.1; }));

  // The same check rejects the rule of seeding afresh from the clock before every draw.
  FastCounter(0x12345678);
  std::map<int, long> reseeded;
  for (long i = 0; i < n; ++i) {
    for (;;) {
      TRandom sign(orv::ClockSeed());
      const bool negative = sign.Draw(11) < 6;
      TRandom magnitude(orv::ClockSeed());
      const int m = static_cast<int>(magnitude.Draw(11));
      if (!negative || m == 0) {
        ++reseeded[m];
        break;
      }
    }
  }
  EXPECT_FALSE(WeightsHold(reseeded, n, 0, 10, zeroToTen));
}

TEST_F(Random, SeededOnceFromTheClockByTheAttachStep) {
  auto reads = std::make_shared<std::atomic<int>>(0);
  FastCounter(0x7700000000 + 0x1234, reads);
  orv::SeedRandom();
  EXPECT_EQ(orv::LibraryRandom().Seed(), 0x1234u);  // the counter's low 32 bits
  // Draws on any thread carry the one generator on and never read the clock.
  for (int i = 0; i < 50; ++i) Rdm(-10, 10);
  OnFreshThread([] {
    for (int i = 0; i < 50; ++i) Rdm(-10, 10);
  });
  EXPECT_EQ(reads->load(), 1);
  EXPECT_NE(orv::LibraryRandom().Seed(), 0x1234u);

  plat::native::SetPerformanceCounter([](std::int64_t&) { return false; });
  plat::native::SetTickCount([] { return 4242u; });
  orv::SeedRandom();
  EXPECT_EQ(orv::LibraryRandom().Seed(), 4242u);
}

// Every draw is one atomic step of the shared seed: however the threads interleave, after N draws
// the seed is the generator's N-th state, so no two draws took the same state.
TEST_F(Random, ConcurrencyOfOneGeneratorOnSeveralThreads) {
  TRandom shared(7);
  constexpr int kThreads = 4, kDraws = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&shared] {
      for (int i = 0; i < kDraws; ++i) shared.Draw(1000);
    });
  for (auto& th : threads) th.join();
  TRandom alone(7);
  for (int i = 0; i < kThreads * kDraws; ++i) alone.Draw(1000);
  EXPECT_EQ(shared.Seed(), alone.Seed());
}

TEST_F(Random, ConcurrencyOfDrawsOnSeveralThreads) {
  std::atomic<int> outside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&outside] {
      for (int i = 0; i < 5000; ++i) {
        float v = Rdm(-3, 7);
        if (v < -3 || v > 7 || v != std::floor(v)) ++outside;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(outside.load(), 0);
}

}  // namespace
