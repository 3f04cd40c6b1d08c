// The memory exports on stores of 10,000 and 100,000 lines, each beside one pass over the store's
// bytes (counter x_pass: the call's time divided by that pass's time).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frame/HostFunc.h"
#include "frame/convert.h"
#include "frame/error.h"
#include "frame/textparse.h"
#include "frame/exports.h"
#include "memory/BlockMemory.h"
#include "memory/DataMemory.h"
#include "memory/MemoryStores.h"
#include "memory/StoreLines.h"
#include "platform/native/native_control.h"

namespace {

using Clock = std::chrono::steady_clock;

// A host in C:\Host of a private folder, with the stores loaded once.
void Prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  char tmpl[] = "/tmp/orv-bench-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  const std::string root = tmpl;
  plat::native::SetRoot(root);
  for (const char* d : {"/C", "/C/Host", "/C/Host/USERDATA", "/C/Host/USERDATA/OrvData"})
    ::mkdir((root + d).c_str(), 0777);
  orv::HostDir = "C:\\Host\\";
  orv::DataDir = "C:\\Host\\USERDATA\\OrvData";
  orv::MemFileExt = ".OrvDll";
  orv::LoadMemoryStores();
}

// Fills a store with `lines` lines of other stocks' entries; the call's own line comes last.
void Fill(std::int32_t kind, std::size_t lines, const std::string& own, const char* form) {
  plat::native::WaitForThreads();
  std::vector<std::string> ls;
  char buf[64];
  for (std::size_t i = 0; i + 1 < lines; ++i) {
    std::snprintf(buf, sizeof buf, form, static_cast<int>(i % 50), static_cast<int>(i));
    ls.push_back(buf);
  }
  ls.push_back(own);
  orv::Store& s = orv::StoreOf(kind);
  std::lock_guard<plat::Lock> g(s.lock);
  s.Assign(std::move(ls));
  s.pending = 0;
}

