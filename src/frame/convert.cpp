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
constexpr int FloorLog10Pow2(int b) {
  return static_cast<int>(((static_cast<std::int64_t>(b) + 262144) * 78913) >> 18) - 78913;
}

// Whether m x 2^e2 >= 10^k, exactly, for the values of the binades below (m below 2^53, k from
// -10 to 18): compared as m x 2^(e2 - k) with 5^k, or m x 10^-k with 2^-e2, in 128 bits.
constexpr bool AtLeastPow10(std::uint64_t m, int e2, int k) {
  if (k >= 0) {
    const int t = e2 - k;
    if (t >= 0) return !(wide::Shl(wide::U128{0, m}, t) < wide::U128{0, kPow5.p[k]});
    return !(wide::U128{0, m} < wide::Shl(wide::U128{0, kPow5.p[k]}, -t));
  }
  // A value below 1: e2 is negative.
  return !(wide::Mul64(m, kPow10[-k]) < wide::Shl(wide::U128{0, 1}, -e2));
}

// The decimal exponent of the normal values of one binade, 2^b <= value < 2^(b + 1), is exp for
// a mantissa below threshold and exp + 1 from it on: exp = floor(b x log10(2)) + 1 (a binade
// holds at most one power of ten), and the threshold is the first mantissa (2^52 to 2^53) whose
// value reaches 10^exp, found by halving when the table is compiled. The binades are those that
// hold values from 10^-10 up to 10^18.
constexpr int kMinBinade = -34;  // 2^-34 is about 5.8 x 10^-11
constexpr int kMaxBinade = 59;   // 2^60 is about 1.15 x 10^18
struct Binade {
  std::uint64_t threshold = 0;
  int exp = 0;
};
struct BinadeTable {
  Binade b[kMaxBinade - kMinBinade + 1];
  constexpr BinadeTable() : b() {
    for (int i = 0; i <= kMaxBinade - kMinBinade; ++i) {
      const int bin = kMinBinade + i;
      const int e2 = bin - 52;
      const int exp = FloorLog10Pow2(bin) + 1;
      std::uint64_t lo = std::uint64_t{1} << 52, hi = std::uint64_t{1} << 53;  // the answer is in [lo, hi]
      while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (AtLeastPow10(mid, e2, exp)) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      b[i].threshold = lo;  // 2^53 where no value of the binade reaches 10^exp
      b[i].exp = exp;
    }
  }
};
constexpr BinadeTable kBinades{};

// p x 2^-r made whole, ties to even (r from 1 to 127): the integer part with the first bit after
// it, then one more unit where that bit is set and either a bit after it is set or the integer
// part is odd.
wide::U128 RoundShiftEven(wide::U128 p, int r) {
  const wide::U128 w = wide::Shr(p, r - 1);
  const wide::U128 rest = wide::LowBits(p, r - 1);
  const std::uint64_t sticky = (rest.hi | rest.lo) != 0 ? 1u : 0u;
  const std::uint64_t up = w.lo & (sticky | (w.lo >> 1)) & 1u;
  return wide::U128{w.hi >> 1, (w.lo >> 1 | w.hi << 63) + up};
}

