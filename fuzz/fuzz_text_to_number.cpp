// Text to number against the exact reference: the text's form checked from the rule, its exact
// rational value in arbitrary precision rounded to a 64-bit mantissa and then to a float.
// Input: the text itself (up to 300 bytes); its first byte's low bit picks the separator.
#include <gmp.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/HostFunc.h"
#include "frame/textparse.h"
#include "reference_gmp.h"

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The accepted form, from the rule: spaces, a sign, digits, the separator and digits, E or e with
// a sign and digits, spaces, the end; at least one digit or the separator after the sign.
bool RuleValue(const std::string& t, char sep, float& out) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  while (i < n && t[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string digits;
  long fraction = 0;
  bool any = false;
  while (i < n && Digit(t[i])) { digits += t[i++]; any = true; }
  if (i < n && t[i] == sep) {
    any = true;
    ++i;
    while (i < n && Digit(t[i])) { digits += t[i++]; ++fraction; }
  }
  if (!any) return false;
  long exponent = 0;
  if (i < n && (t[i] == 'E' || t[i] == 'e')) {
    ++i;
    bool eneg = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) eneg = t[i++] == '-';
    while (i < n && Digit(t[i])) {
      if (exponent < 100000000) exponent = exponent * 10 + (t[i] - '0');
      ++i;
    }
    if (eneg) exponent = -exponent;
  }
  while (i < n && t[i] == ' ') ++i;
  if (i != n) return false;
  mpz_t num;
  mpz_init(num);
  if (!digits.empty()) mpz_set_str(num, digits.c_str(), 10);
  float f = 0.0f;
  if (mpz_sgn(num) != 0) f = fuzzref::RoundTwice(num, exponent - fraction);
  mpz_clear(num);
  out = negative ? -f : f;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 300) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char sep = (size > 0 && (data[0] & 0x80) != 0 && (data[0] & 1) != 0) ? ',' : '.';
  orv::DecimalSeparator = sep;
  float want = 0, got = 12345.0f;
  const bool wantOk = RuleValue(text, sep, want);
  const bool ok = orv::TryTextToNumber(text, got);
  orv::DecimalSeparator = '.';
  if (ok != wantOk) {
    std::fprintf(stderr, "\"%s\": converts %d, the rule says %d\n", text.c_str(), ok, wantOk);
    std::abort();
  }
  if (!ok) {
    if (got != 12345.0f) {
      std::fprintf(stderr, "\"%s\": the value was touched on a refusal\n", text.c_str());
      std::abort();
    }
    return 0;
  }
  if (std::memcmp(&got, &want, sizeof got) != 0) {
    std::fprintf(stderr, "\"%s\": %a, the rule gives %a\n", text.c_str(), got, want);
    std::abort();
  }
  return 0;
}
