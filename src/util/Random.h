// The bounded random integer: a sign and a magnitude drawn from a linear congruential generator,
// repeated until the signed value is not below the lower bound.
#pragma once

#include <cstdint>

namespace orv {

class TRandom {
 public:
  explicit TRandom(std::uint32_t seed) : seed_(seed) {}
  // seed = seed * 134775813 + 1 (mod 2^32); the high 32 bits of seed * n, so 0 to n - 1.
  std::uint32_t Draw(std::uint32_t n);
  std::uint32_t Seed() const { return seed_; }

 private:
  std::uint32_t seed_;
};

// The low 32 bits of the performance counter, or the tick count when there is no counter.
std::uint32_t ClockSeed();

// The calling thread's generator, seeded from the clock at its first use and carried from draw to
// draw: seeding afresh before each draw would make draws a few clock ticks apart nearly equal.
TRandom& ThreadRandom();

// A 32-bit bound from a rounded parameter: values beyond the 32-bit range stand for its ends.
std::int32_t RandomBound(std::int64_t rounded);

// A value from max(lo, -hi) to hi with the weights 11 for 0, 5 for each positive and 6 for each
// negative value; false when hi is negative or lo above hi.
bool RandomInteger(std::int32_t lo, std::int32_t hi, TRandom& gen, std::int32_t& out);

}  // namespace orv
