// Exact references for the fuzz targets, in arbitrary precision (GMP), written from the rules
// alone: a value's exact decimal expansion taken to 18 digits, and a text's exact rational value
// rounded to a 64-bit mantissa and then to a float.
#pragma once

#include <gmp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzzref {

// 18 significant digits of |v| (v finite, not zero), ties to even: digits and E with
// |v| ~ 0.d1d2...d18 x 10^E.
inline void EighteenDigits(double v, std::string& digits, int& exp) {
  int e2 = 0;
  const double fr = std::frexp(std::fabs(v), &e2);  // |v| = fr x 2^e2, 0.5 <= fr < 1
  mpz_t m, num, den, q, r, t;
  mpz_inits(m, num, den, q, r, t, nullptr);
  // fr x 2^53 is an integer below 2^53.
  mpz_set_d(m, std::ldexp(fr, 53));
  const long be = e2 - 53;  // |v| = m x 2^be
  // A first guess of E from the binary exponent, then corrected until 10^(E-1) <= |v| < 10^E.
  int E = static_cast<int>(std::floor((e2 - 1) * 0.30102999566398120)) + 1;
  for (;;) {
    // x = |v| x 10^(18 - E) = num / den
    mpz_set(num, m);
    mpz_set_ui(den, 1);
    if (be >= 0) mpz_mul_2exp(num, num, static_cast<mp_bitcnt_t>(be)); else mpz_mul_2exp(den, den, static_cast<mp_bitcnt_t>(-be));
    const int s = 18 - E;
    mpz_ui_pow_ui(t, 10, static_cast<unsigned long>(s >= 0 ? s : -s));
    if (s >= 0) mpz_mul(num, num, t); else mpz_mul(den, den, t);
    mpz_fdiv_qr(q, r, num, den);
    mpz_ui_pow_ui(t, 10, 18);
    if (mpz_cmp(q, t) >= 0) { ++E; continue; }
    mpz_ui_pow_ui(t, 10, 17);
    if (mpz_cmp(q, t) < 0) { --E; continue; }
    // Round to the nearest integer, ties to even.
    mpz_mul_2exp(r, r, 1);
    const int c = mpz_cmp(r, den);
    if (c > 0 || (c == 0 && mpz_odd_p(q))) mpz_add_ui(q, q, 1);
    mpz_ui_pow_ui(t, 10, 18);
    if (mpz_cmp(q, t) == 0) {
      mpz_ui_pow_ui(q, 10, 17);
      ++E;
    }
    break;
  }
  char* s = mpz_get_str(nullptr, 10, q);
  digits = s;
  void (*freefunc)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &freefunc);
  freefunc(s, std::strlen(s) + 1);
  exp = E;
  mpz_clears(m, num, den, q, r, t, nullptr);
}

// Keeps the first keep digits, half up on the first dropped; a carry past the first digit gives
// "1" with E raised; then trailing zeros go.
inline void CutHalfUp(std::string& d, int& exp, int keep) {
  if (keep < 0) { d.clear(); return; }
  if (static_cast<std::size_t>(keep) < d.size()) {
    const bool up = d[static_cast<std::size_t>(keep)] >= '5';
    d.resize(static_cast<std::size_t>(keep));
    if (up) {
      int i = keep - 1;
      while (i >= 0 && d[static_cast<std::size_t>(i)] == '9') d[static_cast<std::size_t>(i--)] = '0';
      if (i >= 0) ++d[static_cast<std::size_t>(i)]; else { d = "1"; ++exp; }
    }
  }
  while (!d.empty() && d.back() == '0') d.pop_back();
}

inline std::string General(const std::string& d, int exp, bool negative, char sep) {
  if (d.empty()) return "0";
  std::string s = negative ? "-" : "";
  const int n = static_cast<int>(d.size());
  if (exp >= -3 && exp <= 15) {
    if (exp <= 0) {
      s += '0';
      s += sep;
      s += std::string(static_cast<std::size_t>(-exp), '0') + d;
    } else if (n <= exp) {
      s += d + std::string(static_cast<std::size_t>(exp - n), '0');
    } else {
      s += d.substr(0, static_cast<std::size_t>(exp)) + sep + d.substr(static_cast<std::size_t>(exp));
    }
    return s;
  }
  s += d[0];
  if (n > 1) s += sep + d.substr(1);
  s += 'E' + std::to_string(exp - 1);
  return s;
}

inline std::string NonFinite(double v) { return std::isnan(v) ? "NAN" : (v < 0 ? "-INF" : "INF"); }

