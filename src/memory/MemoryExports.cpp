// The exports of the formula memory.
#include "frame/ExportTable.h"
#include "frame/exports.h"
#include "memory/BlockMemory.h"
#include "memory/DataMemory.h"

using orv::Call;
using orv::RunExport;

// Absent P3 and P4 count as 0. In operation 6 a window of 0 asks for every list: n 2 to lastList 5
// needs 4 matches, a window of 3 only 3.
ORV_EXPORT OrvMEMBLK(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call& c) -> std::optional<float> {
    orv::BlockRequest r;
    r.op = orv::RoundLow32(c.P1());
    r.n = orv::RoundLow32(c.P2());
    r.lastList = c.HasP3() ? c.P3() : 0.0f;
    r.window = c.HasP4() ? c.P4() : 0.0f;
    r.code = c.CodeView();
    return orv::BlockMemory(r);
  });
}

// Operation 1 without P3 reads the slot, since kNoValue is not above itself.
ORV_EXPORT OrvMEMDATA1(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call& c) -> std::optional<float> {
    return orv::DataMemory1(orv::RoundLow32(c.P1()), orv::RoundLow32(c.P2()), c.HasP3() ? c.P3() : orv::kNoValue);
  });
}

// Without P3, operation 1 gets -1000000, below its floor of -999999, so it stores nothing and
// returns 0.
ORV_EXPORT OrvMEMDATA2(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call& c) -> std::optional<float> {
    return orv::DataMemory2(orv::RoundLow32(c.P1()), orv::RoundLow32(c.P2()), c.HasP3() ? c.P3() : orv::kNoValue,
                            c.CodeView());
  });
}
