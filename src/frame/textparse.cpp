#include "frame/textparse.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame/HostFunc.h"
#include "frame/error.h"
#include "frame/wideint.h"
#include "platform/platform.h"

namespace orv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLead(const std::string& s, std::size_t i) {
  return plat::IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size();
}

// Bytes 1 to 32: the separators of comma text besides the comma.
bool IsBlank(unsigned char b) { return b >= 1 && b <= 32; }

// Exponents are held within this bound while they are read. Any text shorter than a gigabyte
// then still gives the same result: an infinity or zero, as strtold returns them.
constexpr std::int64_t kExponentBound = 1000000000;

std::string Replace(const std::string& text, const std::string& pattern, const std::string& with,
                    bool all) {
  if (pattern.empty()) return text;
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (text.compare(i, pattern.size(), pattern) == 0) {
      out += with;
      i += pattern.size();
      if (!all) break;
      continue;
    }
    const std::size_t len = IsLead(text, i) ? 2 : 1;
    out.append(text, i, len);
    i += len;
  }
  if (i < n) out.append(text, i, std::string::npos);
  return out;
}

}  // namespace

namespace {

// What the reader found in a text of the accepted form: the sign, the significant digits (leading
// zeros dropped) and the power of ten they are scaled by.
struct Scanned {
  bool negative = false;
  // The significant digits as an integer while there are at most 19 of them; zeros after the
  // 19th are counted in `dropped` and leave the value exact; any other digit after them sets
  // `long_` and the value is left to the wide reader.
  std::uint64_t w = 0;
  int significant = 0;
  std::int64_t dropped = 0;
  bool long_ = false;
  std::int64_t fracDigits = 0;
  std::int64_t exponent = 0;
  // Where the digits stand, for the wide reader.
  std::size_t intBegin = 0, intEnd = 0, fracBegin = 0, fracEnd = 0;
};

void TakeDigit(Scanned& s, char c) {
  if (s.significant == 0 && c == '0') return;  // a leading zero
  if (s.significant < 19) {
    s.w = s.w * 10 + static_cast<unsigned>(c - '0');
    ++s.significant;
  } else if (c == '0') {
    if (s.dropped < kExponentBound) ++s.dropped;
  } else {
    s.long_ = true;
  }
}

// The accepted form, checked by hand; false when the text does not convert.
bool Scan(std::string_view text, Scanned& s) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) s.negative = (text[i++] == '-');

  bool any = false;
  s.intBegin = i;
  for (; i < n && IsDigit(text[i]); ++i) {
    any = true;
    TakeDigit(s, text[i]);
  }
  s.intEnd = i;
  s.fracBegin = s.fracEnd = i;
  if (i < n && text[i] == DecimalSeparator) {
    any = true;  // a lone separator reads as zero
    s.fracBegin = ++i;
    for (; i < n && IsDigit(text[i]); ++i) {
      if (s.fracDigits < kExponentBound) ++s.fracDigits;
      TakeDigit(s, text[i]);
    }
    s.fracEnd = i;
  }
  if (!any) return false;

  // An exponent letter without digits after it ("5E", "5E+") leaves the value as it is.
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool expNegative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) expNegative = (text[i++] == '-');
    for (; i < n && IsDigit(text[i]); ++i) {
      if (s.exponent < kExponentBound) s.exponent = s.exponent * 10 + (text[i] - '0');
    }
    if (expNegative) s.exponent = -s.exponent;
  }
  while (i < n && text[i] == ' ') ++i;
  return i == n;
}

constexpr int kMaxPow5 = 27;

// 5^k for k = 0 to 27 (every power of five below 2^63); the divisor 10^k as 5^k shifted left until
// its top bit is set, with the reciprocal that wide::DivRem needs and the binary exponent that the
// shifts leave (the shift less k), side by side for each k.
struct Divisor {
  std::uint64_t norm = 0;
  std::uint64_t recip = 0;
  int exp = 0;
};

struct Pow5Divisors {
  std::uint64_t pow5[kMaxPow5 + 1];
  Divisor div[kMaxPow5 + 1];
  constexpr Pow5Divisors() : pow5(), div() {
    std::uint64_t v = 1;
    for (int k = 0; k <= kMaxPow5; ++k, v *= 5) {
      pow5[k] = v;
      const int shift = wide::LeadingZeros(v);
      div[k].norm = v << shift;
      div[k].recip = wide::Reciprocal(div[k].norm);
      div[k].exp = shift - k;
    }
  }
};
constexpr Pow5Divisors kPow5{};

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