inline std::string FixedText(double v, int decimals, char sep) {
  if (!std::isfinite(v)) return NonFinite(v);
  std::string d;
  int exp = 0;
  if (v != 0) EighteenDigits(v, d, exp);
  const bool negative = std::signbit(v);
  if (std::fabs(v) >= 1e18) {
    CutHalfUp(d, exp, 18);
    return General(d, exp, negative, sep);
  }
  CutHalfUp(d, exp, exp + decimals);
  if (d.empty()) exp = 0;
  std::string s = (negative && !d.empty()) ? "-" : "";
  auto at = [&](int k) { return (k >= 0 && k < static_cast<int>(d.size())) ? d[static_cast<std::size_t>(k)] : '0'; };
  if (exp <= 0) s += '0'; else for (int k = 0; k < exp; ++k) s += at(k);
  s += sep;
  for (int k = 0; k < decimals; ++k) s += at(exp + k);
  return s;
}

inline std::string GeneralText(double v, char sep) {
  if (!std::isfinite(v)) return NonFinite(v);
  std::string d;
  int exp = 0;
  if (v != 0) EighteenDigits(v, d, exp);
  CutHalfUp(d, exp, 15);
  return General(d, exp, std::signbit(v), sep);
}

// x (positive rational) rounded to p significant bits, ties to even, with a floor on the
// exponent of the last bit (minExp; very negative for none). Written into out.
inline void RoundBits(mpq_t out, const mpq_t x, int p, long minExp) {
  mpz_t num, den, q, r;
  mpz_inits(num, den, q, r, nullptr);
  // The exponent e of the last kept bit: 2^(p-1) <= x / 2^e < 2^p, or minExp if larger.
  long e = static_cast<long>(mpz_sizeinbase(mpq_numref(x), 2)) - static_cast<long>(mpz_sizeinbase(mpq_denref(x), 2)) - p;
  for (;;) {
    long use = e < minExp ? minExp : e;
    mpz_set(num, mpq_numref(x));
    mpz_set(den, mpq_denref(x));
    if (use > 0) mpz_mul_2exp(den, den, static_cast<mp_bitcnt_t>(use)); else mpz_mul_2exp(num, num, static_cast<mp_bitcnt_t>(-use));
    mpz_fdiv_qr(q, r, num, den);
    const long bits = static_cast<long>(mpz_sizeinbase(q, 2));
    if (mpz_sgn(q) != 0 && bits > p) { ++e; continue; }
    if (e >= minExp && (mpz_sgn(q) == 0 || bits < p)) { --e; continue; }
    mpz_mul_2exp(r, r, 1);
    const int c = mpz_cmp(r, den);
    if (c > 0 || (c == 0 && mpz_odd_p(q))) mpz_add_ui(q, q, 1);
    mpq_set_z(out, q);
    mpz_set_ui(num, 1);
    mpz_mul_2exp(num, num, static_cast<mp_bitcnt_t>(use > 0 ? use : -use));
    mpq_t sc;
    mpq_init(sc);
    mpq_set_z(sc, num);
    if (use > 0) mpq_mul(out, out, sc); else mpq_div(out, out, sc);
    mpq_clear(sc);
    break;
  }
  mpz_clears(num, den, q, r, nullptr);
}

// The float of the text's exact value num x 10^exp10 (num > 0): to 64 bits first, then to a float
// (24 bits, subnormals below 2^-126, infinity from the halfway point past the largest float up).
inline float RoundTwice(const mpz_t num, long exp10) {
  // Beyond these the value is 0 or infinite whatever its digits (the texts are short).
  const long digits = static_cast<long>(mpz_sizeinbase(num, 10));
  if (exp10 + digits < -4000) return 0.0f;
  if (exp10 > 4000) return INFINITY;
  mpq_t x, r64, r24;
  mpq_inits(x, r64, r24, nullptr);
  mpz_t t;
  mpz_init(t);
  mpq_set_z(x, num);
  mpz_ui_pow_ui(t, 10, static_cast<unsigned long>(exp10 >= 0 ? exp10 : -exp10));
  mpq_t sc;
  mpq_init(sc);
  mpq_set_z(sc, t);
  if (exp10 >= 0) mpq_mul(x, x, sc); else mpq_div(x, x, sc);
  RoundBits(r64, x, 64, -16445);  // long double's smallest step
  RoundBits(r24, r64, 24, -149);  // float's smallest step
  float f;
  // The float from the rounded rational: compare with 2^128 first.
  mpz_set_ui(t, 1);
  mpz_mul_2exp(t, t, 128);
  mpq_set_z(sc, t);
  if (mpq_cmp(r24, sc) >= 0) {
    f = INFINITY;
  } else {
    f = static_cast<float>(mpq_get_d(r24));  // exact: r24 is a float
  }
  mpq_clears(x, r64, r24, sc, nullptr);
  mpz_clear(t);
  return f;
}

}  // namespace fuzzref
