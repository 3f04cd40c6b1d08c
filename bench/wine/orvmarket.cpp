// orvmarket: the market pass of a formula, timed on the real DLL in a host process. For every
// stock of a market of N stocks it calls, as a formula evaluated on that stock would:
//   OrvMEMDATA2 set (operation 1) and get (operation 2) of memory m (1 unless --mem says),
//   OrvMEMBLK add (operation 1) and test (operation 2) on list m,
//   OrvMEMDATA1 read (operation 0) and write (operation 1) of slot (stock index mod 2000).
// Beside each pass, interleaved in the same process, the floor: the same answers from hash maps
// keyed by the store line. It prints per N the time per pass, the ratio to the floor, the growth
// from N to 4N and the threads the process started during the timed passes (counted by a TLS
// callback of this program, which Windows calls for every thread that starts in the process).
// Beside them, the boundary pass: six calls a stock that reach the DLL and its store's lock and do
// no store work, what the pass pays however fast its stores are.
//
// Run it from a host folder: orvmarket.exe beside OrvDll.dll and a USERDATA folder (the DLL keeps
// its stores in USERDATA\OrvData). scripts/market.sh lays that out and runs it under Wine.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frame/QualifyCode.h"
#include "frame/convert.h"
#include "frame/textparse.h"
#include "platform/platform.h"

// The library's number texts are linked in for the text floor; they read the decimal separator the
// attach step sets, the period of the host's locale here.
namespace orv {
char DecimalSeparator = '.';
}

#include "frame/HostFunc.h"
#include "hostcall.h"

namespace {

const char kHelp[] =
    "orvmarket - time the per-stock memory calls of a market pass on the real DLL\n"
    "\n"
    "usage: orvmarket.exe [--dll PATH] [--mem M | --mems] [--sh-codes] [--budget S] [--rounds R]\n"
    "                     [--slot-read]\n"
    "                     [--per-call N [--sweeps S]] [N...]\n"
    "  --dll PATH   the DLL to load (default OrvDll.dll beside this program)\n"
    "  --mem M      the memory number of OrvMEMDATA2 and the list number of OrvMEMBLK (default 1;\n"
    "               passed as a float, so 20240101 reaches the DLL as 20240100, as from a host)\n"
    "  --mems       every memory number of the list 1 1000 10000 1240101 20240101 2147483647 -5 in\n"
    "               turn, one table (default sizes 2000 8000 25000 100000)\n"
    "  --budget S   skip the larger sizes of a memory number once a pass there would take more than\n"
    "               S seconds, reckoned quadratically from the last size (default 10)\n"
    "  --rounds R   timed passes per N and mode, the fastest counts (default 3; 1 for N >= 20000)\n"
    "  --sh-codes   every code a Shanghai one from 600000 up (default: half of them, a quarter from\n"
    "               000000 up and a quarter from 300000 up, as in the A-share market)\n"
    "  --slot-read  instead: OrvMEMDATA1 reading a slot holding 1.500 against an empty slot\n"
    "  --per-call N instead: each of the six calls timed on its own over a filled market of N\n"
    "  --sweeps S   with --per-call: sweeps per call, the fastest counts (default 5; more for a profile)\n"
    "  N...         market sizes (default 500 2000 5000 20000)\n";

volatile LONG g_threadsStarted = 0;

void NTAPI OnThread(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&g_threadsStarted);
}

}  // namespace

// The loader calls the callbacks of this table for every thread start and end in the process.
extern "C" {
#ifdef _MSC_VER
#pragma section(".CRT$XLB", read)
#endif
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK orvmarket_tls_callback = OnThread;
}

namespace {

using hostcall::Call;
using hostcall::ExportFn;
using hostcall::Now;

struct Dll {
  ExportFn memBlk = nullptr, memData1 = nullptr, memData2 = nullptr;
};

struct Market {
  std::vector<std::string> codes;  // six digits each, distinct (fewer than 200,000 stocks)
};

// With --sh-codes every code is a Shanghai one from 600000 up. Otherwise the market is shaped as
// the A-share one: half of the codes from 600000 up, a quarter from 000000 up and a quarter from
// 300000 up, mixed, so that the Shenzhen codes' market letters are worked out as often as there.
bool g_shanghaiOnly = false;

Market MakeMarket(int n) {
  Market m;
  for (int i = 0; i < n; ++i) {
    char buf[16];
    const int base = g_shanghaiOnly || i % 2 == 0 ? 600000 : (i % 4 == 1 ? 0 : 300000);
    std::snprintf(buf, sizeof buf, "%06d", base + (g_shanghaiOnly ? i : (i % 2 == 0 ? i / 2 : i / 4)));
    m.codes.push_back(buf);
  }
  return m;
}

// The memory or list number: the parameter as the host passes it (a 32-bit float) and the number
// the DLL makes of it (rounded, ties to even, low 32 bits), which names the stores' tag.
struct Mem {
  double given = 1;  // as the command line gave it
  float param = 1;
  std::int32_t number = 1;
  std::string tag = "Orv1Orv";
};

Mem MakeMem(double given) {
  Mem m;
  m.given = given;
  m.param = static_cast<float>(given);
  const long long rounded = std::llrint(static_cast<double>(m.param));
  m.number = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(rounded)));
  m.tag = "Orv" + std::to_string(m.number) + "Orv";
  return m;
}

