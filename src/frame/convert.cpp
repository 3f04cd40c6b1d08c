#include "frame/convert.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "frame/HostFunc.h"
#include "frame/error.h"
#include "frame/wideint.h"
#include "platform/platform.h"

namespace orv {

namespace {

// 2^63: the first magnitude that no signed 64-bit integer reaches (-2^63 is refused as well, so
// the range is symmetric and simple to state).
constexpr double kTwoPow63 = 9223372036854775808.0;

constexpr std::uint64_t kTen17 = 100000000000000000u;
constexpr std::uint64_t kTen18 = 1000000000000000000u;

constexpr std::uint64_t kPow10[20] = {1u,
                                      10u,
                                      100u,
                                      1000u,
                                      10000u,
                                      100000u,
                                      1000000u,
                                      10000000u,
                                      100000000u,
                                      1000000000u,
                                      10000000000u,
                                      100000000000u,
                                      1000000000000u,
                                      10000000000000u,
                                      100000000000000u,
                                      1000000000000000u,
                                      10000000000000000u,
                                      kTen17,
                                      kTen18,
                                      10000000000000000000u};

// 5^0 to 5^27, every power of five below 2^64 that the digits of a value from 10^-10 up to 10^18
// need.
constexpr int kMaxPow5 = 27;
struct Pow5Table {
  std::uint64_t p[kMaxPow5 + 1];
  constexpr Pow5Table() : p() {
    std::uint64_t v = 1;
    for (int i = 0; i <= kMaxPow5; ++i, v *= 5) p[i] = v;
  }
};
constexpr Pow5Table kPow5{};

// A value's first 18 significant digits as one integer: 10^17 <= n < 10^18, or 0 for zero. The
// value is 0.n x 10^exp, that is n x 10^(exp - 18).
struct Digits18 {
  std::uint64_t n = 0;
  int exp = 0;
  bool negative = false;
};

// floor(b x log10(2)) for |b| below a few thousand.
int FloorLog10Pow2(int b) {
  if (b >= 0) return (b * 78913) >> 18;
  return -((-b * 78913 + (1 << 18) - 1) >> 18);
}

// The 18 digits of m x 2^e2 (m nonzero, below 2^53) from the exact value in integers: with s =
// 18 - exp, the value times 10^s is m x 5^s x 2^(e2 + s), a 128-bit integer shifted by e2 + s,
// whose integer part has 18 digits; the bits shifted out decide the rounding (ties to even).
// Answers false outside 10^-10 <= value < 10^18, where 5^s would not fit in 64 bits.
bool FastDigits(std::uint64_t m, int e2, Digits18& g) {
  // The estimate from the binary exponent is exp or exp - 1.
  int exp = FloorLog10Pow2(e2 + 63 - wide::LeadingZeros(m)) + 1;
  const int s = 18 - exp;
  if (s < 0 || s > kMaxPow5) return false;
  const wide::U128 p = wide::Mul64(m, kPow5.p[s]);
  const int shift = e2 + s;
  std::uint64_t whole = 0;
  bool above = false, exact = true;  // the fraction against one half; exact: it is one half or 0
  bool half = false;
  if (shift >= 0) {
    if (wide::BitLength(p) + shift > 64) return false;  // cannot happen: the value is below 10^19
    whole = p.lo << shift;
  } else {
    const int r = -shift;
    if (r >= 128) return false;  // cannot happen: the integer part is 10^17 or more
    const wide::U128 w = wide::Shr(p, r);
    if (w.hi != 0) return false;
    whole = w.lo;
    const wide::U128 frac = wide::LowBits(p, r);
    const wide::U128 halfUnit = wide::Shl(wide::U128{0, 1}, r - 1);
    above = frac > halfUnit;
    half = frac == halfUnit;
    exact = half || (frac.hi == 0 && frac.lo == 0);
  }
  // The estimate's rounding of log10(2) could be off by one more at some exponents: then the
  // integer part has 17 or 20 digits and the general path decides.
  if (whole < kTen17 || whole >= 10 * kTen18) return false;
  if (whole >= kTen18) {
    // One digit too many: the last digit joins the fraction.
    const unsigned last = static_cast<unsigned>(whole % 10);
    const bool fracZero = exact && !half;
    whole /= 10;
    ++exp;
    above = last > 5 || (last == 5 && !fracZero);
    half = last == 5 && fracZero;
  }
  std::uint64_t n = whole + ((above || (half && (whole & 1u) != 0)) ? 1u : 0u);
  if (n == kTen18) {
    n = kTen17;
    ++exp;
  }
  g.n = n;
  g.exp = exp;
  return true;
}

// The same digits for any finite value, from std::to_chars, which is exact and correctly rounded
// on every library we build with (unlike the C printf family). Used for the values FastDigits
// leaves: below 10^-10, 10^18 and more, subnormal.
void SlowDigits(double v, Digits18& g) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 17);
  // The text is d.ddddddddddddddddde[+-]xx.
  const char* p = buf;
  const char* end = res.ptr;
  std::uint64_t n = 0;
  for (; p != end && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') n = n * 10 + static_cast<unsigned>(*p - '0');
  }
  int e = 0;
  bool eneg = false;
  if (p != end) ++p;  // 'e'
  if (p != end && (*p == '+' || *p == '-')) eneg = (*p++ == '-');
  for (; p != end; ++p) e = e * 10 + (*p - '0');
  g.n = n;
  g.exp = (eneg ? -e : e) + 1;
}

