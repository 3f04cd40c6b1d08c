// The integer number conversions against the plain ones they replaced (std::to_chars digits cut
// as strings; strtold on a canonical text), value by value and text by text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "frame/convert.h"
#include "frame/error.h"
#include "frame/textparse.h"
#include "frame/wideint.h"
#include "reference/convert_reference.h"
#include "reference/textparse_reference.h"
#include "separator_scope.h"

namespace {

float FloatOf(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::uint64_t Pow10Int(int n) {
  std::uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

double DoubleOf(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Every text of one value, new against old; the first difference fails with the value's bits.
void ExpectSameTexts(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int decimals = 1; decimals <= 3; ++decimals) {
    ASSERT_EQ(orv::FixedText(v, decimals), orv::ref::FixedText(v, decimals))
        << std::hex << bits << " with " << decimals << " decimals";
  }
  ASSERT_EQ(orv::GeneralText(v), orv::ref::GeneralText(v)) << std::hex << bits;
}

// Values where a cut or a notation changes: around powers of ten and around halves of the last
// decimal of each form, a few steps of the float and of the double on either side.
std::vector<double> Boundaries() {
  std::vector<double> out;
  for (int e = -12; e <= 20; ++e) {
    const double p = std::pow(10.0, e);
    for (double base : {p, 5 * p, 0.5 * p, 9.9995 * p, 2.675 * p}) {
      float f = static_cast<float>(base);
      double d = base;
      for (int k = 0; k < 4; ++k) {
        out.push_back(f);
        out.push_back(-f);
        out.push_back(d);
        f = std::nextafter(f, 0.0f);
        d = std::nextafter(d, 0.0);
      }
      f = static_cast<float>(base);
      d = base;
      for (int k = 0; k < 4; ++k) {
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
        d = std::nextafter(d, std::numeric_limits<double>::infinity());
        out.push_back(f);
        out.push_back(d);
      }
    }
  }
  // Halves of the third, second and first decimal at prices: x.xxx5 and neighbours.
  for (int i = 0; i < 20000; ++i) {
    const double half = (2 * i + 1) / 2000.0;
    out.push_back(static_cast<float>(half));
    out.push_back(std::nextafter(static_cast<float>(half), 0.0f));
    out.push_back(std::nextafter(static_cast<float>(half), 1e9f));
    out.push_back(half);
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                   std::numeric_limits<double>::max(), static_cast<double>(std::numeric_limits<float>::max()),
                   static_cast<double>(std::numeric_limits<float>::denorm_min()), 1e18, 999999999999999872.0,
                   999999999999999.9, 1e-10, 9.99999999999999e-11})
    out.push_back(v);
  return out;
}

TEST(NumberTextDifferential, BoundaryValues) {
  for (double v : Boundaries()) ExpectSameTexts(v);
}

TEST(NumberTextDifferential, RandomFloatsAndDoubles) {
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 150000; ++i) {
    // Any float bit pattern; then floats of the usual magnitudes; then any double.
    ExpectSameTexts(FloatOf(static_cast<std::uint32_t>(rng())));
    const float usual = static_cast<float>(static_cast<double>(rng() % 100000000) /
                                           std::pow(10.0, static_cast<int>(rng() % 12)));
    ExpectSameTexts(rng() % 2 ? usual : -usual);
    ExpectSameTexts(DoubleOf(rng()));
    if (HasFatalFailure()) return;
  }
}

// Values whose exact expansion ends on a 5 at the 16th to the 19th significant digit: ties for
// the cut at 15 digits (half up) and for the rounding to 18 (ties to even), or one digit either
// side of them. o x 2^-t with o odd has the digits of o x 5^t, so o is drawn where o x 5^t has
// that many digits.
std::vector<double> Ties() {
  std::vector<double> out;
  std::mt19937_64 rng(5);
  for (int t = 1; t <= 27; ++t) {
    const double pow5 = std::pow(5.0, t);
    for (int digits = 16; digits <= 19; ++digits) {
      const double lo = std::ceil(std::pow(10.0, digits - 1) / pow5);
      const double hi = std::min(std::pow(10.0, digits) / pow5, 9007199254740992.0);  // 2^53
      if (lo >= hi) continue;
      const auto first = static_cast<std::uint64_t>(lo);
      const auto span = static_cast<std::uint64_t>(hi - lo);
      for (int k = 0; k < 40; ++k) {
        const std::uint64_t o = (first + (span == 0 ? 0 : rng() % span)) | 1u;
        const double v = std::ldexp(static_cast<double>(o), -t);
        out.push_back(v);
        out.push_back(-v);
      }
    }
  }
  return out;
}

// Where the decimal exponent is read from the binade: every power of two from well below the
// integer path's range to well above it, with its neighbours above and below (the top of the
// binade under it), both signs; then subnormals, which take the general path, and the smallest
// normal values.
std::vector<double> BinadeEdgesAndSubnormals() {
  std::vector<double> out;
  for (int b = -45; b <= 70; ++b) {
    const double p = std::ldexp(1.0, b);
    double up = p, down = p;
    for (int k = 0; k < 3; ++k) {
      out.push_back(up);
      out.push_back(-down);
      up = std::nextafter(up, std::numeric_limits<double>::infinity());
      down = std::nextafter(down, 0.0);
      out.push_back(down);
    }
  }
  std::mt19937_64 rng(6);
  for (int i = 0; i < 2000; ++i) {
    out.push_back(DoubleOf(rng() & ((std::uint64_t{1} << 52) - 1)));              // subnormal
    out.push_back(DoubleOf((std::uint64_t{1} << 52) | (rng() % 1000)));           // just normal
  }
  return out;
}

TEST(NumberTextDifferential, TiesBinadeEdgesAndSubnormals) {
  for (double v : Ties()) ExpectSameTexts(v);
  for (double v : BinadeEdgesAndSubnormals()) ExpectSameTexts(v);
}

// Doubles with every mantissa bit drawn, over the binades of the integer path (10^-10 up to
// 10^18) and some beyond either end (2^-40 to 2^70).
TEST(NumberTextDifferential, RandomDoublesOfTheIntegerPath) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 150000; ++i) {
    const std::uint64_t biased = 1023 - 40 + rng() % 110;
    const std::uint64_t bits = (rng() & (std::uint64_t{1} << 63)) | biased << 52 | (rng() >> 12);
    ExpectSameTexts(DoubleOf(bits));
    if (HasFatalFailure()) return;
  }
}

