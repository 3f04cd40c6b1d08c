// The formula utilities.
#include "frame/ExportTable.h"
#include "frame/exports.h"
#include "util/Random.h"

using orv::Call;
using orv::RunExport;

ORV_EXPORT OrvRDM(TFormulaArgs* a) {
  return RunExport(a, orv::kRandomValues, [](const Call& c) -> std::optional<float> {
    const std::int32_t lo = orv::RoundLow32(c.P1());
    const std::int32_t hi = orv::RoundLow32(c.P2());
    std::int32_t v = 0;
    // When RandomInteger returns false, the empty optional goes to RunExport instead of a number.
    if (!orv::RandomInteger(lo, hi, orv::LibraryRandom(), v)) return std::nullopt;
    // A float holds consecutive whole numbers only up to 16777216; beyond that the draw may be
    // rounded.
    return static_cast<float>(v);
  });
}
