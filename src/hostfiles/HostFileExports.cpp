// The exports that write the host's data files.
#include "frame/ExportTable.h"
#include "frame/exports.h"

using orv::Call;
using orv::RunExport;

ORV_EXPORT OrvSAVE(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call&) -> std::optional<float> { return std::nullopt; });
}

ORV_EXPORT OrvBLK(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call&) -> std::optional<float> { return std::nullopt; });
}

ORV_EXPORT OrvDIR(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call&) -> std::optional<float> { return std::nullopt; });
}