// A value taken apart: |v| = m x 2^e2. kind tells zero, finite, infinite and not-a-number apart.
enum class Kind { Zero, Finite, Infinite, NaN };
struct Parts {
  Kind kind = Kind::Zero;
  bool negative = false;
  bool normal = false;
  std::uint64_t m = 0;
  int e2 = 0;
};

Parts TakeApart(double v) {
  std::uint64_t bits = 0;
  static_assert(sizeof bits == sizeof v, "a double is 64 bits");
  std::memcpy(&bits, &v, sizeof bits);
  Parts p;
  p.negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0x7FF) {
    p.kind = fraction == 0 ? Kind::Infinite : Kind::NaN;
  } else if (biased == 0) {
    p.kind = fraction == 0 ? Kind::Zero : Kind::Finite;
    p.m = fraction;
    p.e2 = -1074;
  } else {
    p.kind = Kind::Finite;
    p.normal = true;
    p.m = fraction | (std::uint64_t{1} << 52);
    p.e2 = biased - 1075;
  }
  return p;
}

// The exact value taken to 18 significant digits, ties to even.
Digits18 EighteenDigits(double v, const Parts& p) {
  Digits18 g;
  g.negative = p.negative;
  if (p.kind == Kind::Zero) return g;
  if (!(p.normal && FastDigits(p.m, p.e2, g))) SlowDigits(v, g);
  return g;
}

const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void WritePair(std::uint32_t v, char* out) { std::memcpy(out, kDigitPairs + 2 * v, 2); }

// Writes the 8 digits of v (below 10^8), leading zeros included; four independent pairs.
void WriteEight(std::uint32_t v, char* out) {
  const std::uint32_t a = v / 10000u, b = v % 10000u;
  WritePair(a / 100u, out);
  WritePair(a % 100u, out + 2);
  WritePair(b / 100u, out + 4);
  WritePair(b % 100u, out + 6);
}

// Writes exactly count digits of q (below 10^count, count 0 to 19), leading zeros included, from
// the right, straight into their place in the text.
void WriteDigits(std::uint64_t q, int count, char* out) {
  while (count > 8) {
    count -= 8;
    WriteEight(static_cast<std::uint32_t>(q % 100000000u), out + count);
    q /= 100000000u;
  }
  std::uint32_t v = static_cast<std::uint32_t>(q);
  while (count >= 2) {
    count -= 2;
    WritePair(v % 100u, out + count);
    v /= 100u;
  }
  if (count == 1) out[0] = static_cast<char>('0' + v);
}

