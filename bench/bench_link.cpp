// The account query on a full block and a command send, beside the least work each needs.
// Counters: "floor_ratio" is the time of the calls over the time of the floor (copying the
// 45,091-byte block plus one pass over its record text), timed side by side; "allocs" is heap
// allocations per call (the same for any number of records).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "link/Commands.h"
#include "link/Snapshot.h"
#include "link/WindowLink.h"
#include "platform/native/native_control.h"

namespace {

std::atomic<long> g_allocs{0};

}  // namespace

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kRecords = 1000;

// A desktop with one trading window whose block 1 holds 1,000 records, the queried stock last.
struct FullBlock {
  plat::Window window = 0;
  orv::TAccountSnapshot* block = nullptr;

  FullBlock() {
    plat::native::Reset();
    plat::native::SimWindow w;
    w.title = std::string("[1] ") + orv::kProductName;
    w.className = "TForm1";
    window = plat::native::AddWindow(w);
    block = reinterpret_cast<orv::TAccountSnapshot*>(
        plat::native::PublishBlock(orv::SnapshotName(window, 1), orv::kSnapshotSize));
    block->BlockNumber = 1;
    block->Value3 = 5000000;
    std::string text;
    for (int i = 0; i < kRecords; ++i) {
      if (i) text += ',';
      const int code = i + 1 == kRecords ? 600000 : 300000 + i;
      text += std::to_string(code) + "*" + std::to_string(100 + i) + "*12.35*" + std::to_string(200 + i) + "*8.1";
    }
    std::memcpy(block->RecordText, text.data(), text.size());
  }
};

// Copying the block and one pass over the record text: what any reader of the block must do.
double FloorOnce(const FullBlock& b, orv::TAccountSnapshot& copy) {
  std::memcpy(&copy, b.block, orv::kSnapshotSize);
  benchmark::ClobberMemory();
  long separators = 0;
  for (const char* p = copy.RecordText; *p; ++p) separators += (*p == '*' || *p == ',');
  benchmark::DoNotOptimize(separators);
  return static_cast<double>(separators);
}

void BM_Floor_CopyAndOnePass(benchmark::State& state) {
  FullBlock b;
  auto copy = std::make_unique<orv::TAccountSnapshot>();
  for (auto _ : state) benchmark::DoNotOptimize(FloorOnce(b, *copy));
}
BENCHMARK(BM_Floor_CopyAndOnePass);

void BM_OrvGET(benchmark::State& state) {
  FullBlock b;
  float p1 = static_cast<float>(state.range(0)), p2 = 1;
  TBar bar{};
  float result = 0;
  TFormulaArgs a{};
  a.Code = "600000";
  a.BarCount = 1;
  a.Bars = &bar;
  a.ParamStart = -1;
  a.Param1 = &p1;
  a.Param2 = &p2;
  a.Results = &result;
  OrvGET(&a);
  if (result == -10000.0f) state.SkipWithError("the block did not answer");
  long calls = 0;
  long allocs = 0;
  double nanos = 0, floorNanos = 0;
  auto floorCopy = std::make_unique<orv::TAccountSnapshot>();
  for (auto _ : state) {
    const long allocs0 = g_allocs.load();
    const auto t0 = std::chrono::steady_clock::now();
    OrvGET(&a);
    const auto t1 = std::chrono::steady_clock::now();
    allocs += g_allocs.load() - allocs0;
    nanos += std::chrono::duration<double, std::nano>(t1 - t0).count();
    benchmark::DoNotOptimize(result);
    // The floor is timed beside each call, so both see the same machine load.
    state.PauseTiming();
    const auto f0 = std::chrono::steady_clock::now();
    FloorOnce(b, *floorCopy);
    floorNanos += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - f0).count();
    state.ResumeTiming();
    // The stand-in keeps every message sent; it is emptied now and then, outside the timing.
    if ((++calls & 1023) == 0) {
      state.PauseTiming();
      b = FullBlock();
      state.ResumeTiming();
    }
  }
  state.counters["floor_ratio"] = nanos / floorNanos;
  state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(calls);
}
BENCHMARK(BM_OrvGET)->Arg(5)->Arg(7)->Arg(11);

void BM_CommandText(benchmark::State& state) {
  orv::OrderInput in;
  in.action = 1;
  in.amount = 1250;
  in.price = 10.5f;
  in.code = "600000";
  for (auto _ : state) benchmark::DoNotOptimize(orv::OrvNText(in));
}
BENCHMARK(BM_CommandText);

void BM_OrvN_Send(benchmark::State& state) {
  FullBlock b;
  float p1 = 1, p2 = 1250;
  TBar bar{};
  bar.Price = 10.5f;
  float result = 0;
  TFormulaArgs a{};
  a.Code = "600000";
  a.BarCount = 1;
  a.Bars = &bar;
  a.ParamStart = -1;
  a.Param1 = &p1;
  a.Param2 = &p2;
  a.Results = &result;
  long calls = 0;
  for (auto _ : state) {
    OrvN(&a);
    if ((++calls & 1023) == 0) {
      state.PauseTiming();
      b = FullBlock();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_OrvN_Send);

}  // namespace
