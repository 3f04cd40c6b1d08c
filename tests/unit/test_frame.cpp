// The export frame on the real exports: the guard values, the slots left alone, the return
// value, and the record without a result slot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "fp_state.h"
#include "frame/HostFunc.h"
#include "frame/error.h"
#include "frame/exports.h"
#include "frame/frame.h"
#include "link/Snapshot.h"
#include "memory/MemoryStores.h"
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
  // The record points into its own members, so a copy would still use the parameters and slots of
  // the first one; the tests change it in place. ParamStart is -1 because 0 and positive values
  // fail the guard.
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
    // With BarCount 5 the last bar and the result slot both have index 4.
    bars[4].Price = 10.5f;
    bars[4].Time = 1704159000;
  }
};

class Frame : public NativeTest {};

TEST_F(Frame, FailedGuardLeavesTheGuardValueAndDoesNothingElse) {
  // The window and the data folder are there so that a body run by mistake would have something to
  // act on; without them the checks for no messages and no threads would prove little.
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
      // The return value is the index of the last slot, 5 - 1 = 4, even when the guard fails; the
      // slots before it keep their 7777.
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
    // The last count is the smallest 32-bit value, written as a difference because 2147483648 does
    // not fit an int. Taking 1 from it would overflow, so the count has to be tested before a slot
    // index is made from it.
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

// The first value stands in the slot on entry, the second is left when the body returns no value,
// and the third when the body throws. The three differ, so the slot shows which path was taken.
constexpr orv::ExportValues kValues{-5.0f, 2.0f, -3.0f};

std::int32_t RunWith(Record& r, std::function<std::optional<float>(const orv::Call&)> body) {
  return orv::RunExportNamed("test", &r.a, kValues, body);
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
  // An int is no std::exception, so a handler for that class alone would let it through to the
  // caller.
  RunWith(r, [](const orv::Call&) -> std::optional<float> { throw 7; });
  EXPECT_EQ(r.results[4], -3.0f);
  // Rounding a value that has no integer fails the body instead of giving an arbitrary number.
  RunWith(r, [](const orv::Call& c) -> std::optional<float> { return float(orv::RoundHalfEven(c.P1())); });
  EXPECT_EQ(r.results[4], 1.0f);
  // Param1 points at p[0], so the body now reads a NaN, which has no integer; RoundHalfEven throws
  // and the failure value is left.
  r.p[0] = std::nanf("");
  RunWith(r, [](const orv::Call& c) -> std::optional<float> { return float(orv::RoundHalfEven(c.P1())); });
  EXPECT_EQ(r.results[4], -3.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.results[i], 7777.0f);
}

TEST_F(Frame, EntryValueStandsWhileTheBodyRuns) {
  Record r;
  float seen = 0;
  RunWith(r, [&](const orv::Call&) {
    // The slot has to be read inside the body, as the returned 1 replaces the entry value
    // afterwards.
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
  // Without bars, LastBar fails the body. The run after this one still has none but gives 2, since
  // its body asks for no bar; it also shows that a missing Param3 does not hide Param4.
  r.a.Bars = nullptr;
  RunWith(r, [&](const orv::Call& call) { return std::optional<float>(call.LastBar().Price); });
  EXPECT_EQ(r.results[4], -3.0f);
  r.a.Param3 = nullptr;
  RunWith(r, [&](const orv::Call& call) {
    return std::optional<float>(call.HasP3() ? 1.0f : call.HasP4() ? 2.0f : 3.0f);
  });
  EXPECT_EQ(r.results[4], 2.0f);
}

// Every export with parameters, prices, snapshot values and store texts that are not numbers or
// beyond the float range, called under each host's floating-point state: no exception reaches the
// caller, the caller's state is the same after every call, and every answer is the same, bit for
// bit, under every state.
TEST_F(Frame, EveryExportAnswersAlikeUnderEveryHostFloatingPointState) {
  // Each state's calls start from the same files: a host folder of their own.
  auto freshHost = [&](int n) {
    const std::string host = "C:\\Host" + std::to_string(n) + "\\";
    MakeDirs(host + "USERDATA\\OrvData");
    MakeDirs(host + "USERDATA\\block");
    MakeDirs(host + "USERDATA\\SelfData\\orv1");
    std::string data1;
    for (const char* t : {"1e39", "-1e39", "1e-50", "3.5e38", "INF", "nan"}) data1 += std::string(t) + "\r\n";
    PutFile(host + "USERDATA\\OrvData\\OrvMEMDATA1.OrvDll", data1);
    PutFile(host + "USERDATA\\OrvData\\OrvMEMDATA2.OrvDll", "Orv9OrvSH600000=1e39\r\n");
    // Savers from the state before have to end before their stores are released and the folders
    // are switched under them.
    plat::native::WaitForThreads();
    orv::ReleaseMemoryStores();
    // LoadMemoryStores takes no arguments, so the folders and the file extension have to be in
    // place before it is called.
    orv::HostDir = host;
    orv::DataDir = host + "USERDATA\\OrvData";
    orv::MemFileExt = ".OrvDll";
    orv::LoadMemoryStores();
  };
  plat::native::SimWindow trader;
  trader.title = "[1] Orv\xB9\xC9\xC6\xB1\xD7\xD4\xB6\xAF\xBD\xBB\xD2\xD7\xCF\xB5\xCD\xB3";
  trader.className = "TForm1";
  const plat::Window w = plat::native::AddWindow(trader);
  // The name of the block is built from the window, so the window has to be added first.
  auto* block = reinterpret_cast<orv::TAccountSnapshot*>(plat::native::PublishBlock(orv::SnapshotName(w, 1), orv::kSnapshotSize));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  block->Value0 = nan;
  block->Value1 = inf;
  block->Value2 = nan;
  block->Value3 = 3e38f;
  block->Value4 = -inf;
  block->BlockNumber = 1;
  const char records[] = "600000*1e39*-1e39*3e38*1e39,000001*-3e38*3e38*3e38*3e38";
  // sizeof counts the closing zero byte, so the text in the block is terminated.
  std::memcpy(block->RecordText, records, sizeof records);

  const float odd[] = {nan, inf, -inf, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                       1e30f, std::numeric_limits<float>::denorm_min(), -1.1e-39f};
  // A template is a set of ordinary parameters with one place for an odd value, so with eight odd
  // values it gives eight calls per export, each with a fresh record.
  struct Template {
    float p[4];
    int oddAt;  // the parameter (0 to 3) that takes each odd value in turn; 4: the bar's price
  };
  const Template templates[] = {{{1, 2, 3, 4}, 0}, {{1, 2, 3, 4}, 1}, {{1, 2, 3, 4}, 2}, {{1, 2, 3, 4}, 3},
                                {{0, 1, 1, 1}, 2},  {{1, 100, 0, 0}, 4}, {{0, 1, 0, 0}, 1}, {{5, 1, 0, 0}, 1},
                                {{11, 1, 0, 0}, 0}, {{2, 4, 0, 0}, 1}};
  std::vector<std::vector<std::uint32_t>> answers;
  std::vector<std::vector<std::string>> texts;
  int round = 0;
  for (const HostFpState& host : kHostFpStates) {
    SCOPED_TRACE(host.host);
    freshHost(round++);
    // The message list grows over the whole test, so the messages of this state are those from
    // this index on.
    const std::size_t sentBefore = plat::native::SentMessages().size();
    std::vector<std::uint32_t> bits;
    for (const ExportRow& e : kExports) {
      for (const Template& t : templates) {
        for (float v : odd) {
          if (e.fn == OrvRDM && t.oddAt != 0) continue;  // its draws differ from call to call
          Record r;
          for (int i = 0; i < 4; ++i) r.p[i] = t.p[i];
          if (t.oddAt < 4) r.p[t.oddAt] = v;
          else r.bars[4].Price = v;
          // OrvRDM runs only with the templates whose first parameter is odd, and here its second
          // one takes the same odd value, so that no ordinary pair of numbers is left to draw
          // from.
          if (e.fn == OrvRDM) r.p[1] = v;
          FpState before{}, after{};
          Under(host.cw, host.flags, host.mxcsr, [&] { e.fn(&r.a); }, before, after);
          EXPECT_EQ(before, after) << e.name;
          std::uint32_t b;
          // The bits are kept instead of the float because NaN is unequal to itself, and 0.0 and
          // -0.0 would count as equal.
          std::memcpy(&b, &r.results[4], 4);
          bits.push_back(b);
        }
      }
      // The stored texts beyond the float range.
      for (float slot = 0; slot < 6; ++slot) {
        Record r;
        r.p[0] = 0;
        // Slots 0 to 5 hold the six texts that freshHost wrote to the first store, such as 1e39,
        // which is beyond a float.
        r.p[1] = slot;
        FpState before{}, after{};
        Under(host.cw, host.flags, host.mxcsr, [&] { OrvMEMDATA1(&r.a); }, before, after);
        EXPECT_EQ(before, after);
        std::uint32_t b;
        std::memcpy(&b, &r.results[4], 4);
        bits.push_back(b);
      }
    }
    answers.push_back(bits);
    texts.emplace_back();
    const auto& sent = plat::native::SentMessages();
    for (std::size_t i = sentBefore; i < sent.size(); ++i) texts.back().push_back(sent[i].bytes);
  }
  // Without this check the comparison of the messages would also pass if no state had sent one.
  EXPECT_GT(texts[0].size(), 100u);
  // The calls run in the same order under each state, so equal positions belong to the same call,
  // and the first state serves as the reference for the others.
  for (std::size_t i = 1; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i], answers[0]) << kHostFpStates[i].host;
    EXPECT_EQ(texts[i], texts[0]) << kHostFpStates[i].host;
  }
  // Savers may still be at work on the last state's stores, so they are waited for before the
  // release.
  plat::native::WaitForThreads();
  orv::ReleaseMemoryStores();
}

}  // namespace