// n / 10^j for j = 0 to 18, each by a constant the compiler turns into a multiplication.
inline std::uint64_t DivPow10(std::uint64_t n, int j) {
  switch (j) {
    case 0: return n;
    case 1: return n / 10u;
    case 2: return n / 100u;
    case 3: return n / 1000u;
    case 4: return n / 10000u;
    case 5: return n / 100000u;
    case 6: return n / 1000000u;
    case 7: return n / 10000000u;
    case 8: return n / 100000000u;
    case 9: return n / 1000000000u;
    case 10: return n / 10000000000u;
    case 11: return n / 100000000000u;
    case 12: return n / 1000000000000u;
    case 13: return n / 10000000000000u;
    case 14: return n / 100000000000000u;
    case 15: return n / 1000000000000000u;
    case 16: return n / 10000000000000000u;
    case 17: return n / kTen17;
    default: return n / kTen18;
  }
}

// Decimal digits of a nonzero q below 10^19.
int DigitCount(std::uint64_t q) {
  int n = ((64 - wide::LeadingZeros(q)) * 1233) >> 12;  // floor(log10(2^bits)): n or n - 1 digits less
  if (n < 19 && q >= kPow10[n]) ++n;
  return n == 0 ? 1 : n;
}

// The first keep digits of the 18 as one integer, rounded half up on the first digit dropped:
// the value times 10^(keep - exp), made whole. A carry past the first digit gives 10^keep; keep
// below 0 gives 0.
std::uint64_t CutHalfUp(std::uint64_t n, int keep) {
  if (keep < 0) return 0;
  if (keep >= 18) return n;
  const int j = 18 - keep;
  const std::uint64_t q = DivPow10(n, j);
  return q + ((n - q * kPow10[j] >= kPow10[j] / 2) ? 1u : 0u);
}

// Digits without their trailing zeros: q with len digits, the last one not 0 (q not 0).
void DropTrailingZeros(std::uint64_t& q, int& len) {
  // At most 17 zeros: one step each of 16, 8, 4, 2 and 1 removes any number of them.
  if (len > 16 && q % 10000000000000000u == 0) { q /= 10000000000000000u; len -= 16; }
  std::uint64_t t = q / 100000000u;
  if (t * 100000000u == q) { q = t; len -= 8; }
  t = q / 10000u;
  if (t * 10000u == q) { q = t; len -= 4; }
  t = q / 100u;
  if (t * 100u == q) { q = t; len -= 2; }
  t = q / 10u;
  if (t * 10u == q) { q = t; --len; }
}

// A text of at most 64 bytes being built; digits are written in place.
struct Text {
  char b[64];
  int n = 0;
  void Put(char c) { b[n++] = c; }
  void Digits(std::uint64_t q, int count) {
    WriteDigits(q, count, b + n);
    n += count;
  }
  void Zeros(int count) {
    for (; count > 0; --count) b[n++] = '0';
  }
  std::string Str() const { return std::string(b, static_cast<std::size_t>(n)); }
};

std::string NonFiniteText(const Parts& p) {
  if (p.kind == Kind::NaN) return "NAN";
  return p.negative ? "-INF" : "INF";
}

// Writes the 16 digits of q (below 10^16), leading zeros included: no loop, so no branch depends
// on the number of digits.
void WriteSixteen(std::uint64_t q, char* out) {
  const std::uint64_t hi = q / 100000000u;
  WriteEight(static_cast<std::uint32_t>(hi), out);
  WriteEight(static_cast<std::uint32_t>(q - hi * 100000000u), out + 8);
}

