// The exports of the trading-application link.
#include "frame/ExportTable.h"
#include "frame/exports.h"
#include "link/Commands.h"
#include "link/Query.h"
#include "link/WindowLink.h"
#include "ops/OrderGate.h"

using orv::Call;
using orv::RunExport;

namespace {

// Param4 is read only when Param3 is present.
orv::OrderInput Order(const Call& c) {
  orv::OrderInput in;
  in.action = c.P1();
  in.amount = c.P2();
  if (c.HasP3()) {
    in.p3 = c.P3();
    if (c.HasP4()) in.p4 = c.P4();
  }
  // Without bars the price stays unset: only an order that passes its tests needs it, so a
  // rejected one still reports 1.
  if (c.HasBars()) in.price = c.LastBar().Price;
  in.code = c.Code();
  return in;
}

std::optional<float> Opt3(const Call& c) { return c.HasP3() ? std::optional<float>(c.P3()) : std::nullopt; }
std::optional<float> Opt4(const Call& c) { return c.HasP4() ? std::optional<float>(c.P4()) : std::nullopt; }

// A command export reports 1.0 whether or not its values passed and a text went out, whether it
// was held back (paused, over a limit, a repeat) or reached no window.
float Send(const Call& c, const char* name, orv::CommandKind kind, const std::optional<std::string>& text) {
  if (text) orv::HandOver(name, kind, c.CodeView(), *text);
  else c.Note("the parameters were refused: nothing sent");
  return 1.0f;
}

constexpr orv::CommandKind kOrder = orv::CommandKind::Order;
constexpr orv::CommandKind kControl = orv::CommandKind::Control;

}  // namespace

ORV_EXPORT Orv(TFormulaArgs* a) {
  return RunExport(a, orv::kCommandValues, [](const Call& c) -> std::optional<float> {
    return Send(c, "Orv", kOrder, orv::OrvText(Order(c)));
  });
}

ORV_EXPORT OrvN(TFormulaArgs* a) {
  return RunExport(a, orv::kCommandValues, [](const Call& c) -> std::optional<float> {
    return Send(c, "OrvN", kOrder, orv::OrvNText(Order(c)));
  });
}

ORV_EXPORT OrvC(TFormulaArgs* a) {
  return RunExport(a, orv::kCommandValues, [](const Call& c) -> std::optional<float> {
    return Send(c, "OrvC", kControl, orv::OrvCText(c.P1(), c.P2(), Opt3(c), Opt4(c)));
  });
}

ORV_EXPORT OrvSET(TFormulaArgs* a) {
  return RunExport(a, orv::kCommandValues, [](const Call& c) -> std::optional<float> {
    return Send(c, "OrvSET", kControl, orv::OrvSETText(c.P1(), c.P2(), Opt3(c), c.Code()));
  });
}

ORV_EXPORT OrvGET(TFormulaArgs* a) {
  return RunExport(a, orv::kQueryValues, [](const Call& c) -> std::optional<float> {
    if (!(c.P1() >= 0 && c.P2() >= 0)) return std::nullopt;
    return orv::QueryAccount(c.P1(), c.P2(), c.Code());
  });
}

ORV_EXPORT OrvR(TFormulaArgs* a) {
  return RunExport(a, orv::kControlValues, [](const Call& c) -> std::optional<float> {
    return Send(c, "OrvR", kControl, orv::ControlText(c.P1(), c.P2(), '7'));
  });
}

ORV_EXPORT OrvCD(TFormulaArgs* a) {
  return RunExport(a, orv::kControlValues, [](const Call& c) -> std::optional<float> {
    return Send(c, "OrvCD", kControl, orv::ControlText(c.P1(), c.P2(), '8'));
  });
}
