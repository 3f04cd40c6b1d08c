// Block memory: numbered lists of stocks kept in MemBlk, one entry line per stock and list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "memory/StoreLines.h"

namespace orv {

struct BlockRequest {
  std::int32_t op = 0;      // 0 to 6; any other value does nothing
  std::int32_t n = 0;       // the list number
  float lastList = 0.0f;    // operation 6: the last list number of the range (0 when absent)
  float window = 0.0f;      // operation 6: how many of the range's lists suffice (0 when absent)
  std::string_view code;    // the trimmed stock code: the caller's bytes, which outlive the request
};

// What one operation did: its result, whether it counts as a change, and whether the call ends
// with the save trigger.
struct StoreOutcome {
  float result = 0.0f;
  bool changed = false;
  bool trigger = true;
  // The operation failed as a throw would (nothing changed, no save check): the export answers its
  // failure value. A failure that is an answer, not a fault, takes no exception: under Windows an
  // exception costs microseconds.
  bool failed = false;
};

// One operation 0 to 6 on the lines of a block memory. Throws Failure when a number cannot be
// rounded.
StoreOutcome BlockOperation(StoreLines& lines, const BlockRequest& r);

// Runs one operation on MemBlk and its save trigger; the result value. Throws Failure when MemBlk
// is absent or a number cannot be rounded; the trigger is then not run.
float BlockMemory(const BlockRequest& r);

}  // namespace orv