// The general form of q (len digits, no trailing zeros; 0 is zero) with decimal exponent exp:
// fixed notation for -3 <= exp <= 15, otherwise d.dddEx. The digits go in first, as one run of
// 16 ending where they end (the leading zeros of the run land where the prefix then goes).
std::string GeneralForm(std::uint64_t q, int len, int exp, bool negative) {
  if (q == 0) return "0";
  char buf[80];
  char* const t = buf + 24;  // the text; the 16-digit run may start up to 16 bytes before it
  const int sign = negative ? 1 : 0;
  int n = 0;
  if (len > 16) {
    // Eighteen digits (10^18 and more with "%.Nf"): always the scientific form.
    WriteDigits(q, len, t + sign + 1);
  } else if (exp >= -3 && exp <= 15) {
    if (exp <= 0) {
      const int lead = 2 - exp;  // "0", the separator, -exp zeros
      WriteSixteen(q, t + sign + lead + len - 16);
      t[sign] = '0';
      t[sign + 1] = DecimalSeparator;
      for (int k = 0; k < -exp; ++k) t[sign + 2 + k] = '0';
      n = sign + lead + len;
    } else if (len <= exp) {
      WriteSixteen(q, t + sign + len - 16);
      std::memset(t + sign + len, '0', 16);  // the zeros up to the separator's place
      n = sign + exp;
    } else {
      WriteSixteen(q, t + sign + 1 + len - 16);
      for (int k = 0; k < exp; ++k) t[sign + k] = t[sign + 1 + k];
      t[sign + exp] = DecimalSeparator;
      n = sign + len + 1;
    }
    if (negative) t[0] = '-';
    return std::string(t, static_cast<std::size_t>(n));
  } else {
    WriteSixteen(q, t + sign + 1 + len - 16);
  }
  // The first digit, the separator and the rest, then the exponent.
  t[sign] = t[sign + 1];
  n = sign + 1;
  if (len > 1) {
    t[sign + 1] = DecimalSeparator;
    n = sign + 1 + len;
  }
  if (negative) t[0] = '-';
  t[n++] = 'E';
  int e = exp - 1;  // within a few hundred of zero either way
  if (e < 0) {
    t[n++] = '-';
    e = -e;
  }
  const int digits = e >= 100 ? 3 : e >= 10 ? 2 : 1;
  WriteDigits(static_cast<std::uint64_t>(e), digits, t + n);
  n += digits;
  return std::string(t, static_cast<std::size_t>(n));
}

// The digits of g cut to keep (at most 18) significant digits, half up, in the general form.
std::string GeneralDigits(const Digits18& g, int keep) {
  if (g.n == 0) return "0";
  std::uint64_t q = g.n;
  if (keep == 15) {  // the general text's own cut, by a constant
    q = g.n / 1000u;
    q += (g.n - q * 1000u >= 500u) ? 1u : 0u;
  } else {
    q = CutHalfUp(g.n, keep);
  }
  int len = keep;
  int exp = g.exp;
  if (q == kPow10[keep]) {  // the carry past the first digit
    q = 1;
    len = 1;
    ++exp;
  }
  DropTrailingZeros(q, len);
  return GeneralForm(q, len, exp, g.negative);
}

}  // namespace

std::int64_t RoundHalfEven(double v) {
  if (!std::isfinite(v) || std::fabs(v) >= kTwoPow63) throw Failure("value out of the integer range");
  // Done by hand rather than by the floating-point unit's mode, so no caller can change the result.
  double t = std::trunc(v);
  const double frac = std::fabs(v - t);  // exact: v and t share their leading bits
  const double step = v < 0 ? -1.0 : 1.0;
  if (frac > 0.5 || (frac == 0.5 && std::fmod(t, 2.0) != 0)) t += step;
  return static_cast<std::int64_t>(t);
}