Mem g_mem = MakeMem(1);

float ValueOf(int i, int pass) { return static_cast<float>(i % 997) * 0.125f + static_cast<float>(pass); }

// One pass of the DLL over the market; the answers are summed so none can be skipped.
double DllPass(const Dll& dll, const Market& m, int pass, double& checksum) {
  const double t0 = Now();
  double sum = 0;
  const int n = static_cast<int>(m.codes.size());
  for (int i = 0; i < n; ++i) {
    const char* code = m.codes[static_cast<std::size_t>(i)].c_str();
    const float v = ValueOf(i, pass);
    const float slot = static_cast<float>(i % 2000);
    sum += Call(dll.memData2, code, 1, g_mem.param, &v);
    sum += Call(dll.memData2, code, 2, g_mem.param);
    sum += Call(dll.memBlk, code, 1, g_mem.param);
    sum += Call(dll.memBlk, code, 2, g_mem.param);
    sum += Call(dll.memData1, code, 0, slot);
    sum += Call(dll.memData1, code, 1, slot, &v);
  }
  checksum += sum;
  return Now() - t0;
}

// The floor: the same answers from hash maps keyed by the store line ("Orv1OrvSH600000" and its
// value, with the tag of the memory number), and the 2000 slots as an array.
struct Floor {
  std::unordered_map<std::string, float> data2;
  std::unordered_set<std::string> blk;
  std::vector<float> data1 = std::vector<float>(2000, 0.0f);
};

double FloorPass(Floor& f, const Market& m, int pass, double& checksum) {
  const double t0 = Now();
  double sum = 0;
  const int n = static_cast<int>(m.codes.size());
  std::string key;
  for (int i = 0; i < n; ++i) {
    key.assign(g_mem.tag);
    key += "SH";
    key += m.codes[static_cast<std::size_t>(i)];
    const float v = ValueOf(i, pass);
    const std::size_t slot = static_cast<std::size_t>(i % 2000);
    auto it = f.data2.find(key);
    if (it == f.data2.end()) {
      f.data2.emplace(key, v);
      sum += 1;
    } else if (it->second != v) {
      it->second = v;
      sum += 1;
    }
    sum += f.data2.find(key)->second;
    sum += f.blk.insert(key).second ? 1 : 0;
    sum += f.blk.count(key) ? 1 : 0;
    sum += f.data1[slot];
    if (f.data1[slot] != v) {
      f.data1[slot] = v;
      sum += 1;
    }
  }
  checksum += sum;
  return Now() - t0;
}

// The text floor: the same answers from hash maps that hold the stores' own texts, by the library's
// own rules (its key, its "%.3f" texts and its text to number, linked in): what the exports cost
// with their searches made by a hash map and nothing else changed.
struct TextFloor {
  std::unordered_map<std::string, std::string> data2;  // key -> its line
  std::unordered_set<std::string> blk, blkUpper;      // the lines, and the same upper-cased
  std::vector<std::string> data1 = std::vector<std::string>(2000);
};

double TextFloorPass(TextFloor& f, const Market& m, int pass, double& checksum) {
  const double t0 = Now();
  double sum = 0;
  const int n = static_cast<int>(m.codes.size());
  std::string key, line, upper;
  for (int i = 0; i < n; ++i) {
    key.assign(g_mem.tag);
    orv::AppendQualifiedCode(key, m.codes[static_cast<std::size_t>(i)]);
    const float v = ValueOf(i, pass);
    const std::string text = orv::FixedText(v, 3);
    line = key;
    line += '=';
    line += text;
    std::string& held = f.data2[key];
    if (held != line) {
      held = line;
      sum += 1;
    }
    float got = 0;
    orv::TryTextToNumber(std::string_view(held).substr(key.size() + 1), got);
    sum += got;
    upper = key;
    plat::AnsiUpperInPlace(upper);
    if (f.blkUpper.insert(upper).second) {
      f.blk.insert(key);
      sum += 1;
    }
    sum += f.blk.count(key) ? 1 : 0;
    std::string& slot = f.data1[static_cast<std::size_t>(i % 2000)];
    float read = 0;
    if (orv::TryTextToNumber(slot, read)) sum += read;
    if (slot != text) {
      slot = text;
      sum += 1;
    }
  }
  checksum += sum;
  return Now() - t0;
}

