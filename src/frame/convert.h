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
// The low 32 bits of RoundHalfEven, where the rounded value is used as a 32-bit integer.
std::int32_t RoundLow32(double v);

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