// Rounds the 64-bit mantissa up by one when asked; a carry out of the top bit leaves 2^63 with
// the exponent raised.
void RoundUp(bool up, std::uint64_t& m, int& e2) {
  if (!up) return;
  if (++m == 0) {
    m = kTop;
    ++e2;
  }
}

// The float of w x 10^q (w nonzero): first the nearest value with a 64-bit mantissa (ties to even),
// then the nearest float to that (ties to even), as the wide value stored into a float is rounded
// twice. All in integers: for q >= 0 the value is the 128-bit w x 5^q times 2^q; for q < 0 it is
// w / 5^-q times 2^q, one 128-by-64-bit division whose remainder decides the first rounding.
// Answers false when |q| is above 27.
bool ScaleToFloat(std::uint64_t w, std::int64_t q, bool negative, float& out) {
  std::uint64_t m = 0;  // the value is m x 2^e2, 2^63 <= m < 2^64
  int e2 = 0;
  if (q >= 0) {
    if (q > kMaxPow5) return false;
    const int k = static_cast<int>(q);
    const wide::U128 p = wide::Mul64(w, kPow5.pow5[k]);
    const int len = wide::BitLength(p);
    if (len <= 64) {
      m = p.lo << (64 - len);
      e2 = k + len - 64;
    } else {
      const int r = len - 64;
      m = wide::Shr(p, r).lo;
      e2 = k + r;
      const wide::U128 rest = wide::LowBits(p, r);
      const wide::U128 half = wide::Shl(wide::U128{0, 1}, r - 1);
      RoundUp(rest > half || (rest == half && (m & 1u) != 0), m, e2);
    }
  } else {
    if (q < -kMaxPow5) return false;
    const int k = static_cast<int>(-q);
    const Divisor& dv = kPow5.div[k];
    const int lz = wide::LeadingZeros(w);
    const std::uint64_t top = w << lz;  // w x 2^lz, top bit set
    std::uint64_t rem = 0;
    int base = 64;
    if (top < dv.norm) {
      m = wide::DivRem(top, 0, dv.norm, dv.recip, rem);  // top x 2^64 / d
    } else {
      m = wide::DivRem(top >> 1, top << 63, dv.norm, dv.recip, rem);  // top x 2^63 / d
      base = 63;
    }
    // w / 10^k = top x 2^-lz / (d x 2^-shift x 2^k) = (top x 2^base / d) x 2^(shift - k - lz - base).
    e2 = dv.exp - lz - base;
    RoundUp(rem > dv.norm - rem || (rem == dv.norm - rem && (m & 1u) != 0), m, e2);
  }

  // The second rounding, to 24 bits.
  std::uint32_t f = static_cast<std::uint32_t>(m >> 40);
  const std::uint64_t rest = m & ((std::uint64_t{1} << 40) - 1);
  const std::uint64_t half = std::uint64_t{1} << 39;
  int e = e2 + 40;  // the value is f x 2^e
  if (rest > half || (rest == half && (f & 1u) != 0)) {
    if (++f == (std::uint32_t{1} << 24)) {
      f = std::uint32_t{1} << 23;
      ++e;
    }
  }
  const int biased = e + 23 + 127;
  if (biased <= 0) return false;  // below the normal floats: not reached for |q| <= 27
  std::uint32_t bits = biased >= 255 ? 0x7F800000u : (static_cast<std::uint32_t>(biased) << 23) | (f & 0x7FFFFFu);
  if (negative) bits |= 0x80000000u;
  std::memcpy(&out, &bits, sizeof out);
  return true;
}

