// Account queries: the request text, the selector table and the walk that asks each
// trading-application window in turn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/Snapshot.h"

namespace orv {

// "0,1,2,3,4,n,5" for selectors below 6, "0,1,2,3,4,n,6" from 6 up.
std::string RequestText(std::int64_t selector, std::int64_t blockNumber);

// What the block answers for a selector, or nothing when this window does not answer.
std::optional<float> Answer(std::int64_t selector, const TAccountSnapshot& s, const std::string& code);

// The whole query for the parameters a (selector) and q (block number) and the trimmed code:
// the first window whose block answers gives the result, -10000 when none does.
float QueryAccount(float a, float q, const std::string& code);

constexpr float kNoAnswer = -10000.0f;

}  // namespace orv