// Values with few binary places, which a fixed text of up to 4 decimals writes exactly: whole
// numbers, halves to sixteenths and finer fractions, up to where the scaled value nears 2^59 and
// 10^18, either sign; beside each, its neighbours (which have all 52 fraction bits) and the next
// binary place, which one decimal more or less makes whole or not.
TEST(NumberTextDifferential, ShortBinaryFractions) {
  std::mt19937_64 rng(4);
  std::vector<double> values;
  for (int places = 0; places <= 16; ++places) {
    for (int bits = 1; bits <= 62; ++bits) {
      for (int k = 0; k < 12; ++k) {
        const std::uint64_t top = std::uint64_t{1} << (bits - 1);
        const std::uint64_t n = top | (rng() & (top - 1));
        const double v = std::ldexp(static_cast<double>(n), -places);
        values.push_back(v);
        values.push_back(-v);
        values.push_back(std::nextafter(v, 0.0));
        values.push_back(std::nextafter(v, 1e300));
      }
    }
  }
  // Where the scaled value meets the bounds: 2^59 / 10^d and 10^18 / 10^d, give or take.
  for (int d = 0; d <= 4; ++d) {
    for (double edge : {std::ldexp(1.0, 59), 1e18, std::ldexp(1.0, 52), std::ldexp(1.0, 32)}) {
      const double v = edge / std::pow(10.0, d);
      for (double x : {std::floor(v), std::floor(v) - 1, std::floor(v) + 1, std::floor(v * 2) / 2,
                       std::floor(v * 8) / 8, std::floor(v * 8) / 8 + 0.125})
        values.push_back(x);
    }
  }
  for (double v : values) {
    for (int decimals = 0; decimals <= 4; ++decimals)
      ASSERT_EQ(orv::FixedText(v, decimals), orv::ref::FixedText(v, decimals))
          << std::hexfloat << v << " with " << decimals << " decimals";
  }
}

