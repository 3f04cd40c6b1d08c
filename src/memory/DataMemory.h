// Data memories: numbers in 2000 numbered slots (MemData1) and numbers per memory number and
// stock as key=value lines (MemData2), kept as "%.3f" texts.
#pragma once

#include <cstdint>
#include <string>

namespace orv {

// What an absent value parameter reads as.
constexpr float kNoValue = -1000000.0f;

// Operation 1 with a value above -1000000 writes slot `index`; anything else reads it. Index above
// 2000: 0 and no save check. Throws Failure for an index below 0 or past the store's lines, or an
// absent MemData1.
float DataMemory1(std::int32_t op, std::int32_t index, float value);

// Operations 1 set, 2 get, 3 remove the stock's entry, 4 remove memory n of every stock, 5 remove
// everything. Throws Failure for an absent MemData2 or a stored value that is not a number.
float DataMemory2(std::int32_t op, std::int32_t n, float value, const std::string& trimmedCode);

}  // namespace orv
