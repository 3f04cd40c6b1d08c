// Data memories: numbers in 2000 numbered slots (MemData1) and numbers per memory number and
// stock as key=value lines (MemData2), kept as "%.3f" texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memory/BlockMemory.h"
#include "memory/StoreLines.h"

namespace orv {

// What an absent value parameter reads as.
constexpr float kNoValue = -1000000.0f;

// One read or write of slot `index` in the slots of a data memory 1; operation 1 with a value
// above -1000000 writes. Throws Failure for an index below 0 or past the slots.
StoreOutcome DataMemory1Operation(std::vector<std::string>& slots, std::int32_t op, std::int32_t index,
                                  float value);

// Operation 1 with a value above -1000000 writes slot `index`; anything else reads it. Index above
// 2000: 0 and no save check. Throws Failure for an index below 0 or past the store's lines, or an
// absent MemData1.
float DataMemory1(std::int32_t op, std::int32_t index, float value);

// One operation on the lines of a data memory 2. A stored value that is not a number fails the
// get (failed set, nothing changed).
StoreOutcome DataMemory2Operation(StoreLines& lines, std::int32_t op, std::int32_t n, float value,
                                  std::string_view trimmedCode);

// Operations 1 set, 2 get, 3 remove the stock's entry, 4 remove memory n of every stock, 5 remove
// everything. Throws Failure for an absent MemData2; a stored value that is not a number sets
// failed (the result is then not the answer).
float DataMemory2(std::int32_t op, std::int32_t n, float value, std::string_view trimmedCode, bool& failed);

}  // namespace orv