// Values next to a half of the last decimal kept, where the rounding to 18 digits and the cut may
// part: the double nearest (w + 1/2) / 10^d, for whole parts of 1 to 17 digits, and three doubles
// on either side of it, both signs; and the float nearest, as a float parameter brings it.
TEST(NumberTextDifferential, NearHalvesOfTheLastDecimal) {
  std::mt19937_64 rng(9);
  for (int decimals = 0; decimals <= 4; ++decimals) {
    for (int digits = 1; digits <= 17; ++digits) {
      for (int k = 0; k < 300; ++k) {
        const std::uint64_t lo = digits == 1 ? 0 : Pow10Int(digits - 1);
        const std::uint64_t w = lo + rng() % (Pow10Int(digits) - lo);
        const long double mid = (static_cast<long double>(w) + 0.5L) / std::pow(10.0L, decimals);
        double up = static_cast<double>(mid), down = up;
        std::vector<double> values = {static_cast<float>(mid)};
        for (int step = 0; step < 4; ++step) {
          values.push_back(up);
          values.push_back(down);
          up = std::nextafter(up, 1e300);
          down = std::nextafter(down, 0.0);
        }
        for (double v : values) {
          for (double x : {v, -v})
            ASSERT_EQ(orv::FixedText(x, decimals), orv::ref::FixedText(x, decimals))
                << std::hexfloat << x << " with " << decimals << " decimals";
        }
      }
    }
  }
}

// The rounding to an integer from the value's bits against the floating-point unit's trunc and
// fmod: every binade of the range and either side of it, ties and their neighbours, both signs,
// and the values out of range, which both refuse.
TEST(RoundHalfEvenDifferential, EveryBinadeTiesAndNeighbours) {
  std::mt19937_64 rng(12);
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(), 2147483648.0, 4294967295.5};
  for (int b = -60; b <= 64; ++b) {
    for (int k = 0; k < 400; ++k) {
      const double v = std::ldexp(1.0 + static_cast<double>(rng() >> 12) / 4503599627370496.0, b);
      const double tie = std::floor(v) + 0.5;
      for (double x : {v, tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300), std::floor(v)})
        values.push_back(x);
    }
  }
  for (double v : values) {
    for (double x : {v, -v}) {
      bool threw = false, refThrew = false;
      std::int64_t got = 0, want = 0;
      try {
        got = orv::RoundHalfEven(x);
      } catch (const orv::Failure&) {
        threw = true;
      }
      try {
        want = orv::ref::RoundHalfEven(x);
      } catch (const orv::Failure&) {
        refThrew = true;
      }
      ASSERT_EQ(threw, refThrew) << std::hexfloat << x;
      ASSERT_EQ(got, want) << std::hexfloat << x;
    }
  }
}

TEST(NumberTextDifferential, WithAnotherSeparator) {
  SeparatorScope comma(',');
  for (float v : {10.0625f, -0.0006f, 1e20f, 1e-7f, 123456.789f, 0.0f}) ExpectSameTexts(v);
}

// A random text of the accepted form or close to it: signs, spaces, digits around a separator,
// an exponent; now and then a byte that does not belong.
std::string RandomNumberText(std::mt19937_64& rng) {
  static const char kJunk[] = {'x', ',', '\t', 'E', '.', '+', '-', ' ', '\0'};
  std::string t(rng() % 3 == 0 ? rng() % 3 : 0, ' ');
  if (rng() % 3 == 0) t += (rng() % 2) ? '-' : '+';
  const int leadingZeros = rng() % 8 == 0 ? static_cast<int>(rng() % 25) : 0;
  t.append(static_cast<std::size_t>(leadingZeros), '0');
  const int intDigits = static_cast<int>(rng() % 22);
  for (int k = 0; k < intDigits; ++k) t += static_cast<char>('0' + rng() % 10);
  if (rng() % 3 != 0) {
    t += '.';
    const int fracDigits = static_cast<int>(rng() % 26);
    for (int k = 0; k < fracDigits; ++k) t += static_cast<char>('0' + rng() % 10);
    if (rng() % 4 == 0) t.append(rng() % 20, '0');  // trailing zeros past the 19th digit
  }
  if (rng() % 3 == 0) {
    t += (rng() % 2) ? 'e' : 'E';
    if (rng() % 2) t += (rng() % 2) ? '-' : '+';
    const int e = static_cast<int>(rng() % (rng() % 8 == 0 ? 6000 : 60));
    if (rng() % 10 != 0) t += std::to_string(e);
  }
  if (rng() % 3 == 0) t.append(rng() % 3, ' ');
  if (rng() % 12 == 0) t.insert(rng() % (t.size() + 1), 1, kJunk[rng() % sizeof kJunk]);
  return t;
}