// The 18 digits of m x 2^e2 (a normal value: 2^52 <= m < 2^53) from the exact value in
// integers: the decimal exponent exp comes from the binade's table by one comparison; with s =
// 18 - exp, the value times 10^s is m x 5^s x 2^(e2 + s), a 128-bit integer shifted by e2 + s,
// whose integer part has 18 digits; the bits shifted out decide the rounding (ties to even).
// Answers false outside 10^-10 <= value < 10^18, where 5^s would not fit in 64 bits.
bool FastDigits(std::uint64_t m, int e2, Digits18& g) {
  const unsigned i = static_cast<unsigned>(e2 + 52 - kMinBinade);
  if (i > static_cast<unsigned>(kMaxBinade - kMinBinade)) return false;
  const Binade& bin = kBinades.b[i];
  const int exp = bin.exp + (m >= bin.threshold ? 1 : 0);
  const int s = 18 - exp;
  if (static_cast<unsigned>(s) > static_cast<unsigned>(kMaxPow5)) return false;
  const wide::U128 p = wide::Mul64(m, kPow5.p[s]);
  const int shift = e2 + s;
  std::uint64_t n = 0;
  if (shift >= 0) {
    if (wide::BitLength(p) + shift > 64) return false;  // cannot happen: the value is below 10^18
    n = p.lo << shift;
  } else {
    if (-shift >= 128) return false;  // cannot happen: the integer part is 10^17 or more
    const wide::U128 w = RoundShiftEven(p, -shift);
    if (w.hi != 0) return false;
    n = w.lo;
  }
  // The table makes the integer part 18 digits; were it ever otherwise, the general path decides.
  if (n < kTen17 || n > kTen18) return false;
  if (n == kTen18) {  // rounded up to the next power of ten
    n = kTen17;
    g.exp = exp + 1;
  } else {
    g.exp = exp;
  }
  g.n = n;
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

// n / 10^j for j = 0 to 18, each by a constant: a multiplication in the 64-bit build, a call of the
// run-time's 64-bit division in the 32-bit one.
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

// The digits below are built as words of eight bytes and stored with the first digit in the lowest
// byte, as every target here stores them.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the digit words are stored little-endian");

// The digits of a and b (each below 10^4), four each with leading zeros, as their values 0 to 9
// one a byte, a's first and the first digit in the lowest byte. The word holds a and b in lanes
// of 32 bits, splits each into two lanes of 16 bits (x / 100 and the remainder), and those into
// bytes (x / 10 and the remainder). Each split divides all lanes at once by a multiplication and
// a shift, exact in the lanes' range (10486 / 2^20 for x / 100 below 10^4, 103 / 2^10 for x / 10
// below 100), and puts the remainder above the quotient in one step: x x 2^k - q x (d x 2^k - 1)
// is q with x - q x d above it at bit k. No lane is wide enough to carry into the next.
constexpr std::uint64_t DigitLanes(std::uint32_t a, std::uint32_t b) {
  std::uint64_t x = a | std::uint64_t{b} << 32;
  std::uint64_t y = ((x * 10486u) >> 20) & 0x0000007F0000007Fu;
  x = (x << 16) - y * (100u * 65536u - 1u);
  y = ((x * 103u) >> 10) & 0x000F000F000F000Fu;
  return (x << 8) - y * (10u * 256u - 1u);
}

constexpr std::uint64_t kAsciiZeros = 0x3030303030303030u;

void PutWord(std::uint64_t w, char* out) { std::memcpy(out, &w, 8); }

// The bytes of t below byte k, then c, then the bytes of t from byte k on one place up (t's last
// byte falls off); k from 0 to 15.
wide::U128 InsertByte(wide::U128 t, int k, char c) {
  const wide::U128 below = wide::LowBits(t, 8 * k);
  const wide::U128 above = wide::Shl(wide::Sub(t, below), 8);
  const wide::U128 at = wide::Shl(wide::U128{0, static_cast<unsigned char>(c)}, 8 * k);
  return wide::Add(wide::Add(below, at), above);  // the three have no bit in common
}

// The position after the last nonzero digit of a nonzero word of DigitLanes: 1 to 8.
int WordLength(std::uint64_t w) { return (71 - wide::LeadingZeros(w)) >> 3; }

// The fifteen digits of q (10^14 <= q < 10^15) as a text of sixteen (with one '0' after them),
// and how many remain without their trailing zeros: the bytes above the last nonzero digit of
// the two words tell it.
wide::U128 Fifteen(std::uint64_t q, int& len) {
  // Four groups of four digits, the last one the three last digits and the '0' after them.
  const std::uint32_t hi = static_cast<std::uint32_t>(q / 10000000u);  // the first eight
  const std::uint32_t lo = static_cast<std::uint32_t>(q - std::uint64_t{hi} * 10000000u);
  const std::uint32_t g0 = hi / 10000u, g2 = lo / 1000u;
  const std::uint64_t w0 = DigitLanes(g0, hi - g0 * 10000u);
  const std::uint64_t w1 = DigitLanes(g2, (lo - g2 * 1000u) * 10u);
  len = w1 != 0 ? 8 + WordLength(w1) : WordLength(w0);
  return wide::U128{w1 | kAsciiZeros, w0 | kAsciiZeros};
}

// A text of up to 24 bytes held in registers, the first byte lowest: bytes 0 to 15 in head,
// 16 to 23 in tail. The general text is shaped there by shifts, without a loop over its bytes,
// and stored as three whole words.
struct TextWords {
  wide::U128 head;
  std::uint64_t tail = 0;
  int n = 0;  // the text's length; the bytes after it are left as they fall
};

// Adds the bytes of w (which must not meet the text's own) at byte at, 0 to 16.
void PlaceWord(TextWords& t, std::uint64_t w, int at) {
  if (at < 16) {
    t.head = wide::Add(t.head, wide::Shl(wide::U128{0, w}, 8 * at));
    if (at > 8) t.tail |= w >> (8 * (16 - at));
  } else {
    t.tail |= w;
  }
}

// The exponent of the d.dddEx form as a word of text, "E", "-" when e is negative, then 1 to 3
// digits; n is its length. e is within a few hundred of zero either way.
std::uint64_t ExponentWord(int e, int& n) {
  const std::uint32_t neg = e < 0 ? 1u : 0u;
  const std::uint32_t a = static_cast<std::uint32_t>(e < 0 ? -e : e);
  const std::uint32_t count = 1u + (a >= 10u ? 1u : 0u) + (a >= 100u ? 1u : 0u);
  const std::uint32_t r = a % 100u;
  const std::uint64_t three = (a / 100u) | (r / 10u) << 8 | (r % 10u) << 16 | 0x303030u;
  n = static_cast<int>(1u + neg + count);
  return 'E' | std::uint64_t{neg * '-'} << 8 | (three >> (8 * (3 - count))) << (8 * (1 + neg));
}

// The general form of the digits d (len of them, the last not 0, '0's after them up to the
// sixteenth) with decimal exponent exp, the value being 0.d1d2... x 10^exp: fixed notation for
// -3 <= exp <= 15, otherwise d.dddEx; a "-" before it when negative. At most 22 bytes.
TextWords GeneralForm(wide::U128 d, int len, int exp, bool negative) {
  const char sep = DecimalSeparator;
  TextWords t;
  if (exp >= -3 && exp <= 15) {
    if (exp > 0) {
      // exp digits (with the '0's after the last one where len < exp), then the separator and the
      // rest when there is a rest: at most sixteen bytes.
      t.head = InsertByte(d, exp, sep);
      t.n = len > exp ? len + 1 : exp;
    } else {
      // "0", the separator, -exp zeros, then the digits: at most twenty bytes.
      const int z = 2 - exp;
      const std::uint64_t lead =
          (std::uint64_t{0x303030} << 16 | std::uint64_t{static_cast<unsigned char>(sep)} << 8 | '0') &
          ((std::uint64_t{1} << (8 * z)) - 1);
      t.head = wide::Add(wide::Shl(d, 8 * z), wide::U128{0, lead});
      t.tail = wide::Shr(d, 128 - 8 * z).lo;
      t.n = z + len;
    }
  } else {
    // The first digit, the separator and the rest, then the exponent.
    const int n = len > 1 ? len + 1 : 1;
    t.head = wide::LowBits(InsertByte(d, 1, sep), 8 * n);
    int elen = 0;
    PlaceWord(t, ExponentWord(exp - 1, elen), n);
    t.n = n + elen;
  }
  if (negative) {
    t.tail = t.tail << 8 | t.head.hi >> 56;
    t.head = wide::Add(wide::Shl(t.head, 8), wide::U128{0, '-'});
    ++t.n;
  }
  return t;
}

// The text as a string, from its words stored side by side.
std::string StringOf(const TextWords& t) {
  alignas(8) char buf[24];
  PutWord(t.head.lo, buf);
  PutWord(t.head.hi, buf + 8);
  PutWord(t.tail, buf + 16);
  return std::string(buf, static_cast<std::size_t>(t.n));
}

// The general text of g's digits (g.n not 0) cut to 15 significant digits half up.
std::string GeneralDigits(const Digits18& g) {
  std::uint64_t q = (g.n + 500u) / 1000u;        // half up on the first digit dropped
  const bool carry = q == 1000000000000000u;   // past the first digit: 1 and a higher exponent
  q = carry ? 100000000000000u : q;
  int len = 0;
  const wide::U128 d = Fifteen(q, len);
  return StringOf(GeneralForm(d, len, g.exp + (carry ? 1 : 0), g.negative));
}

// All eighteen digits of g (10^18 and more, where "%.Nf" gives the general form unrounded):
// d.dddEx without the trailing zeros.
std::string EighteenDigitText(const Digits18& g) {
  char digits[18];
  WriteDigits(g.n, 18, digits);
  int len = 18;
  while (digits[len - 1] == '0') --len;
  std::string s;
  if (g.negative) s += '-';
  s += digits[0];
  if (len > 1) {
    s += DecimalSeparator;
    s.append(digits + 1, static_cast<std::size_t>(len - 1));
  }
  s += 'E';
  s += WholeText(g.exp - 1);
  return s;
}

}  // namespace