// The least work a scan of the store needs: touching each of its bytes once.
double OnePassSeconds(std::int32_t kind) {
  orv::Store& s = orv::StoreOf(kind);
  std::lock_guard<plat::Lock> g(s.lock);
  double best = 1e9;
  for (int round = 0; round < 20; ++round) {
    const auto t0 = Clock::now();
    unsigned sum = 0;
    for (const auto& l : s.Lines())
      for (unsigned char c : l) sum += c;
    benchmark::DoNotOptimize(sum);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// A host's record on the stack, as the host fills one: no allocation around the call.
float Call(std::int32_t (*fn)(TFormulaArgs*), std::initializer_list<float> params, const char* code = "600000") {
  TFormulaArgs a{};
  TBar bar{};
  float result = 0;
  float p[4] = {0, 0, 0, 0};
  const float* ptr[4] = {nullptr, nullptr, nullptr, nullptr};
  std::size_t i = 0;
  for (float v : params) {
    p[i] = v;
    ptr[i] = &p[i];
    if (++i == 4) break;
  }
  a.Code = code;
  a.BarCount = 1;
  a.Bars = &bar;
  a.ParamStart = -1;
  a.Param1 = ptr[0];
  a.Param2 = ptr[1];
  a.Param3 = ptr[2];
  a.Param4 = ptr[3];
  a.Results = &result;
  fn(&a);
  return result;
}

// Times fn's calls by hand as well, to set the ratio against one pass in the same run.
template <class F>
void Measure(benchmark::State& state, std::int32_t kind, F call) {
  const double pass = OnePassSeconds(kind);
  double spent = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(call());
    spent += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["pass_us"] = pass * 1e6;
  state.counters["x_pass"] = spent / static_cast<double>(state.iterations()) / pass;
}

const char* const kBlkForm = "Orv%dOrvSZ%06d";
const char* const kData2Form = "Orv%dOrvSZ%06d=1.000";

void BM_MemBlk(benchmark::State& state) {
  Prepare();
  const float op = static_cast<float>(state.range(1));
  Fill(orv::kMemBlk, static_cast<std::size_t>(state.range(0)), "Orv1OrvSH600000", kBlkForm);
  // Operation 1 finds the key in the last line and appends nothing; 6 asks for lists 1 to 3.
  Measure(state, orv::kMemBlk, [op] { return Call(OrvMEMBLK, {op, 1, 3}); });
}
BENCHMARK(BM_MemBlk)->ArgNames({"lines", "op"})->ArgsProduct({{10000, 100000}, {1, 2, 3, 6}})
    ->Unit(benchmark::kMicrosecond);

void BM_MemData2(benchmark::State& state) {
  Prepare();
  const float op = static_cast<float>(state.range(1));
  Fill(orv::kMemData2, static_cast<std::size_t>(state.range(0)), "Orv1OrvSH600000=2.500", kData2Form);
  // Operation 2 gets the last line's value; 1 sets it to the value it already has.
  Measure(state, orv::kMemData2, [op] { return Call(OrvMEMDATA2, {op, 1, 2.5f}); });
}
BENCHMARK(BM_MemData2)->ArgNames({"lines", "op"})->ArgsProduct({{10000, 100000}, {1, 2}})
    ->Unit(benchmark::kMicrosecond);

void BM_MemData1(benchmark::State& state) {
  Prepare();
  Fill(orv::kMemData1, static_cast<std::size_t>(state.range(0)), "", "%d.%06d");
  // O(1): the same cost on both sizes. Operation 0 reads; 1 writes the value already there.
  const float op = static_cast<float>(state.range(1));
  Call(OrvMEMDATA1, {1, 5, 7.25f});
  plat::native::WaitForThreads();
  Measure(state, orv::kMemData1, [op] { return Call(OrvMEMDATA1, {op, 5, 7.25f}); });
}
BENCHMARK(BM_MemData1)->ArgNames({"lines", "op"})->ArgsProduct({{10000, 100000}, {0, 1}});

// 100,000 changes in a row while savers write the store in the background: the calls never wait
// for a save, and the file holds the store once the last catch-up save is done.
void BM_MemData1Burst(benchmark::State& state) {
  Prepare();
  Fill(orv::kMemData1, 2000, "", "%d.%06d");
  for (auto _ : state) {
    for (int i = 0; i < 100000; ++i) Call(OrvMEMDATA1, {1, static_cast<float>(i % 2000), static_cast<float>(i)});
    state.PauseTiming();
    plat::native::WaitForThreads();
    Call(OrvMEMDATA1, {0, 0});
    plat::native::WaitForThreads();
    state.ResumeTiming();
  }
  orv::Store& s = orv::StoreOf(orv::kMemData1);
  std::string file;
  plat::ReadWholeFile(orv::StoreFilePath(orv::kMemData1), file);
  std::lock_guard<plat::Lock> g(s.lock);
  std::string want;
  want = s.Content();
  state.counters["file_matches"] = file == want ? 1 : 0;
  state.counters["savers"] = plat::native::ThreadsStarted();
  state.counters["ns_per_change"] = benchmark::Counter(100000.0 * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MemData1Burst)->Iterations(3)->Unit(benchmark::kMillisecond);


// The pass a formula makes over every stock of a market, per stock: OrvMEMDATA2 set and get of
// memory 1, OrvMEMBLK add and test on list 1, OrvMEMDATA1 read and write of a slot. Beside it the
// same answers from hash maps keyed by the line (the floor), timed interleaved in the same run.
// range(1) 1: the values change every pass, so the stores are saved in the background meanwhile.
struct MarketFloor {
  std::unordered_map<std::string, std::string> data2;
  std::unordered_set<std::string> blk;
  std::vector<std::string> data1 = std::vector<std::string>(2000);
  float Pass(const std::vector<std::string>& codes, float value, std::int32_t mem) {
    float sum = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const std::string key = orv::MemKey(mem, codes[i]);
      std::string& line = data2[key];
      const std::string fresh = key + "=" + orv::FixedText(value, 3);
      if (line != fresh) line = fresh;
      float v = 0;
      orv::TryTextToNumber(line.substr(key.size() + 1), v);
      sum += v;
      sum += blk.insert(key).second ? 1.0f : 0.0f;
      sum += blk.count(key) ? 1.0f : 0.0f;
      std::string& slot = data1[i % 2000];
      float w = 0;
      if (orv::TryTextToNumber(slot, w)) sum += w;
      const std::string text = orv::FixedText(value, 3);
      if (text != slot) slot = text;
    }
    return sum;
  }
};

float MarketPass(const std::vector<std::string>& codes, float value, float mem) {
  float sum = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const char* code = codes[i].c_str();
    sum += Call(OrvMEMDATA2, {1, mem, value}, code);
    sum += Call(OrvMEMDATA2, {2, mem}, code);
    sum += Call(OrvMEMBLK, {1, mem}, code);
    sum += Call(OrvMEMBLK, {2, mem}, code);
    const float slot = static_cast<float>(i % 2000);
    sum += Call(OrvMEMDATA1, {0, slot}, code);
    sum += Call(OrvMEMDATA1, {1, slot, value}, code);
  }
  return sum;
}

void BM_MarketPass(benchmark::State& state) {
  Prepare();
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const bool changing = state.range(1) != 0;
  // The memory and list number; as a float it must be exact (dates below 2^24 and 2^31 - 128 are).
  const std::int32_t mem = static_cast<std::int32_t>(state.range(2));
  const float memParam = static_cast<float>(mem);
  std::vector<std::string> codes;
  for (std::size_t i = 0; i < n; ++i) codes.push_back(std::to_string(600000 + i));
  for (std::int32_t kind : {orv::kMemBlk, orv::kMemData2}) Fill(kind, 1, "", "%d%d");
  Fill(orv::kMemData1, 2000, "", "%d.%06d");
  MarketFloor floor;
  float value = 1.5f;
  MarketPass(codes, value, memParam);  // the stores filled, as after the first pass of the day
  floor.Pass(codes, value, mem);
  plat::native::WaitForThreads();
  double spent = 0, floorSpent = 0;
  for (auto _ : state) {
    if (changing) value += 1.0f;
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(MarketPass(codes, value, memParam));
    spent += std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    benchmark::DoNotOptimize(floor.Pass(codes, value, mem));
    floorSpent += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  plat::native::WaitForThreads();
  const double passes = static_cast<double>(state.iterations());
  state.counters["pass_ms"] = spent / passes * 1e3;
  state.counters["floor_ms"] = floorSpent / passes * 1e3;
  state.counters["x_floor"] = spent / floorSpent;
  state.counters["ns_per_stock"] = spent / passes / static_cast<double>(n) * 1e9;
}
BENCHMARK(BM_MarketPass)->ArgNames({"stocks", "changing", "mem"})
    ->ArgsProduct({{2000, 20000, 100000}, {0, 1}, {1, 1000, 10000, 1240101, 20240101, 2147483520, -5}})
    ->Unit(benchmark::kMillisecond)->Iterations(5);

double CpuSeconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// 100,000 changes on a 5,000-line MemData2: the CPU the saving takes (every thread but the
// caller's) beside the CPU of the changes themselves, and the savers started.
void BM_SavingCost(benchmark::State& state) {
  Prepare();
  std::vector<std::string> codes;
  for (int i = 0; i < 5000; ++i) codes.push_back(std::to_string(600000 + i));
  for (auto _ : state) {
    state.PauseTiming();
    Fill(orv::kMemData2, 1, "", "%d%d");
    for (const auto& c : codes) Call(OrvMEMDATA2, {1, 1, 0.5f}, c.c_str());
    plat::native::WaitForThreads();
    const int threadsBefore = plat::native::ThreadsStarted();
    state.ResumeTiming();
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double caller0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < 100000; ++i)
      Call(OrvMEMDATA2, {1, 1, static_cast<float>(i)}, codes[static_cast<std::size_t>(i) % codes.size()].c_str());
    const double caller = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - caller0;
    plat::native::WaitForThreads();
    const double saving = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - caller;
    state.counters["changes_cpu_ms"] = caller * 1e3;
    state.counters["saving_cpu_ms"] = saving * 1e3;
    state.counters["x_changes"] = saving / caller;
    state.counters["savers"] = plat::native::ThreadsStarted() - threadsBefore;
  }
}
BENCHMARK(BM_SavingCost)->Iterations(3)->Unit(benchmark::kMillisecond);
}  // namespace

