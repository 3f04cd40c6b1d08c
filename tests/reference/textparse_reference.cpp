#include "reference/textparse_reference.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "frame/HostFunc.h"

namespace orv {
namespace ref {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::int64_t kExponentBound = 1000000000;

}  // namespace

bool TryTextToNumber(const std::string& text, long double& value) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = (text[i++] == '-');

  // The significant digits, integer and fraction run together, with leading zeros dropped.
  std::string mantissa;
  std::int64_t fracDigits = 0;
  bool any = false;
  for (; i < n && IsDigit(text[i]); ++i) {
    any = true;
    if (!mantissa.empty() || text[i] != '0') mantissa.push_back(text[i]);
  }
  if (i < n && text[i] == DecimalSeparator) {
    any = true;  // a lone separator reads as zero
    for (++i; i < n && IsDigit(text[i]); ++i) {
      if (fracDigits < kExponentBound) ++fracDigits;
      if (!mantissa.empty() || text[i] != '0') mantissa.push_back(text[i]);
    }
  }
  if (!any) return false;

  // An exponent letter without digits after it ("5E", "5E+") leaves the value as it is.
  std::int64_t exponent = 0;
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool expNegative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) expNegative = (text[i++] == '-');
    for (; i < n && IsDigit(text[i]); ++i) {
      if (exponent < kExponentBound) exponent = exponent * 10 + (text[i] - '0');
    }
    if (expNegative) exponent = -exponent;
  }
  while (i < n && text[i] == ' ') ++i;
  if (i != n) return false;

  // strtold rounds to the 64-bit mantissa of long double. The text handed to it has no decimal
  // point, so the C run-time's own locale cannot change how it reads.
  if (mantissa.empty()) {
    value = negative ? -0.0L : 0.0L;
    return true;
  }
  std::string canonical = negative ? "-" : "";
  canonical += mantissa;
  canonical += 'E';
  char buf[24];
  canonical.append(buf, std::to_chars(buf, buf + sizeof buf, exponent - fracDigits).ptr);
  value = std::strtold(canonical.c_str(), nullptr);
  return true;
}

}  // namespace ref
}  // namespace orv
