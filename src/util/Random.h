// The bounded random integer: a sign and a magnitude drawn from a linear congruential generator,
// repeated until the signed value is not below the lower bound.
#pragma once

#include <atomic>
#include <cstdint>

namespace orv {

class TRandom {
 public:
  explicit constexpr TRandom(std::uint32_t seed) : seed_(seed) {}
  TRandom(const TRandom&) = delete;
  TRandom& operator=(const TRandom&) = delete;
  // seed = seed * 134775813 + 1 (mod 2^32); the high 32 bits of seed * n, so 0 to n - 1. Each
  // step is one atomic change of the seed, so draws on several threads never take the same state.
  std::uint32_t Draw(std::uint32_t n);
  std::uint32_t Seed() const { return seed_.load(std::memory_order_relaxed); }
  void Reseed(std::uint32_t seed) { seed_.store(seed, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> seed_;
};

// The low 32 bits of the performance counter, or the tick count when there is no counter.
std::uint32_t ClockSeed();

// The library's one generator, shared by all the host's threads: seeded from the clock by the
// attach step (SeedRandom) and carried on from draw to draw. Seeding afresh before each draw would
// make draws a few clock ticks apart nearly equal. It holds no per-thread state, so nothing of it
// outlives an unload.
TRandom& LibraryRandom();
void SeedRandom();

// A value from max(lo, -hi) to hi with the weights 11 for 0, 5 for each positive and 6 for each
// negative value; false when hi is negative or lo above hi.
bool RandomInteger(std::int32_t lo, std::int32_t hi, TRandom& gen, std::int32_t& out);

}  // namespace orv
