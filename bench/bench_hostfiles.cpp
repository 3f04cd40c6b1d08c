#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "frame/QualifyCode.h"
#include "hostfiles/BlockFile.h"
#include "hostfiles/SelfData.h"
#include "platform/native/native_control.h"
#include "platform/platform.h"
#include "util/Random.h"

namespace {

// A host folder C:\Host\ with its block and self-data folders below a fresh temporary root.
struct BenchHost {
  BenchHost() {
    char tmpl[] = "/tmp/orv-bench-XXXXXX";
    root = mkdtemp(tmpl);
    plat::native::SetRoot(root);
    for (const char* d : {"/C", "/C/Host", "/C/Host/USERDATA", "/C/Host/USERDATA/block",
                          "/C/Host/USERDATA/SelfData", "/C/Host/USERDATA/SelfData/orv1"})
      ::mkdir((root + d).c_str(), 0777);
  }
  ~BenchHost() {
    std::string cmd = "rm -rf '" + root + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root.c_str());
  }
  void Put(const std::string& winPath, const std::string& bytes) { plat::WriteFileDirect(winPath, bytes); }
  std::string root;
};

// Operation 6 on a block of 2,000 codes, the last of them the one looked for.
void BM_BlockTest2000(benchmark::State& state) {
  BenchHost host;
  std::string list;
  for (int i = 0; i < 2000; ++i) list += orv::QualifyCode(std::to_string(600000 + i));
  host.Put(orv::BlockPath("C:\\Host\\", false, 0), orv::BlockBytes(list));
  for (auto _ : state) benchmark::DoNotOptimize(orv::RunBlock("C:\\Host\\", 6, 0, false, "601999"));
}
BENCHMARK(BM_BlockTest2000);

std::string History(int records) {
  std::vector<orv::TSelfDataRecord> r;
  for (int i = 0; i < records; ++i) r.push_back({static_cast<std::int32_t>(orv::DayCloseTime(10000 + i)), 1.0f});
  return orv::RecordBytes(r);
}

const char kSeries[] = "C:\\Host\\USERDATA\\SelfData\\orv1\\SH600000.dat";

// A history append to a file of 5,000 records: read whole, one record added, written whole.
void BM_SaveAppend5000(benchmark::State& state) {
  BenchHost host;
  const std::string file = History(5000);
  orv::SelfDataCall c;
  c.hostDir = "C:\\Host\\";
  c.code = "600000";
  c.barTime = static_cast<std::int32_t>(orv::DayCloseTime(15000));
  c.series = 1;
  c.value = 2;
  c.history = 1;
  for (auto _ : state) {
    state.PauseTiming();
    host.Put(kSeries, file);
    state.ResumeTiming();
    benchmark::DoNotOptimize(orv::RunSelfData(c));
  }
}
BENCHMARK(BM_SaveAppend5000);

// The least such an append needs: reading the same file once.
void BM_ReadFile5000(benchmark::State& state) {
  BenchHost host;
  host.Put(kSeries, History(5000));
  std::string bytes;
  for (auto _ : state) {
    plat::ReadFileWhole(kSeries, bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_ReadFile5000);

// The narrow range far above zero: L = H = 1000.
void BM_RandomNarrow1000(benchmark::State& state) {
  orv::TRandom gen(12345);
  std::int32_t v = 0;
  for (auto _ : state) {
    orv::RandomInteger(1000, 1000, gen, v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_RandomNarrow1000);

// The common range 0 to 10, with its repetitions for the sign.
void BM_RandomZeroToTen(benchmark::State& state) {
  orv::TRandom gen(12345);
  std::int32_t v = 0;
  for (auto _ : state) {
    orv::RandomInteger(0, 10, gen, v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_RandomZeroToTen);

}  // namespace