// The new reader against the old one and a float store, bit for bit, for one text.
void ExpectSameNumber(const std::string& t) {
  long double wide = 0;
  const bool wantOk = orv::ref::TryTextToNumber(t, wide);
  float got = 12345.0f;
  const bool ok = orv::TryTextToNumber(t, got);
  ASSERT_EQ(ok, wantOk) << '"' << t << '"';
  if (!ok) {
    ASSERT_EQ(got, 12345.0f) << '"' << t << '"';
    return;
  }
  const float want = static_cast<float>(wide);
  ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
      << '"' << t << "\": " << std::hexfloat << got << " instead of " << want;
}

TEST(TextToNumberDifferential, RandomTexts) {
  std::mt19937_64 rng(77);
  for (int i = 0; i < 300000; ++i) {
    ExpectSameNumber(RandomNumberText(rng));
    if (HasFatalFailure()) return;
  }
}

// Texts that stand near a point halfway between two floats, where the two roundings part:
// the exact decimal of such a point, cut or nudged in its last digits.
TEST(TextToNumberDifferential, NearHalfwayPoints) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 40000; ++i) {
    const std::uint32_t bits = 0x30000000u + static_cast<std::uint32_t>(rng() % 0x20000000u);
    const float lo = FloatOf(bits), hi = FloatOf(bits + 1);
    const long double mid = (static_cast<long double>(lo) + hi) / 2;  // exact in 64 bits
    char buf[64];
    const int digits = 15 + static_cast<int>(rng() % 12);
    std::snprintf(buf, sizeof buf, "%.*Le", digits, mid);
    ExpectSameNumber(buf);
    std::string t = buf;
    const std::size_t e = t.find('e');
    const std::size_t last = e - 1;
    t[last] = static_cast<char>('0' + rng() % 10);
    ExpectSameNumber(t);
    if (HasFatalFailure()) return;
  }
}

TEST(TextToNumberDifferential, WithAnotherSeparator) {
  SeparatorScope comma(',');
  for (const char* t : {"12,5", "12.5", ",5", "1,000", "1,2,3", "0,2609765082597732544"}) ExpectSameNumber(t);
}

}  // namespace

#if defined(ORV_HAVE_INT128)
// The 32-bit Windows build multiplies, shifts and divides with the portable forms; here they meet
// the compiler's 128-bit integers.
namespace {

TEST(WideInt, PortableFormsAgreeWithNativeIntegers) {
  using orv::wide::U128;
  std::mt19937_64 rng(9);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t a = rng() >> (rng() % 64), b = rng() >> (rng() % 64);
    const U128 p = orv::wide::Mul64Portable(a, b);
    ASSERT_EQ(orv::wide::ToNative(p), static_cast<orv::wide::Native128>(a) * b);
    const int n = static_cast<int>(rng() % 128);
    const U128 x{rng(), rng()};
    ASSERT_TRUE(orv::wide::ShlPortable(x, n) == orv::wide::Shl(x, n));
    ASSERT_TRUE(orv::wide::ShrPortable(x, n) == orv::wide::Shr(x, n));
    ASSERT_TRUE(orv::wide::LowBitsPortable(x, n) == orv::wide::LowBits(x, n));
    // Division by a normalised divisor through its reciprocal.
    const std::uint64_t d = rng() | (std::uint64_t{1} << 63);
    const std::uint64_t u1 = rng() % d, u0 = rng();
    std::uint64_t rem = 0;
    const std::uint64_t q = orv::wide::DivRem(u1, u0, d, orv::wide::Reciprocal(d), rem);
    const orv::wide::Native128 u = orv::wide::ToNative(U128{u1, u0});
    ASSERT_EQ(q, static_cast<std::uint64_t>(u / d));
    ASSERT_EQ(rem, static_cast<std::uint64_t>(u % d));
  }
}

}  // namespace
#endif
