// The formula utilities.
#include "frame/ExportTable.h"
#include "frame/exports.h"

using orv::Call;
using orv::RunExport;

ORV_EXPORT OrvRDM(TFormulaArgs* a) {
  return RunExport(a, orv::kRandomValues, [](const Call&) -> std::optional<float> { return std::nullopt; });
}
