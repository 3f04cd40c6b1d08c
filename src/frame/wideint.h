// Unsigned 128-bit integers from two 64-bit halves, for the number conversions. Written with
// 32-bit pieces only, so the same code runs on the 32-bit Windows build and natively, and no
// result depends on the floating-point unit.
#pragma once

#include <cstdint>

namespace orv {
namespace wide {

struct U128 {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
};

#if defined(__SIZEOF_INT128__)
// Where the compiler has 128-bit integers (64-bit targets) the operations below use them, which
// gives shorter code without branches; the 32-bit Windows build takes the portable forms, which
// the unit tests check against these.
#define ORV_HAVE_INT128 1
using Native128 = unsigned __int128;
constexpr Native128 ToNative(U128 a) { return (static_cast<Native128>(a.hi) << 64) | a.lo; }
constexpr U128 FromNative(Native128 v) { return U128{static_cast<std::uint64_t>(v >> 64), static_cast<std::uint64_t>(v)}; }
#endif

constexpr bool operator==(U128 a, U128 b) { return a.hi == b.hi && a.lo == b.lo; }
constexpr bool operator<(U128 a, U128 b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }
constexpr bool operator>(U128 a, U128 b) { return b < a; }

// The full product of two 64-bit numbers, from four 32-bit products.
constexpr U128 Mul64Portable(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
  const std::uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  // The middle column cannot overflow: each term is below 2^32.
  const std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  U128 r;
  r.lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
  r.hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  return r;
}

// The full product; one instruction where the compiler has 128-bit integers (64-bit targets), the
// same result from Mul64Portable elsewhere (the 32-bit Windows build).
constexpr U128 Mul64(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  U128 r;
  r.hi = static_cast<std::uint64_t>(p >> 64);
  r.lo = static_cast<std::uint64_t>(p);
  return r;
#else
  return Mul64Portable(a, b);
#endif
}

constexpr U128 Add(U128 a, U128 b) {
  U128 r;
  r.lo = a.lo + b.lo;
  r.hi = a.hi + b.hi + (r.lo < a.lo ? 1 : 0);
  return r;
}

constexpr U128 Sub(U128 a, U128 b) {
  U128 r;
  r.lo = a.lo - b.lo;
  r.hi = a.hi - b.hi - (a.lo < b.lo ? 1 : 0);
  return r;
}

// Shifts by 0 to 127 bits.
constexpr U128 ShlPortable(U128 a, int n) {
  if (n == 0) return a;
  U128 r;
  if (n >= 64) {
    r.hi = a.lo << (n - 64);
    r.lo = 0;
  } else {
    r.hi = (a.hi << n) | (a.lo >> (64 - n));
    r.lo = a.lo << n;
  }
  return r;
}

constexpr U128 ShrPortable(U128 a, int n) {
  if (n == 0) return a;
  U128 r;
  if (n >= 64) {
    r.lo = a.hi >> (n - 64);
    r.hi = 0;
  } else {
    r.lo = (a.lo >> n) | (a.hi << (64 - n));
    r.hi = a.hi >> n;
  }
  return r;
}

// The low n bits (0 to 128).
constexpr U128 LowBitsPortable(U128 a, int n) {
  if (n >= 128) return a;
  if (n >= 64) {
    a.hi &= n == 64 ? 0 : (~std::uint64_t{0} >> (128 - n));
    return a;
  }
  a.hi = 0;
  a.lo &= n == 0 ? 0 : (~std::uint64_t{0} >> (64 - n));
  return a;
}

constexpr U128 Shl(U128 a, int n) {
#if defined(ORV_HAVE_INT128)
  return FromNative(ToNative(a) << n);
#else
  return ShlPortable(a, n);
#endif
}

constexpr U128 Shr(U128 a, int n) {
#if defined(ORV_HAVE_INT128)
  return FromNative(ToNative(a) >> n);
#else
  return ShrPortable(a, n);
#endif
}

constexpr U128 LowBits(U128 a, int n) {
#if defined(ORV_HAVE_INT128)
  return n >= 128 ? a : FromNative(ToNative(a) & ((Native128{1} << n) - 1));
#else
  return LowBitsPortable(a, n);
#endif
}

// Leading zero bits of a nonzero 64-bit number.
constexpr int LeadingZeros(std::uint64_t v) { return __builtin_clzll(v); }

// Number of significant bits (0 for zero).
constexpr int BitLength(U128 a) {
  if (a.hi != 0) return 128 - LeadingZeros(a.hi);
  if (a.lo != 0) return 64 - LeadingZeros(a.lo);
  return 0;
}

// The reciprocal of a normalised divisor d (top bit set) for DivRem: floor((2^128 - 1) / d) - 2^64.
// Bit by bit, so that it can fill constant tables at compile time.
constexpr std::uint64_t Reciprocal(std::uint64_t d) {
  // Long division of 2^128 - 1 by d: the remainder stays below d, the quotient has 65 bits.
  std::uint64_t rem = 0;
  std::uint64_t q = 0;  // the quotient's low 64 bits; its bit 64 is always 1 for a normalised d
  for (int i = 127; i >= 0; --i) {
    const bool top = (rem >> 63) != 0;
    rem = (rem << 1) | 1u;  // every bit of 2^128 - 1 is 1
    if (top || rem >= d) {
      rem -= d;
      if (i < 64) q |= std::uint64_t{1} << i;
    }
  }
  return q;
}

// Quotient and remainder of (u1, u0) / d for a normalised d and u1 < d, with d's reciprocal v
// (Moller and Granlund, "Improved division by invariant integers", algorithm 4).
constexpr std::uint64_t DivRem(std::uint64_t u1, std::uint64_t u0, std::uint64_t d, std::uint64_t v,
                               std::uint64_t& rem) {
  U128 q = Add(Mul64(v, u1), U128{u1, u0});
  std::uint64_t q1 = q.hi + 1;
  std::uint64_t r = u0 - q1 * d;
  if (r > q.lo) {
    --q1;
    r += d;
  }
  if (r >= d) {
    ++q1;
    r -= d;
  }
  rem = r;
  return q1;
}

}  // namespace wide
}  // namespace orv