namespace {

// Reading a slot that holds a number text against reading an empty slot, interleaved in one run:
// what the text-to-number conversion adds to the call (counter x_empty: the ratio of the two).
void BM_MemData1ReadNumber(benchmark::State& state) {
  Prepare();
  Fill(orv::kMemData1, 2000, "", "%d.%06d");
  Call(OrvMEMDATA1, {1, 7, 1.5f});  // slot 7 holds "1.500"
  {
    orv::Store& s = orv::StoreOf(orv::kMemData1);
    std::lock_guard<plat::Lock> g(s.lock);
    s.slots.at(8).clear();
  }
  plat::native::WaitForThreads();
  double value = 0, empty = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(Call(OrvMEMDATA1, {0, 7}));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(Call(OrvMEMDATA1, {0, 8}));
    auto t2 = Clock::now();
    value += std::chrono::duration<double, std::nano>(t1 - t0).count();
    empty += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ns_value"] = value / n;
  state.counters["ns_empty"] = empty / n;
  state.counters["x_empty"] = value / empty;
}
BENCHMARK(BM_MemData1ReadNumber);

}  // namespace

namespace {

// The store layouts a formula writer's choices make: date-keyed stores, a big store of one memory,
// hand-made lines of many tags, one code on many lists.
std::string LayoutBytes(int layout, std::size_t& lines) {
  std::string out;
  char buf[64];
  lines = 0;
  auto line = [&](const char* text) {
    out += text;
    out += "\r\n";
    ++lines;
  };
  switch (layout) {
    case 0:  // MemData2, 50 days of 20,000 stocks, the date as memory number
    case 1:  // the same as MemBlk entries
      for (int day = 0; day < 50; ++day)
        for (int s = 0; s < 20000; ++s) {
          std::snprintf(buf, sizeof buf, layout == 0 ? "Orv%dOrvSH%06d=12.500" : "Orv%dOrvSH%06d", 20240101 + day,
                        600000 + s);
          line(buf);
        }
      break;
    case 2:  // MemBlk, memory 1, a million codes
      for (int s = 0; s < 1000000; ++s) {
        std::snprintf(buf, sizeof buf, "Orv1OrvSH%06d", s);
        line(buf);
      }
      break;
    case 3: {  // MemData2, 1,000 lines of 300 places each
      std::string l;
      for (int k = 0; k < 300; ++k) l += "Orv1";
      for (int i = 0; i < 1000; ++i) line(l.c_str());
      break;
    }
    case 4:  // MemBlk, one code on 100,000 lists
      for (int m = 1; m <= 100000; ++m) {
        std::snprintf(buf, sizeof buf, "Orv%dOrvSH600000", m);
        line(buf);
      }
      break;
  }
  return out;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// Loading a layout into a store (split, then every place indexed) beside the floor: the lines
// split into strings and each put in a hash set once. Counters: ns and heap bytes per line.
void BM_LoadLayout(benchmark::State& state) {
  const int layout = static_cast<int>(state.range(0));
  std::size_t lines = 0;
  const std::string bytes = LayoutBytes(layout, lines);
  const bool block = layout == 1 || layout == 2 || layout == 4;
  double spent = 0, floorSpent = 0;
  std::size_t heap = 0, floorHeap = 0;
  for (auto _ : state) {
    {
      const std::size_t before = HeapInUse();
      auto t0 = Clock::now();
      orv::StoreLines s(block);
      s.AssignText(bytes);
      spent += std::chrono::duration<double>(Clock::now() - t0).count();
      heap = HeapInUse() - before;
      benchmark::DoNotOptimize(s.size());
    }
    {
      const std::size_t before = HeapInUse();
      auto t0 = Clock::now();
      const std::vector<std::string> split = orv::SplitLines(bytes);
      std::unordered_set<std::string_view> set;
      set.reserve(split.size());
      for (const std::string& l : split) set.insert(l);
      floorSpent += std::chrono::duration<double>(Clock::now() - t0).count();
      floorHeap = HeapInUse() - before;
      benchmark::DoNotOptimize(set.size());
    }
  }
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(lines);
  state.counters["ns_per_line"] = spent / n * 1e9;
  state.counters["floor_ns"] = floorSpent / n * 1e9;
  state.counters["x_floor"] = spent / floorSpent;
  state.counters["bytes_per_line"] = static_cast<double>(heap) / static_cast<double>(lines);
  state.counters["floor_bytes"] = static_cast<double>(floorHeap) / static_cast<double>(lines);
}
BENCHMARK(BM_LoadLayout)->ArgName("layout")->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(2);

// One operation on a loaded layout, with the layout's own keys and with codes of one and two
// characters, beside a hash lookup of the key in a set of the lines (the floor). The first call of
// a short code reads every line once (its class of lines) and is timed apart (first_call_us).
void BM_LayoutOperation(benchmark::State& state) {
  const int layout = static_cast<int>(state.range(0));
  const int which = static_cast<int>(state.range(1));
  std::size_t lines = 0;
  const std::string bytes = LayoutBytes(layout, lines);
  const bool block = layout == 1 || layout == 2 || layout == 4;
  orv::StoreLines s(block);
  s.AssignText(bytes);
  const std::vector<std::string> split = orv::SplitLines(bytes);
  std::unordered_set<std::string_view> set(split.begin(), split.end());
  const std::int32_t mem = layout <= 1 ? 20240125 : 1;
  const char* const codes[] = {"600123", "6", "60"};
  const std::string code = codes[which % 3];
  float sink = 0;
  const auto operation = [&] {
    if (block) {
      orv::BlockRequest r;
      r.op = which < 3 ? 2 : (which < 6 ? 1 : 6);
      r.n = mem;
      r.code = code;
      r.lastList = static_cast<float>(mem + 2);
      sink += orv::BlockOperation(s, r).result;
      return;
    }
    // A short code's first line is a longer code's, whose value does not read: the export
    // answers -1 for it.
    const orv::StoreOutcome o = orv::DataMemory2Operation(s, 2, mem, 0.0f, code);
    sink += o.failed ? -1.0f : o.result;
  };
  auto t0 = Clock::now();
  operation();
  const double first = std::chrono::duration<double>(Clock::now() - t0).count();
  double spent = 0, floorSpent = 0;
  std::size_t calls = 0;
  for (auto _ : state) {
    t0 = Clock::now();
    for (int k = 0; k < 1000; ++k) operation();
    spent += std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    for (int k = 0; k < 1000; ++k) {
      const orv::KeyText key(mem, code);
      sink += set.count(key.view()) ? 1.0f : 0.0f;
    }
    floorSpent += std::chrono::duration<double>(Clock::now() - t0).count();
    calls += 1000;
  }
  benchmark::DoNotOptimize(sink);
  state.counters["first_call_us"] = first * 1e6;
  state.counters["ns_per_call"] = spent / static_cast<double>(calls) * 1e9;
  state.counters["floor_ns"] = floorSpent / static_cast<double>(calls) * 1e9;
  state.counters["x_floor"] = spent / floorSpent;
}
// which: 0-2 op 2 (test), 3-5 op 1 (add; the lines are there), 6-8 op 6 (range) for the block
// layouts, get for the others; codes 600123, 6 and 60.
BENCHMARK(BM_LayoutOperation)->ArgNames({"layout", "which"})
    ->ArgsProduct({{1, 2, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8}})->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BM_LayoutOperation)->ArgNames({"layout", "which"})
    ->ArgsProduct({{0}, {0, 1, 2}})->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace

// The copy a save takes of a store under its lock (every formula call of the store waits for it):
// the lines copied into a buffer the saver made ready without the lock, beside the floor, one copy
// of the same bytes as one block into a buffer made ready too. Counters: ns per line and the ratio.
void BM_SaveCopy(benchmark::State& state) {
  const int layout = static_cast<int>(state.range(0));
  std::size_t lines = 0;
  const std::string bytes = LayoutBytes(layout, lines);
  orv::StoreLines s(layout == 1 || layout == 2 || layout == 4);
  s.AssignText(bytes);
  double spent = 0, floorSpent = 0;
  for (auto _ : state) {
    std::string text(s.JoinedSize() + 4096, '\0'), copy(bytes.size(), '\0');
    auto t0 = Clock::now();
    s.JoinInto(text);
    spent += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(text.data());
    t0 = Clock::now();
    std::memcpy(&copy[0], bytes.data(), bytes.size());
    floorSpent += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(copy.data());
    if (text.size() != copy.size()) state.SkipWithError("the copy differs in size from the file");
  }
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(lines);
  state.counters["ns_per_line"] = spent / n * 1e9;
  state.counters["floor_ns"] = floorSpent / n * 1e9;
  state.counters["x_floor"] = spent / floorSpent;
}
BENCHMARK(BM_SaveCopy)->ArgName("layout")->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(5);