// The boundary pass: six calls a stock that do no store work (OrvMEMBLK operation 7: the frame, the
// floating-point guard, the store's lock and the save check, which every call of the pass pays
// before its store work). A DLL whose store work cost what the text floor's whole pass costs would
// take the text floor's time plus this one.
double BoundaryPass(const Dll& dll, const Market& m, double& checksum) {
  const double t0 = Now();
  double sum = 0;
  for (const std::string& code : m.codes)
    for (int call = 0; call < 6; ++call) sum += Call(dll.memBlk, code.c_str(), 7, g_mem.param);
  checksum += sum;
  return Now() - t0;
}

struct Result {
  int n = 0;
  double dll[2] = {0, 0}, floor[2] = {0, 0};  // seconds per pass: values unchanged, changing
  double textFloor[2] = {0, 0};
  double boundary = 0;  // the boundary pass, the same in both modes
  long threads[2] = {0, 0};
  bool sameAnswers = true;  // the timed passes of the DLL and of the floor summed to the same
};

Result RunMarket(const Dll& dll, int n, int rounds) {
  Result r;
  r.n = n;
  const Market m = MakeMarket(n);
  double checksum = 0;
  // Empty stores, then one pass that fills them (not timed).
  Call(dll.memData2, "600000", 5, 1);
  Call(dll.memBlk, "600000", 5, 1);
  Floor f;
  TextFloor tf;
  DllPass(dll, m, 0, checksum);
  FloorPass(f, m, 0, checksum);
  TextFloorPass(tf, m, 0, checksum);
  r.boundary = 1e30;
  for (int mode = 0; mode < 2; ++mode) {
    double dllSum = 0, floorSum = 0, textSum = 0;
    double bestDll = 1e30, bestFloor = 1e30, bestText = 1e30;
    const LONG threads0 = g_threadsStarted;
    for (int round = 0; round < rounds; ++round) {
      const int pass = mode == 0 ? 0 : 1 + round;  // mode 1: every pass stores new values
      bestDll = std::min(bestDll, DllPass(dll, m, pass, dllSum));
      bestFloor = std::min(bestFloor, FloorPass(f, m, pass, floorSum));
      bestText = std::min(bestText, TextFloorPass(tf, m, pass, textSum));
      r.boundary = std::min(r.boundary, BoundaryPass(dll, m, checksum));
    }
    r.sameAnswers = r.sameAnswers && dllSum == floorSum && dllSum == textSum;
    r.textFloor[mode] = bestText;
    r.threads[mode] = g_threadsStarted - threads0;
    r.dll[mode] = bestDll;
    r.floor[mode] = bestFloor;
  }
  return r;
}

// OrvMEMDATA1 reading a slot that holds "1.500" and an empty slot, interleaved, best of 20 runs
// of 20,000 reads each: what the number text adds to a read.
void SlotRead(const Dll& dll) {
  const float v = 1.5f;
  Call(dll.memData1, "600000", 1, 7, &v);
  // No export empties a slot: the empty one is a slot that a fresh store has never written.
  const float emptySlot = 1999;
  double bestValue = 1e30, bestEmpty = 1e30, sum = 0;
  for (int run = 0; run < 20; ++run) {
    double t0 = Now();
    for (int i = 0; i < 20000; ++i) sum += Call(dll.memData1, "600000", 0, 7);
    double t1 = Now();
    for (int i = 0; i < 20000; ++i) sum += Call(dll.memData1, "600000", 0, emptySlot);
    double t2 = Now();
    bestValue = std::min(bestValue, (t1 - t0) / 20000);
    bestEmpty = std::min(bestEmpty, (t2 - t1) / 20000);
  }
  std::printf("OrvMEMDATA1 read: slot holding 1.500 %.1f ns, empty slot %.1f ns, ratio %.2f (sum %.0f)\n",
              bestValue * 1e9, bestEmpty * 1e9, bestValue / bestEmpty, sum);
}

