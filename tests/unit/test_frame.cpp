// The export frame on the real exports: the guard values, the slots left alone, the return
// value, and the record without a result slot.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <vector>

#include "frame/error.h"
#include "frame/exports.h"
#include "frame/frame.h"
#include "native_fixture.h"

namespace {

using ExportFn = std::int32_t (*)(TFormulaArgs*);

struct ExportRow {
  const char* name;
  ExportFn fn;
  float guardValue;  // what a failed common guard leaves in the last slot
};

const ExportRow kExports[] = {
    {"Orv", Orv, 1.0f},         {"OrvN", OrvN, 1.0f},
    {"OrvC", OrvC, 1.0f},       {"OrvSET", OrvSET, 1.0f},
    {"OrvSAVE", OrvSAVE, 0.0f}, {"OrvGET", OrvGET, -10000.0f},
    {"OrvBLK", OrvBLK, 0.0f},   {"OrvDIR", OrvDIR, 0.0f},
    {"OrvR", OrvR, 1.0f},       {"OrvCD", OrvCD, 1.0f},
    {"OrvMEMBLK", OrvMEMBLK, 0.0f}, {"OrvMEMDATA1", OrvMEMDATA1, 0.0f},
    {"OrvMEMDATA2", OrvMEMDATA2, 0.0f}, {"OrvRDM", OrvRDM, 0.0f},
};

// A host record of five bars whose result slots hold 7777 before the call.
struct Record {
  float p[4] = {1, 2, 3, 4};
  std::vector<TBar> bars = std::vector<TBar>(5);
  std::vector<float> results = std::vector<float>(5, 7777.0f);
  TFormulaArgs a{};
  Record() {
    a.Code = "600000";
    a.BarCount = 5;
    a.Bars = bars.data();
    a.ParamStart = -1;
    a.Param1 = &p[0];
    a.Param2 = &p[1];
    a.Param3 = &p[2];
    a.Param4 = &p[3];
    a.Results = results.data();
    bars[4].Price = 10.5f;
    bars[4].Time = 1704159000;
  }
};

class Frame : public NativeTest {};

TEST_F(Frame, FailedGuardLeavesTheGuardValueAndDoesNothingElse) {
  plat::native::SimWindow trader;
  trader.title = "[1] Orv\xB9\xC9\xC6\xB1\xD7\xD4\xB6\xAF\xBD\xBB\xD2\xD7\xCF\xB5\xCD\xB3";
  trader.className = "TForm1";
  plat::native::AddWindow(trader);
  MakeDirs("C:\\Host\\USERDATA\\OrvData");

  struct Breach {
    const char* what;
    void (*apply)(TFormulaArgs&);
  } breaches[] = {
      {"Param1 absent", [](TFormulaArgs& a) { a.Param1 = nullptr; }},
      {"ParamStart 0", [](TFormulaArgs& a) { a.ParamStart = 0; }},
      {"ParamStart positive", [](TFormulaArgs& a) { a.ParamStart = 7; }},
      {"Param2 absent", [](TFormulaArgs& a) { a.Param2 = nullptr; }},
  };
  for (const ExportRow& e : kExports) {
    for (const Breach& b : breaches) {
      SCOPED_TRACE(std::string(e.name) + ": " + b.what);
      Record r;
      b.apply(r.a);
      EXPECT_EQ(e.fn(&r.a), 4);
      EXPECT_EQ(r.results[4], e.guardValue);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(r.results[i], 7777.0f);
    }
  }
  EXPECT_TRUE(plat::native::SentMessages().empty());
  EXPECT_EQ(plat::native::ThreadsStarted(), 0);
}

TEST_F(Frame, NoResultSlotMeansNothingIsWritten) {
  for (const ExportRow& e : kExports) {
    SCOPED_TRACE(e.name);
    for (int count : {0, -1, -2147483647 - 1}) {
      Record r;
      r.a.BarCount = count;
      EXPECT_EQ(e.fn(&r.a), -1);
      for (float v : r.results) EXPECT_EQ(v, 7777.0f);
    }
    Record r;
    r.a.Results = nullptr;
    EXPECT_EQ(e.fn(&r.a), -1);
    EXPECT_EQ(e.fn(nullptr), -1);
  }
}

constexpr orv::ExportValues kValues{-5.0f, 2.0f, -3.0f};

std::int32_t RunWith(Record& r, std::function<std::optional<float>(const orv::Call&)> body) {
  return orv::RunExport(&r.a, kValues, body);
}

TEST_F(Frame, BodyResultOwnCheckAndEveryKindOfException) {
  Record r;
  EXPECT_EQ(RunWith(r, [](const orv::Call&) { return std::optional<float>(42.5f); }), 4);
  EXPECT_EQ(r.results[4], 42.5f);
  RunWith(r, [](const orv::Call&) { return std::optional<float>(); });
  EXPECT_EQ(r.results[4], 2.0f);
  RunWith(r, [](const orv::Call&) -> std::optional<float> { throw orv::Failure("x"); });
  EXPECT_EQ(r.results[4], -3.0f);
  RunWith(r, [](const orv::Call&) -> std::optional<float> { throw std::bad_alloc(); });
  EXPECT_EQ(r.results[4], -3.0f);
  RunWith(r, [](const orv::Call&) -> std::optional<float> { throw 7; });
  EXPECT_EQ(r.results[4], -3.0f);
  // Rounding a value that has no integer fails the body instead of giving an arbitrary number.
  RunWith(r, [](const orv::Call& c) -> std::optional<float> { return float(orv::RoundHalfEven(c.P1())); });
  EXPECT_EQ(r.results[4], 1.0f);
  r.p[0] = std::nanf("");
  RunWith(r, [](const orv::Call& c) -> std::optional<float> { return float(orv::RoundHalfEven(c.P1())); });
  EXPECT_EQ(r.results[4], -3.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.results[i], 7777.0f);
}

TEST_F(Frame, EntryValueStandsWhileTheBodyRuns) {
  Record r;
  float seen = 0;
  RunWith(r, [&](const orv::Call&) {
    seen = r.results[4];
    return std::optional<float>(1.0f);
  });
  EXPECT_EQ(seen, -5.0f);
}

TEST_F(Frame, CallViewTrimsTheCodeAndReadsTheLastBar) {
  Record r;
  struct {
    const char* code;
    const char* trimmed;
  } cases[] = {{"\t 600000\r\n", "600000"}, {nullptr, ""}, {"", ""}, {" 60 00 ", "60 00"}};
  for (auto& c : cases) {
    r.a.Code = c.code;
    std::string got;
    RunWith(r, [&](const orv::Call& call) {
      got = call.Code();
      return std::optional<float>(call.LastBar().Price);
    });
    EXPECT_EQ(got, c.trimmed);
    EXPECT_EQ(r.results[4], 10.5f);
  }
  r.a.Bars = nullptr;
  RunWith(r, [&](const orv::Call& call) { return std::optional<float>(call.LastBar().Price); });
  EXPECT_EQ(r.results[4], -3.0f);
  r.a.Param3 = nullptr;
  RunWith(r, [&](const orv::Call& call) {
    return std::optional<float>(call.HasP3() ? 1.0f : call.HasP4() ? 2.0f : 3.0f);
  });
  EXPECT_EQ(r.results[4], 2.0f);
}

}  // namespace
