#include "util/Random.h"

#include "platform/platform.h"

namespace orv {

namespace {

// Constant-initialised: there is nothing to set up before the attach step seeds it.
TRandom gLibraryRandom(0);

}  // namespace

std::uint32_t TRandom::Draw(std::uint32_t n) {
  std::uint32_t seed = seed_.load(std::memory_order_relaxed);
  std::uint32_t next;
  do {
    next = seed * 134775813u + 1u;
  } while (!seed_.compare_exchange_weak(seed, next, std::memory_order_relaxed));
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(next) * n) >> 32);
}

std::uint32_t ClockSeed() {
  std::int64_t counter = 0;
  if (plat::PerformanceCounter(counter)) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(counter));
  return plat::TickCount();
}

TRandom& LibraryRandom() { return gLibraryRandom; }

void SeedRandom() { gLibraryRandom.Reseed(ClockSeed()); }

bool RandomInteger(std::int32_t lo, std::int32_t hi, TRandom& gen, std::int32_t& out) {
  if (hi < 0 || lo > hi) return false;
  // hi + 1 is at most 2^31, so it fits the draw's 32-bit bound.
  const std::uint32_t span = static_cast<std::uint32_t>(hi) + 1u;
  if (lo >= 1) {
    // Only positive values remain, all of weight 5: one draw among them gives the same weights
    // as repeating until the value is high enough, without up to billions of repetitions.
    out = lo + static_cast<std::int32_t>(gen.Draw(static_cast<std::uint32_t>(hi - lo) + 1u));
    return true;
  }
  for (;;) {
    const bool negative = gen.Draw(11) < 6;
    const std::int64_t m = gen.Draw(span);
    const std::int64_t v = negative ? -m : m;
    if (v >= lo) {
      out = static_cast<std::int32_t>(v);
      return true;
    }
  }
}

}  // namespace orv
