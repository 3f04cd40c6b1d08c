// The number texts as first written: digits from std::to_chars, cut as digit strings; and the
// rounding to an integer as first written, by the floating-point unit's trunc and fmod. Kept for
// the tests and fuzz targets, which check the integer conversions against them value by value.
#pragma once

#include <cstdint>
#include <string>

namespace orv {
namespace ref {

// As orv::FixedText and orv::GeneralText.
std::string FixedText(double v, int decimals);
std::string GeneralText(double v);
// As orv::RoundHalfEven.
std::int64_t RoundHalfEven(double v);

}  // namespace ref
}  // namespace orv
