// Text to number as first written: the accepted form checked by hand, then strtold on a
// canonical text (64-bit mantissa). Kept for the tests and fuzz targets, which check the integer
// reader against it text by text.
#pragma once

#include <string>

namespace orv {
namespace ref {

// The value with its 64-bit mantissa; false (value untouched) when the text does not convert.
bool TryTextToNumber(const std::string& text, long double& value);

}  // namespace ref
}  // namespace orv
