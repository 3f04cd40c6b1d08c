// Value conversions shared by the exports: rounding, number texts, trimming, searching.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// Nearest integer, ties to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2). A value that is not finite or
// whose magnitude is 2^63 or more has no such integer: Failure is thrown, so the export ends in its
// exception path.
std::int64_t RoundHalfEven(double v);
namespace detail {
std::int32_t RoundLow32Far(double v);  // RoundLow32 of a value outside the 32-bit range
}  // namespace detail

// The low 32 bits of RoundHalfEven, where the rounded value is used as a 32-bit integer. Inline:
// every export rounds its parameters with it on every call.
inline std::int32_t RoundLow32(double v) {
  // Every parameter a formula passes as a number of something lies well within 32 bits: there the
  // truncating conversion is exact and the fraction it leaves decides the rounding, without the
  // library calls of the general path. The step to the next integer wraps in 32 bits, as the low
  // word of the 64-bit result does (2147483647.5 rounds to 2^31, whose low word is -2^31).
  if (v > -2147483648.0 && v < 2147483648.0) {  // not fabs: the 32-bit build takes the x87 for it
    const std::int32_t t = static_cast<std::int32_t>(v);
    const double frac = v - static_cast<double>(t);  // exact
    std::uint32_t r = static_cast<std::uint32_t>(t);
    if (frac > 0.5 || (frac == 0.5 && (t & 1) != 0)) ++r;
    else if (frac < -0.5 || (frac == -0.5 && (t & 1) != 0)) --r;
    // Two's complement reading of the word without an out-of-range conversion.
    return r < 0x80000000u ? static_cast<std::int32_t>(r) : -static_cast<std::int32_t>(~r) - 1;
  }
  return detail::RoundLow32Far(v);
}

// The value with its fraction dropped toward zero, as a float (2.7 -> 2, -2.7 -> -2).
float IntPart(float v);

// Decimal digits, "-" when negative, no leading zeros, no group separators.
std::string WholeText(std::int64_t n);

// The "%.1f", "%.2f", "%.3f" forms: the exact value taken to 18 significant digits (ties to even),
// then cut half-up after the last decimal. decimals is 1, 2 or 3.
std::string FixedText(double v, int decimals);

// General number text: up to 15 significant digits, fixed notation for 1e-4 <= |v| < 1e15,
// otherwise d.dddE±x; "INF", "-INF", "NAN" for values that are not finite.
std::string GeneralText(double v);

// Removes leading and trailing bytes 0 to 32.
std::string Trim(const std::string& s);
// The same as a view into s, for readers that need no copy.
std::string_view TrimView(std::string_view s);

// 1-based position of needle in hay, byte for byte; 0 when absent or when either is empty.
int Pos(const std::string& needle, const std::string& hay);

// Case-insensitive containment by the ANSI code page's upper-casing; a match never starts on the
// second byte of a double-byte character. An empty needle is never found.
bool ContainsText(const std::string& needle, const std::string& hay);

// The same test with the haystack already upper-cased, for callers that search one text often.
bool ContainsUpper(const std::string& upperNeedle, const std::string& upperHay);

}  // namespace orv