// A whole number w (not 0, below 2^64) as a float: it has 64 bits exactly, so the first rounding
// changes nothing and only the rounding to 24 bits remains.
float WholeToFloat(std::uint64_t w, bool negative) {
  const int lz = wide::LeadingZeros(w);
  const std::uint64_t m = w << lz;  // the value is m x 2^-lz
  std::uint32_t f = static_cast<std::uint32_t>(m >> 40);
  const std::uint64_t rest = m & ((std::uint64_t{1} << 40) - 1);
  const std::uint64_t half = std::uint64_t{1} << 39;
  int e = 40 - lz;  // the value is f x 2^e
  if (rest > half || (rest == half && (f & 1u) != 0)) {
    if (++f == (std::uint32_t{1} << 24)) {
      f = std::uint32_t{1} << 23;
      ++e;
    }
  }
  std::uint32_t bits = (static_cast<std::uint32_t>(e + 23 + 127) << 23) | (f & 0x7FFFFFu);
  if (negative) bits |= 0x80000000u;
  float out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

constexpr std::uint32_t kPow10Small[10] = {1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u,
                                           100000000u, 1000000000u};

// n / d and its remainder, where the quotient is known to fit 32 bits: the 32-bit build's one
// division instruction, not the run-time's general 64-bit division.
inline std::uint32_t DivideWithin32(std::uint64_t n, std::uint32_t d, std::uint32_t& r) {
#if defined(__i386__)
  std::uint32_t q;
  asm("divl %4" : "=a"(q), "=d"(r) : "a"(static_cast<std::uint32_t>(n)), "d"(static_cast<std::uint32_t>(n >> 32)), "rm"(d));
  return q;
#else
  r = static_cast<std::uint32_t>(n % d);
  return static_cast<std::uint32_t>(n / d);
#endif
}

// The usual field or price, w / 10^k with w below 2^32 and k from 1 to 9, with one 64-by-32-bit
// division: a 32-bit quotient and its remainder. Rounding once to 24 bits then gives what rounding
// to 64 bits first gives: the 64-bit value could only land on a point halfway between two floats
// if the text lay within 2^-33 quotient units of it, and with a divisor below 2^30 the text is
// either on the point or at least 2^-30 away.
bool SmallQuotient(std::uint32_t w, int k, bool negative, float& out) {
  const std::uint32_t d = kPow10Small[k];
  // w x 2^s / d in [2^31, 2^32): s from the bit lengths, one step of correction. With w of a bits
  // and d of b, w x 2^s lies in [2^(31+b), 2^(32+b)) and d in [2^b, 2^(b+1)), so the quotient lies
  // in (2^30, 2^32), and after the correction it is at most twice that plus one: it always fits
  // 32 bits.
  int s = 31 - (31 - __builtin_clz(w)) + (31 - __builtin_clz(d));
  std::uint64_t n = static_cast<std::uint64_t>(w) << s;
  std::uint32_t r32 = 0;
  std::uint64_t q = DivideWithin32(n, d, r32);
  if (q < (std::uint64_t{1} << 31)) {
    ++s;
    n <<= 1;
    q = DivideWithin32(n, d, r32);
  }
  const std::uint64_t r = r32;
  std::uint32_t f = static_cast<std::uint32_t>(q >> 8);
  const std::uint32_t low = static_cast<std::uint32_t>(q & 0xFFu);
  int e = 8 - s;  // the value is f x 2^e before rounding
  if (low > 0x80u || (low == 0x80u && (r != 0 || (f & 1u) != 0))) {
    if (++f == (std::uint32_t{1} << 24)) {
      f = std::uint32_t{1} << 23;
      ++e;
    }
  }
  const int biased = e + 23 + 127;
  if (biased <= 0) return false;
  std::uint32_t bits = (static_cast<std::uint32_t>(biased) << 23) | (f & 0x7FFFFFu);
  if (negative) bits |= 0x80000000u;
  std::memcpy(&out, &bits, sizeof out);
  return true;
}

// The texts the integer reader leaves (more than 19 significant digits that are not all zeros
// after the 19th, or a power of ten beyond 10^27 either way): strtold on a canonical text, which
// rounds to the 64-bit mantissa of long double; the store into a float rounds once more. The text
// handed to it has no decimal point, so the C run-time's own locale cannot change how it reads.
float WideValue(std::string_view text, const Scanned& s) {
  std::string canonical = s.negative ? "-" : "";
  bool started = false;
  auto take = [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      if (started || text[i] != '0') {
        canonical.push_back(text[i]);
        started = true;
      }
    }
  };
  take(s.intBegin, s.intEnd);
  take(s.fracBegin, s.fracEnd);
  canonical += 'E';
  char buf[24];
  canonical.append(buf, std::to_chars(buf, buf + sizeof buf, s.exponent - s.fracDigits).ptr);
  return static_cast<float>(std::strtold(canonical.c_str(), nullptr));
}