std::int64_t RoundHalfEven(double v) {
  if (!std::isfinite(v) || std::fabs(v) >= kTwoPow63) throw Failure("value out of the integer range");
  // From the value's bits, in integers: no mode of the floating-point unit's can change the
  // result, and the 32-bit build takes no x87 step (its trunc, fmod and conversion to 64 bits
  // each take one). |v| = m x 2^e exactly.
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0) return 0;  // zero or subnormal: below 1/2
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int e = biased - 1075;
  std::uint64_t r;
  if (e >= 0) {
    r = m << e;  // below 2^63: the range was checked
  } else if (e < -53) {
    r = 0;  // below 2^53 x 2^-54 = 1/2
  } else {
    const int shift = -e;  // 1 to 53
    r = m >> shift;
    const std::uint64_t rest = m & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (r & 1u) != 0)) ++r;
  }
  const std::int64_t magnitude = static_cast<std::int64_t>(r);
  return (bits >> 63) != 0 ? -magnitude : magnitude;
}

namespace {

// Two's complement reading of the low word without an out-of-range conversion.
std::int32_t LowWord(std::int64_t n) {
  const std::uint32_t low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(n));
  if (low < 0x80000000u) return static_cast<std::int32_t>(low);
  return -static_cast<std::int32_t>(~low) - 1;
}

}  // namespace

