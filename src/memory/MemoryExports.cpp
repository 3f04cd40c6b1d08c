// The exports of the formula memory. Each first waits for its own store's load (at once when it
// is loaded).
#include "frame/ExportTable.h"
#include "frame/exports.h"
#include "memory/BlockMemory.h"
#include "memory/DataMemory.h"
#include "memory/MemoryStores.h"

using orv::Call;
using orv::RunExport;

ORV_EXPORT OrvMEMBLK(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call& c) -> std::optional<float> {
    orv::AwaitStoreLoad(orv::kMemBlk);
    orv::BlockRequest r;
    r.op = orv::RoundLow32(c.P1());
    r.n = orv::RoundLow32(c.P2());
    r.lastList = c.HasP3() ? c.P3() : 0.0f;
    r.window = c.HasP4() ? c.P4() : 0.0f;
    r.code = c.CodeView();
    return orv::BlockMemory(r);
  });
}

ORV_EXPORT OrvMEMDATA1(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call& c) -> std::optional<float> {
    orv::AwaitStoreLoad(orv::kMemData1);
    return orv::DataMemory1(orv::RoundLow32(c.P1()), orv::RoundLow32(c.P2()), c.HasP3() ? c.P3() : orv::kNoValue);
  });
}

ORV_EXPORT OrvMEMDATA2(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call& c) -> std::optional<float> {
    orv::AwaitStoreLoad(orv::kMemData2);
    bool failed = false;
    const float r = orv::DataMemory2(orv::RoundLow32(c.P1()), orv::RoundLow32(c.P2()),
                                     c.HasP3() ? c.P3() : orv::kNoValue, c.CodeView(), failed);
    if (failed) c.Fail("the stored value is not a number");
    return r;
  });
}
