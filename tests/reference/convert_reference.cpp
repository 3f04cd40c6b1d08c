#include "reference/convert_reference.h"

#include <charconv>
#include <cmath>
#include <cstddef>

#include "frame/HostFunc.h"
#include "frame/convert.h"
#include "frame/error.h"

namespace orv {
namespace ref {

namespace {

// Significant digits of a value and its decimal exponent E: the value is 0.d1d2d3... x 10^E.
// An empty digit string is zero.
struct Digits {
  std::string d;
  int exp = 0;
  bool negative = false;
};

// The exact value taken to 18 significant digits, ties to even. std::to_chars is exact and
// correctly rounded on every library we build with, unlike the C printf family.
Digits EighteenDigits(double v) {
  Digits out;
  out.negative = std::signbit(v);
  if (v == 0) return out;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 17);
  // The text is d.ddddddddddddddddde[+-]xx.
  const char* p = buf;
  const char* end = res.ptr;
  for (; p != end && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') out.d.push_back(*p);
  }
  int e = 0;
  bool eneg = false;
  if (p != end) ++p;  // 'e'
  if (p != end && (*p == '+' || *p == '-')) eneg = (*p++ == '-');
  for (; p != end; ++p) e = e * 10 + (*p - '0');
  out.exp = (eneg ? -e : e) + 1;
  return out;
}

void DropTrailingZeros(Digits& g) {
  while (!g.d.empty() && g.d.back() == '0') g.d.pop_back();
}

// Keeps the first keep digits, rounding half up on the first one dropped; a carry past the first
// digit leaves the single digit 1 with the exponent raised. keep below 0 drops every digit.
void CutHalfUp(Digits& g, int keep) {
  if (keep < 0) {
    g.d.clear();
    return;
  }
  if (static_cast<std::size_t>(keep) >= g.d.size()) {
    DropTrailingZeros(g);
    return;
  }
  const bool up = g.d[static_cast<std::size_t>(keep)] >= '5';
  g.d.resize(static_cast<std::size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && g.d[static_cast<std::size_t>(i)] == '9') {
      g.d[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i >= 0) {
      ++g.d[static_cast<std::size_t>(i)];
    } else {
      g.d = "1";
      ++g.exp;
    }
  }
  DropTrailingZeros(g);
}

std::string NonFiniteText(double v) {
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

// The general form of the digits: fixed notation for -3 <= E <= 15, otherwise d.dddEx.
std::string GeneralForm(const Digits& g) {
  if (g.d.empty()) return "0";
  std::string s;
  if (g.negative) s.push_back('-');
  const int n = static_cast<int>(g.d.size());
  if (g.exp >= -3 && g.exp <= 15) {
    if (g.exp <= 0) {
      s.push_back('0');
      s.push_back(DecimalSeparator);
      s.append(static_cast<std::size_t>(-g.exp), '0');
      s += g.d;
    } else if (n <= g.exp) {
      s += g.d;
      s.append(static_cast<std::size_t>(g.exp - n), '0');
    } else {
      s.append(g.d, 0, static_cast<std::size_t>(g.exp));
      s.push_back(DecimalSeparator);
      s.append(g.d, static_cast<std::size_t>(g.exp), std::string::npos);
    }
    return s;
  }
  s.push_back(g.d[0]);
  if (n > 1) {
    s.push_back(DecimalSeparator);
    s.append(g.d, 1, std::string::npos);
  }
  s.push_back('E');
  s += WholeText(g.exp - 1);
  return s;
}

}  // namespace

std::string FixedText(double v, int decimals) {
  if (!std::isfinite(v)) return NonFiniteText(v);
  Digits g = EighteenDigits(v);
  if (std::fabs(v) >= 1e18) {
    DropTrailingZeros(g);
    return GeneralForm(g);
  }
  CutHalfUp(g, g.exp + decimals);
  std::string s;
  if (g.d.empty()) g.exp = 0;
  if (g.negative && !g.d.empty()) s.push_back('-');
  // Digit k (0-based) of the text's place value sequence; zeros wherever the digits have ended.
  const int n = static_cast<int>(g.d.size());
  auto digitAt = [&](int k) { return (k >= 0 && k < n) ? g.d[static_cast<std::size_t>(k)] : '0'; };
  if (g.exp <= 0) {
    s.push_back('0');
  } else {
    for (int k = 0; k < g.exp; ++k) s.push_back(digitAt(k));
  }
  s.push_back(DecimalSeparator);
  for (int k = 0; k < decimals; ++k) s.push_back(digitAt(g.exp + k));
  return s;
}

std::string GeneralText(double v) {
  if (!std::isfinite(v)) return NonFiniteText(v);
  Digits g = EighteenDigits(v);
  CutHalfUp(g, 15);
  return GeneralForm(g);
}

std::int64_t RoundHalfEven(double v) {
  if (!std::isfinite(v) || std::fabs(v) >= 9223372036854775808.0) throw Failure("value out of the integer range");
  double t = std::trunc(v);
  const double frac = std::fabs(v - t);  // exact: v and t share their leading bits
  const double step = v < 0 ? -1.0 : 1.0;
  if (frac > 0.5 || (frac == 0.5 && std::fmod(t, 2.0) != 0)) t += step;
  return static_cast<std::int64_t>(t);
}

}  // namespace ref
}  // namespace orv