namespace detail {

std::int32_t RoundLow32Far(double v) { return LowWord(RoundHalfEven(v)); }

}  // namespace detail

float IntPart(float v) { return std::trunc(v); }

std::string WholeText(std::int64_t n) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, res.ptr);
}

namespace {

// The fixed text's integer (the value times 10^decimals, made whole) read straight from the
// value's bits, where that is sure to be what the 18 digits and the cut give. x = m x 2^e2 x 10^d
// is m x 5^d / 2^k with k = -(e2 + d): for k from 1 to 63 it is exact in 64 bits (m x 5^d is below
// 2^53 x 625 < 2^63), a whole part w and a fraction f. The 18 digits round x at j = 18 - digits(w)
// places after its point (ties to even), and the cut then rounds half up. Together they give w + 1
// when f is 1/2 or more (1/2 stands at j places, and rounding keeps the order), and w when f lies
// below 1/2 by more than half a unit of the j-th place, which the first rounding cannot cross. In
// that band the two roundings may part (2.675 with 2 decimals: its double lies just under it, and
// its 18 digits round up to the half), and the general path decides; the band is taken as 2^-3j,
// wider than 10^-j / 2. Values below 10^-d (w of 0), with a w of 17 digits or more, or too large to
// need a shift take the general path too. Whole numbers, halves, eighths and most prices pass.
bool ShortFixed(const Parts& p, int decimals, std::uint64_t& t) {
  static constexpr std::uint32_t kPow5[5] = {1u, 5u, 25u, 125u, 625u};
  if (!p.normal || decimals < 0 || decimals > 4) return false;
  const int k = -(p.e2 + decimals);
  if (k <= 0 || k > 63) return false;
  const std::uint64_t scaled = p.m * kPow5[decimals];
  const std::uint64_t whole = scaled >> k;
  if (whole == 0) return false;
  const int j = 18 - DigitCount(whole);
  if (j < 2) return false;
  const std::uint64_t half = std::uint64_t{1} << (k - 1);  // 1/2 in units of 2^-k
  const std::uint64_t frac = scaled & ((half << 1) - 1);
  if (frac >= half) {
    t = whole + 1;
    return true;
  }
  // Within the band below 1/2: (1/2 - f) x 2^k at most 2^(k - 3j). Where k < 3j the band is
  // narrower than one unit of 2^-k, and f, a whole number of them below 1/2, lies outside it.
  if (k >= 3 * j && half - frac <= (std::uint64_t{1} << (k - 3 * j))) return false;
  t = whole;
  return true;
}

// The value times 10^decimals made whole (q), written with its decimals.
void PutScaled(Text& s, bool negative, std::uint64_t q, int decimals) {
  if (negative && q != 0) s.Put('-');
  const std::uint64_t unit = kPow10[decimals];
  // Most such integers are below 2^32: one 32-bit division.
  std::uint64_t whole, rest;
  if (q < (std::uint64_t{1} << 32) && unit < (std::uint64_t{1} << 32)) {
    whole = static_cast<std::uint32_t>(q) / static_cast<std::uint32_t>(unit);
    rest = static_cast<std::uint32_t>(q) - static_cast<std::uint32_t>(whole) * static_cast<std::uint32_t>(unit);
  } else {
    whole = q / unit;
    rest = q - whole * unit;
  }
  s.Digits(whole, whole == 0 ? 1 : DigitCount(whole));
  s.Put(DecimalSeparator);
  s.Digits(rest, decimals);
}

}  // namespace

std::string FixedText(double v, int decimals) {
  const Parts p = TakeApart(v);
  if (p.kind == Kind::Infinite || p.kind == Kind::NaN) return NonFiniteText(p);
  Text s;
  std::uint64_t exact = 0;
  if (ShortFixed(p, decimals, exact)) {
    PutScaled(s, p.negative, exact, decimals);
    return s.Str();
  }
  const Digits18 g = EighteenDigits(v, p);
  if (g.n != 0 && g.exp > 18) return EighteenDigitText(g);  // 10^18 and more
  const int keep = g.exp + decimals;
  if (g.n == 0 || keep <= 18) {
    // The value times 10^decimals, made whole by the cut.
    PutScaled(s, g.negative, g.n == 0 ? 0 : CutHalfUp(g.n, keep), decimals);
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
  const Digits18 g = EighteenDigits(v, p);
  if (g.n == 0) return "0";
  return GeneralDigits(g);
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