// Each of the pass's six calls timed on its own over a filled market of n stocks (values unchanged),
// best of some sweeps: where the time of a pass goes.
void PerCall(const Dll& dll, int n, int sweeps) {
  const Market m = MakeMarket(n);
  double checksum = 0;
  DllPass(dll, m, 0, checksum);
  struct Kind {
    const char* name;
    ExportFn fn;
    float p1;
    bool slot, value;
  } kinds[] = {
      {"OrvMEMDATA2 set (1)", dll.memData2, 1, false, true}, {"OrvMEMDATA2 get (2)", dll.memData2, 2, false, false},
      {"OrvMEMBLK add (1)", dll.memBlk, 1, false, false},    {"OrvMEMBLK test (2)", dll.memBlk, 2, false, false},
      {"OrvMEMDATA1 read (0)", dll.memData1, 0, true, false}, {"OrvMEMDATA1 write (1)", dll.memData1, 1, true, true},
  };
  std::printf("per call over %d stocks (values unchanged):\n", n);
  for (const Kind& k : kinds) {
    double best = 1e30;
    for (int sweep = 0; sweep < sweeps; ++sweep) {
      const double t0 = Now();
      for (int i = 0; i < n; ++i) {
        const float v = ValueOf(i, 0);
        const float p2 = k.slot ? static_cast<float>(i % 2000) : 1.0f;
        const float p2n = k.slot ? p2 : g_mem.param;
        checksum += Call(k.fn, m.codes[static_cast<std::size_t>(i)].c_str(), k.p1, p2n, k.value ? &v : nullptr);
      }
      best = std::min(best, (Now() - t0) / n);
    }
    std::printf("  %-22s %8.1f ns\n", k.name, best * 1e9);
  }
  std::printf("  (checksum %.0f)\n", checksum);
}

}  // namespace

