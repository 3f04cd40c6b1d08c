// The exports of the formula memory.
#include "frame/ExportTable.h"
#include "frame/exports.h"

using orv::Call;
using orv::RunExport;

ORV_EXPORT OrvMEMBLK(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call&) -> std::optional<float> { return std::nullopt; });
}

ORV_EXPORT OrvMEMDATA1(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call&) -> std::optional<float> { return std::nullopt; });
}

ORV_EXPORT OrvMEMDATA2(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call&) -> std::optional<float> { return std::nullopt; });
}
