// The number texts as first written: digits from std::to_chars, cut as digit strings. Kept for
// the tests and fuzz targets, which check the integer conversions against it value by value.
#pragma once

#include <string>

namespace orv {
namespace ref {

// As orv::FixedText and orv::GeneralText.
std::string FixedText(double v, int decimals);
std::string GeneralText(double v);

}  // namespace ref
}  // namespace orv