namespace {

// Two's complement reading of the low word without an out-of-range conversion.
std::int32_t LowWord(std::int64_t n) {
  const std::uint32_t low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(n));
  if (low < 0x80000000u) return static_cast<std::int32_t>(low);
  return -static_cast<std::int32_t>(~low) - 1;
}

}  // namespace

std::int32_t RoundLow32(double v) {
  // Every parameter a formula passes as a number of something lies well within 32 bits: there the
  // truncating conversion is exact and the fraction it leaves decides the rounding, without the
  // library calls of the general path.
  if (v > -2147483648.0 && v < 2147483648.0) {  // not fabs: the 32-bit build takes the x87 for it
    const std::int32_t t = static_cast<std::int32_t>(v);
    const double frac = v - static_cast<double>(t);  // exact
    std::int64_t r = t;
    if (frac > 0.5 || (frac == 0.5 && (t & 1) != 0)) ++r;
    else if (frac < -0.5 || (frac == -0.5 && (t & 1) != 0)) --r;
    return LowWord(r);
  }
  return LowWord(RoundHalfEven(v));
}

float IntPart(float v) { return std::trunc(v); }

std::string WholeText(std::int64_t n) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, res.ptr);
}

std::string FixedText(double v, int decimals) {
  const Parts p = TakeApart(v);
  if (p.kind == Kind::Infinite || p.kind == Kind::NaN) return NonFiniteText(p);
  const Digits18 g = EighteenDigits(v, p);
  if (g.n != 0 && g.exp > 18) return GeneralDigits(g, 18);  // 10^18 and more
  Text s;
  const std::uint64_t unit = kPow10[decimals];
  const int keep = g.exp + decimals;
  if (g.n == 0 || keep <= 18) {
    // The value times 10^decimals, made whole by the cut: its whole part and its decimals.
    const std::uint64_t q = g.n == 0 ? 0 : CutHalfUp(g.n, keep);
    if (g.negative && q != 0) s.Put('-');
    const std::uint64_t whole = q / unit;
    s.Digits(whole, whole == 0 ? 1 : DigitCount(whole));
    s.Put(DecimalSeparator);
    s.Digits(q - whole * unit, decimals);
  } else {
    // 10^15 and more: all 18 digits stand, exp of them before the separator, zeros after them.
    if (g.negative) s.Put('-');
    const int after = 18 - g.exp;
    const std::uint64_t whole = DivPow10(g.n, after);
    s.Digits(whole, g.exp);
    s.Put(DecimalSeparator);
    s.Digits(g.n - whole * kPow10[after], after);
    s.Zeros(decimals - after);
  }
  return s.Str();
}

std::string GeneralText(double v) {
  const Parts p = TakeApart(v);
  if (p.kind == Kind::Infinite || p.kind == Kind::NaN) return NonFiniteText(p);
  return GeneralDigits(EighteenDigits(v, p), 15);
}

std::string_view TrimView(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string Trim(const std::string& s) { return std::string(TrimView(s)); }

int Pos(const std::string& needle, const std::string& hay) {
  if (needle.empty() || hay.empty()) return 0;
  const std::size_t at = hay.find(needle);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

bool ContainsText(const std::string& needle, const std::string& hay) {
  std::string n = needle;
  std::string h = hay;
  plat::AnsiUpperInPlace(n);
  plat::AnsiUpperInPlace(h);
  return ContainsUpper(n, h);
}

bool ContainsUpper(const std::string& upperNeedle, const std::string& upperHay) {
  if (upperNeedle.empty()) return false;
  const std::size_t n = upperHay.size();
  const std::size_t m = upperNeedle.size();
  // Walked by characters, so a candidate start is never the second byte of a double-byte character.
  for (std::size_t i = 0; i < n && n - i >= m;) {
    if (upperHay.compare(i, m, upperNeedle) == 0) return true;
    i += (plat::IsLeadByte(static_cast<unsigned char>(upperHay[i])) && i + 1 < n) ? 2 : 1;
  }
  return false;
}

}  // namespace orv