// The usual text, an optional "-", digits and at most one separator with at most 19 digits in all
// and nothing else, read in one short loop; false leaves the text to Scan.
bool QuickDecimal(std::string_view t, std::uint64_t& w, std::int64_t& q, bool& negative) {
  const char* p = t.data();
  const char* const end = p + t.size();
  negative = p != end && *p == '-';
  if (negative) ++p;
  if (end - p > 20 || p == end) return false;
  const char sep = DecimalSeparator;
  std::uint64_t v = 0;
  const char* point = nullptr;
  bool any = false;
  for (; p != end; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
    if (d < 10) {
      v = v * 10 + d;
      any = true;
    } else if (*p == sep && point == nullptr) {
      point = p;
    } else {
      return false;
    }
  }
  // Without a separator at most 19 digits fit the loop's bound of 20 bytes less the sign; with one
  // there are at most 19 digits as well.
  if (!any || (point == nullptr && end - (t.data() + (negative ? 1 : 0)) > 19)) return false;
  w = v;
  q = point == nullptr ? 0 : -(end - point - 1);
  return true;
}

}  // namespace

bool TryTextToNumber(std::string_view text, float& value) {
  {
    std::uint64_t w = 0;
    std::int64_t q = 0;
    bool negative = false;
    if (QuickDecimal(text, w, q, negative)) {
      if (w == 0) {
        value = negative ? -0.0f : 0.0f;
        return true;
      }
      if (q == 0) {
        value = WholeToFloat(w, negative);
        return true;
      }
      if (q < 0 && q >= -9 && w <= 0xFFFFFFFFu) {
        if (SmallQuotient(static_cast<std::uint32_t>(w), static_cast<int>(-q), negative, value)) return true;
      } else if (ScaleToFloat(w, q, negative, value)) {
        return true;
      }
    }
  }
  Scanned s;
  if (!Scan(text, s)) return false;
  if (s.w == 0 && !s.long_) {
    value = s.negative ? -0.0f : 0.0f;
    return true;
  }
  if (!s.long_ && ScaleToFloat(s.w, s.exponent - s.fracDigits + s.dropped, s.negative, value)) return true;
  value = WideValue(text, s);
  return true;
}

float TextToNumber(std::string_view text) {
  float v = 0;
  if (!TryTextToNumber(text, v)) throw Failure("not a number: " + std::string(text));
  return v;
}

std::string ReplaceAll(const std::string& text, const std::string& pattern, const std::string& with) {
  return Replace(text, pattern, with, true);
}

std::string ReplaceFirst(const std::string& text, const std::string& pattern, const std::string& with) {
  return Replace(text, pattern, with, false);
}

std::size_t ReadQuotedItem(std::string_view text, std::size_t at, std::string& out) {
  out.clear();
  const std::size_t n = text.size();
  std::size_t i = at + 1;
  bool closed = false;
  while (i < n) {
    if (text[i] == '"') {
      if (i + 1 < n && text[i + 1] == '"') {
        out.push_back('"');
        i += 2;
        continue;
      }
      ++i;
      closed = true;
      break;
    }
    const std::size_t len = plat::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < n ? 2 : 1;
    out.append(text.data() + i, len);
    i += len;
  }
  if (!closed && !out.empty()) out.pop_back();
  return i;
}

std::vector<std::string> CommaText(const std::string& whole) {
  std::vector<std::string> items;
  // The host's texts end at a NUL; a NUL inside would also stop the item scan from advancing.
  const std::string text = whole.substr(0, whole.find('\0'));
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < n && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
  };
  skipBlanks();
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      i = ReadQuotedItem(text, i, item);
    } else {
      while (i < n && static_cast<unsigned char>(text[i]) > 32 && text[i] != ',') {
        const std::size_t len = IsLead(text, i) ? 2 : 1;
        item.append(text, i, len);
        i += len;
      }
    }
    items.push_back(item);
    skipBlanks();
    if (i < n && text[i] == ',') {
      if (i + 1 == n) items.emplace_back();
      ++i;
      skipBlanks();
    }
  }
  return items;
}

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  // A NUL ends the text; what follows it is not read.
  const std::size_t n = std::min(bytes.size(), bytes.find('\0'));
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < n) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(bytes.substr(start, i - start));
      i += (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < n) lines.push_back(bytes.substr(start, n - start));
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

std::vector<std::string> ReadLinesFile(const std::string& path) {
  std::string bytes;
  if (!plat::ReadWholeFile(path, bytes)) throw Failure("cannot read " + path);
  return SplitLines(bytes);
}

void WriteLinesFile(const std::vector<std::string>& lines, const std::string& path) {
  if (!plat::WriteFileAtomic(path, JoinLines(lines))) throw Failure("cannot write " + path);
}

}  // namespace orv
