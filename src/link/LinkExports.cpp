// The exports of the trading-application link.
#include "frame/ExportTable.h"
#include "frame/exports.h"

using orv::Call;
using orv::RunExport;

ORV_EXPORT Orv(TFormulaArgs* a) {
  return RunExport(a, orv::kCommandValues, [](const Call&) -> std::optional<float> { return std::nullopt; });
}

ORV_EXPORT OrvN(TFormulaArgs* a) {
  return RunExport(a, orv::kCommandValues, [](const Call&) -> std::optional<float> { return std::nullopt; });
}

ORV_EXPORT OrvC(TFormulaArgs* a) {
  return RunExport(a, orv::kCommandValues, [](const Call&) -> std::optional<float> { return std::nullopt; });
}

ORV_EXPORT OrvSET(TFormulaArgs* a) {
  return RunExport(a, orv::kCommandValues, [](const Call&) -> std::optional<float> { return std::nullopt; });
}

ORV_EXPORT OrvGET(TFormulaArgs* a) {
  return RunExport(a, orv::kQueryValues, [](const Call&) -> std::optional<float> { return std::nullopt; });
}

ORV_EXPORT OrvR(TFormulaArgs* a) {
  return RunExport(a, orv::kControlValues, [](const Call&) -> std::optional<float> { return std::nullopt; });
}

ORV_EXPORT OrvCD(TFormulaArgs* a) {
  return RunExport(a, orv::kControlValues, [](const Call&) -> std::optional<float> { return std::nullopt; });
}