namespace {

// The passes of one memory number over the sizes, in a table; a size is skipped once the last
// pass, grown quadratically to it, would take more than the budget.
std::vector<Result> RunSizes(const Dll& dll, const std::vector<int>& sizes, int rounds, double budget,
                             bool memColumn) {
  std::vector<Result> results;
  for (int n : sizes) {
    if (!results.empty()) {
      const Result& last = results.back();
      const double grow = static_cast<double>(n) / last.n;
      const double predicted = std::max(last.dll[0], last.dll[1]) * grow * grow;
      if (predicted > budget) {
        if (memColumn) std::printf("%11.0f %11ld ", g_mem.given,
                                   static_cast<long>(g_mem.number));
        std::printf("%8d  skipped: a pass would take about %.0f s (budget %.0f s)\n", n, predicted, budget);
        std::fflush(stdout);
        break;
      }
    }
    const int r = rounds > 0 ? rounds : (n >= 20000 ? 1 : 3);
    results.push_back(RunMarket(dll, n, r));
    const Result& res = results.back();
    for (int mode = 0; mode < 2; ++mode) {
      if (memColumn) std::printf("%11.0f %11ld ", g_mem.given, static_cast<long>(g_mem.number));
      std::printf("%8d  %-9s %12.3f %12.3f %8.2f %12.3f %8.2f %10.3f %8.2f %8ld  %s\n", n,
                  mode == 0 ? "unchanged" : "changing", res.dll[mode] * 1e3, res.floor[mode] * 1e3,
                  res.dll[mode] / res.floor[mode], res.textFloor[mode] * 1e3, res.dll[mode] / res.textFloor[mode],
                  res.boundary * 1e3, (res.textFloor[mode] + res.boundary) / res.textFloor[mode], res.threads[mode],
                  res.sameAnswers ? "yes" : "NO");
    }
    std::fflush(stdout);
  }
  return results;
}

// Growth between sizes: time at the larger size over time at the smaller, and the exponent k
// of time ~ N^k (linear is 1; the target is within 5x for 4N).
void PrintGrowth(const std::vector<Result>& results, bool memColumn) {
  for (std::size_t i = 0; i + 1 < results.size(); ++i) {
    const Result& a = results[i];
    const Result& b = results[i + 1];
    const double ratioN = static_cast<double>(b.n) / a.n;
    for (int mode = 0; mode < 2; ++mode) {
      const double g = b.dll[mode] / a.dll[mode];
      if (memColumn) std::printf("  mem %-11.0f", g_mem.given);
      std::printf("  %d -> %d (x%.1f)  %-9s time x%.2f  exponent %.2f  floor x%.2f  text floor x%.2f\n", a.n, b.n,
                  ratioN, mode == 0 ? "unchanged" : "changing", g, std::log(g) / std::log(ratioN),
                  b.floor[mode] / a.floor[mode], b.textFloor[mode] / a.textFloor[mode]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dllPath;
  int rounds = 0;
  std::vector<int> sizes;
  bool slotRead = false, mems = false;
  double memGiven = 1, budget = 10;
  int perCall = 0, sweeps = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--dll" && i + 1 < argc) {
      dllPath = argv[++i];
    } else if (a == "--mem" && i + 1 < argc) {
      memGiven = std::atof(argv[++i]);
    } else if (a == "--mems") {
      mems = true;
    } else if (a == "--budget" && i + 1 < argc) {
      budget = std::atof(argv[++i]);
    } else if (a == "--sh-codes") {
      g_shanghaiOnly = true;
    } else if (a == "--slot-read") {
      slotRead = true;
    } else if (a == "--per-call" && i + 1 < argc) {
      perCall = std::atoi(argv[++i]);
    } else if (a == "--sweeps" && i + 1 < argc) {
      sweeps = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::atoi(a.c_str()) > 0) {
      sizes.push_back(std::atoi(a.c_str()));
    } else {
      std::fprintf(stderr, "orvmarket: unknown argument %s\n%s", a.c_str(), kHelp);
      return 2;
    }
  }
  if (sizes.empty()) sizes = mems ? std::vector<int>{2000, 8000, 25000, 100000} : std::vector<int>{500, 2000, 5000, 20000};
  if (dllPath.empty()) {
    char exe[MAX_PATH];
    const DWORD len = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dir(exe, len);
    dllPath = dir.substr(0, dir.find_last_of("\\/") + 1) + "OrvDll.dll";
  }
  HMODULE h = LoadLibraryA(dllPath.c_str());
  if (!h) {
    std::fprintf(stderr, "orvmarket: cannot load %s (%lu)\n", dllPath.c_str(), GetLastError());
    return 1;
  }
  Dll dll;
  dll.memBlk = reinterpret_cast<ExportFn>(reinterpret_cast<void*>(GetProcAddress(h, "_OrvMEMBLK@4")));
  dll.memData1 = reinterpret_cast<ExportFn>(reinterpret_cast<void*>(GetProcAddress(h, "_OrvMEMDATA1@4")));
  dll.memData2 = reinterpret_cast<ExportFn>(reinterpret_cast<void*>(GetProcAddress(h, "_OrvMEMDATA2@4")));
  if (!dll.memBlk || !dll.memData1 || !dll.memData2) {
    std::fprintf(stderr, "orvmarket: %s lacks the memory exports\n", dllPath.c_str());
    return 1;
  }

  g_mem = MakeMem(memGiven);
  if (slotRead || perCall > 0) {
    if (slotRead) SlotRead(dll);
    if (perCall > 0) PerCall(dll, perCall, sweeps);
    FreeLibrary(h);
    return 0;
  }
  std::printf("market pass: per stock OrvMEMDATA2 set+get, OrvMEMBLK add+test (memory/list m), OrvMEMDATA1 read+write\n");
  std::printf("floor: hash maps of floats; text floor: hash maps of the stores' texts, by the library's rules\n");
  std::printf("frame: six calls a stock of OrvMEMBLK operation 7 (frame, float guard, lock, save check, no store\n"
              "work); x_least: (text floor + frame) / text floor, the ratio of a DLL whose store work cost the\n"
              "text floor's whole pass\n");
  std::printf("dll: %s\n", dllPath.c_str());
  if (!mems) {
    std::printf("memory and list number %.0f (the DLL's number %ld, tag %s)\n", g_mem.given,
                static_cast<long>(g_mem.number), g_mem.tag.c_str());
    std::printf("%8s  %-9s %12s %12s %8s %12s %8s %10s %8s %8s  %s\n", "N", "values", "pass_ms", "floor_ms",
                "x_floor", "text_ms", "x_text", "frame_ms", "x_least", "threads", "same_answers");
    const std::vector<Result> results = RunSizes(dll, sizes, rounds, budget, false);
    std::printf("growth:\n");
    PrintGrowth(results, false);
  } else {
    const double list[] = {1, 1000, 10000, 1240101, 20240101, 2147483647, -5};
    std::printf("%11s %11s %8s  %-9s %12s %12s %8s %12s %8s %10s %8s %8s  %s\n", "mem_param", "dll_number", "N",
                "values", "pass_ms", "floor_ms", "x_floor", "text_ms", "x_text", "frame_ms", "x_least", "threads",
                "same_answers");
    std::vector<std::pair<Mem, std::vector<Result>>> all;
    for (double given : list) {
      g_mem = MakeMem(given);
      all.emplace_back(g_mem, RunSizes(dll, sizes, rounds, budget, true));
    }
    std::printf("growth:\n");
    for (const auto& entry : all) {
      g_mem = entry.first;
      PrintGrowth(entry.second, true);
    }
  }
  FreeLibrary(h);
  return 0;
}
