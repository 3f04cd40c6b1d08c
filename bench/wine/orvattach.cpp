// orvattach: what a big store costs at attach and per operation, timed on the real DLL in a host
// process. For a layout folder written by bench/make_layouts.py (the store files OrvMEMBLK and
// OrvMEMDATA2, and keys.txt, the call keys) and each DLL named, a child process of this program:
//   - copies the layout's store files under USERDATA\OrvData beside this program, with the
//     extension the DLL gives its stores (its file name without .dll), and removes the others;
//   - times LoadLibrary (the attach step in DllMain), then the first OrvMEMBLK call (operation 4)
//     and the first OrvMEMDATA2 call (operation 2), which answer once the stores are loaded,
//     whether the load runs in DllMain or on a thread that the first call waits for;
//   - reads the private bytes (GetProcessMemoryInfo, PrivateUsage) before the load, after the
//     first calls, after FreeLibrary and two seconds later (a saver still running keeps the module);
//   - with --ops, times each store operation over the layout's keys (and, in one more child per
//     DLL, OrvMEMDATA2 operation 4 on the store as loaded), beside a floor in the same
//     process: the key built from the host's code as a call builds it, then a hash map of the
//     store's keys, or a sorted map (lower_bound) for a key that begins many lines (a code of one or
//     two characters); the ratio is the DLL's time over the floor's. Operation 4 and operation 7
//     (which does nothing but the call's frame and lock) have no real floor: their ratio says little.
// The parent prints the children's figures side by side, one column group per DLL.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "frame/QualifyCode.h"

// The library's code rules are linked in; its number texts read this separator.
namespace orv {
char DecimalSeparator = '.';
}

#include "frame/HostFunc.h"
#include "hostcall.h"

namespace {

const char kHelp[] =
    "orvattach - attach time, memory and per-operation cost of a store layout on the real DLL\n"
    "\n"
    "usage: orvattach.exe --layout DIR [--ops] [--cap S] [--sweeps N] DLL...\n"
    "  --layout DIR  a layout folder of bench/make_layouts.py (store files and keys.txt)\n"
    "  --ops         also time each store operation beside its floor\n"
    "  --cap S       seconds that one operation's sweep may take at most; a slower one is cut and\n"
    "                timed over the keys it reached (default 3)\n"
    "  --sweeps N    sweeps of each operation, the fastest counts (default 3; more for steadier\n"
    "                figures of the layouts with few keys)\n"
    "  DLL...        the DLLs, each loaded in a child process of its own, printed side by side\n";

using hostcall::Call;
using hostcall::ExportFn;
using hostcall::Now;

int g_sweeps = 3;  // --sweeps

// The process's private bytes: PrivateUsage of GetProcessMemoryInfo; where the system leaves it 0
// (Wine does), the committed private pages summed over the address space by VirtualQuery.
double PrivateMB() {
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc);
  double bytes = static_cast<double>(pmc.PrivateUsage);
  if (bytes == 0) {
    MEMORY_BASIC_INFORMATION mbi;
    for (char* p = nullptr; VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi;) {
      if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) bytes += static_cast<double>(mbi.RegionSize);
      char* next = static_cast<char*>(mbi.BaseAddress) + mbi.RegionSize;
      if (next <= p) break;
      p = next;
    }
  }
  return bytes / (1024.0 * 1024.0);
}

std::string ExeDir() {
  char exe[MAX_PATH];
  const DWORD len = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string dir(exe, len);
  return dir.substr(0, dir.find_last_of("\\/") + 1);
}

// The extension the DLL gives its store files: its file name without the first ".dll".
std::string StoreExt(const std::string& dllPath) {
  std::string name = dllPath.substr(dllPath.find_last_of("\\/") + 1);
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find(".dll");
  if (at != std::string::npos) name.erase(at, 4);
  return "." + name;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Tag(std::int32_t n) { return "Orv" + std::to_string(n) + "Orv"; }

bool IsPlace(const std::string& s, std::size_t at) {
  if (s.compare(at, 3, "Orv") != 0) return false;
  std::size_t i = at + 3;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > digits && s.compare(i, 3, "Orv") == 0;
}

// The floor's key of a store line: from its last place (tag and code) to the "=" or the end.
std::string FloorKey(const std::string& line) {
  std::string s = line.substr(0, line.find('='));
  for (std::size_t at = s.rfind("Orv"); at != std::string::npos; at = at ? s.rfind("Orv", at - 1) : std::string::npos) {
    if (IsPlace(s, at)) return s.substr(at);
    if (at == 0) break;
  }
  return s;
}

struct Key {
  std::int32_t n;
  std::string code, key;  // the host's code, and the store key tag + qualified code
  bool prefix;
};

// The key as a call builds it from the host's code: the floors pay for it as the exports do.
const std::string& BuildKey(const Key& k) {
  static std::string key;
  key.assign("Orv");
  char digits[16];
  std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(k.n));
  key += digits;
  key += "Orv";
  orv::AppendQualifiedCode(key, k.code);
  return key;
}

struct Row {
  std::string label;
  std::vector<std::string> cells;
};

std::vector<Row> g_rows;

void Put(const std::string& label, const std::string& cell) { g_rows.push_back({label, {cell}}); }

std::string Fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// One operation timed over the keys: the DLL's sweep (cut at the cap), then the floor's sweep over
// the same keys, each the best of g_sweeps (a cut sweep is run once, and the floor's sweeps are as
// many).
// The first sweep and the very first call are shown too: work that a store does once, on the first
// call of a kind, hides in the best.
template <class DllOp, class FloorOp>
void TimeOp(const std::string& label, const std::vector<Key>& keys, double cap, DllOp dllOp, FloorOp floorOp) {
  if (keys.empty()) return;
  double sum = 0, floorSum = 0;
  std::size_t reached = keys.size();
  double best = 1e30, bestFloor = 1e30, firstCall = 0, firstSweep = 0;
  int sweeps = 0;
  for (int sweep = 0; sweep < g_sweeps; ++sweep, ++sweeps) {
    const double t0 = Now();
    std::size_t i = 0;
    for (; i < reached; ++i) {
      sum += dllOp(keys[i], sweep);
      if (sweep == 0 && i == 0) firstCall = Now() - t0;
      if ((i & 15) == 15 && Now() - t0 > cap) {
        ++i;
        break;
      }
    }
    reached = i;
    best = std::min(best, (Now() - t0) / static_cast<double>(reached));
    if (sweep == 0) firstSweep = best;
    if (Now() - t0 > cap) {
      ++sweeps;
      break;
    }
  }
  for (int sweep = 0; sweep < sweeps; ++sweep) {
    const double t0 = Now();
    for (std::size_t i = 0; i < reached; ++i) floorSum += floorOp(keys[i], sweep);
    bestFloor = std::min(bestFloor, (Now() - t0) / static_cast<double>(reached));
  }
  char buf[260];
  // The floor's answers, summed over as many sweeps, shown when they differ from the DLL's (of
  // sweeps that were not cut).
  char other[64] = "";
  if (floorSum != sum && reached == keys.size()) std::snprintf(other, sizeof other, ", floor's sum %.0f", floorSum);
  std::snprintf(buf, sizeof buf, "%10.3f us %9.3f us %9.1fx  (%zu keys, sum %.0f%s; first sweep %.3f us, first call %.1f us)",
                best * 1e6, bestFloor * 1e6, best / bestFloor, reached, sum, other, firstSweep * 1e6, firstCall * 1e6);
  Put(label, buf);
}

// TimeOp on the keys of short codes (keys that begin many lines) and on the others apart, when a
// layout has both.
template <class DllOp, class FloorOp>
void TimeSplit(const std::string& label, const std::vector<Key>& keys, double cap, DllOp dllOp, FloorOp floorOp) {
  std::vector<Key> shortKeys, fullKeys;
  for (const Key& k : keys) (k.prefix ? shortKeys : fullKeys).push_back(k);
  if (shortKeys.empty() || fullKeys.empty()) return TimeOp(label, keys, cap, dllOp, floorOp);
  TimeOp(label + " [codes of 1-2 chars]", shortKeys, cap, dllOp, floorOp);
  TimeOp(label + " [longer codes]", fullKeys, cap, dllOp, floorOp);
}

int Child(const std::string& layout, const std::string& dllPath, bool ops, bool removeOnly, double cap) {
  const std::string dataDir = ExeDir() + "USERDATA\\OrvData";
  CreateDirectoryA((ExeDir() + "USERDATA").c_str(), nullptr);
  CreateDirectoryA(dataDir.c_str(), nullptr);
  const std::string ext = StoreExt(dllPath);
  for (const char* store : {"OrvMEMBLK", "OrvMEMDATA1", "OrvMEMDATA2"}) {
    const std::string from = layout + "\\" + store, to = dataDir + "\\" + store + ext;
    DeleteFileA(to.c_str());
    if (Exists(from) && !CopyFileA(from.c_str(), to.c_str(), FALSE)) {
      std::fprintf(stderr, "orvattach: cannot copy %s to %s\n", from.c_str(), to.c_str());
      return 1;
    }
  }
  // The keys and the floors, built before the DLL is loaded.
  std::vector<Key> blkKeys, dataKeys;
  {
    std::ifstream in(layout + "\\keys.txt");
    std::string store, code;
    long long n;
    int prefix;
    while (in >> store >> n >> code >> prefix) {
      Key k{static_cast<std::int32_t>(n), code, Tag(static_cast<std::int32_t>(n)), prefix != 0};
      orv::AppendQualifiedCode(k.key, code);
      (store == "blk" ? blkKeys : dataKeys).push_back(k);
    }
  }
  std::unordered_set<std::string> blkSet;
  std::map<std::string, int> blkSorted;
  std::unordered_map<std::string, int> blkTags;
  std::unordered_map<std::string, float> dataMap;
  std::map<std::string, float> dataSorted;
  std::vector<std::string> dataLines;
  if (removeOnly) dataLines = ReadLines(layout + "\\OrvMEMDATA2");
  if (ops) {
    for (const std::string& line : ReadLines(layout + "\\OrvMEMBLK")) {
      const std::string k = FloorKey(line);
      blkSet.insert(k);
      blkSorted.emplace(k, 1);
      ++blkTags[k.substr(0, k.find("Orv", 3) + 3)];
    }
    dataLines = ReadLines(layout + "\\OrvMEMDATA2");
    for (const std::string& line : dataLines) {
      const std::string k = FloorKey(line);
      const std::size_t eq = line.find('=');
      const float v = eq == std::string::npos ? 0.0f : std::strtof(line.c_str() + eq + 1, nullptr);
      dataMap.emplace(k, v);
      dataSorted.emplace(k, v);
    }
  }

  const double mem0 = PrivateMB();
  const double t0 = Now();
  HMODULE h = LoadLibraryA(dllPath.c_str());
  const double t1 = Now();
  if (!h) {
    std::fprintf(stderr, "orvattach: cannot load %s (%lu)\n", dllPath.c_str(), GetLastError());
    return 1;
  }
  const double memLoaded = PrivateMB();
  auto memBlk = reinterpret_cast<ExportFn>(reinterpret_cast<void*>(GetProcAddress(h, "_OrvMEMBLK@4")));
  auto memData2 = reinterpret_cast<ExportFn>(reinterpret_cast<void*>(GetProcAddress(h, "_OrvMEMDATA2@4")));
  if (!memBlk || !memData2) {
    std::fprintf(stderr, "orvattach: %s lacks the memory exports\n", dllPath.c_str());
    return 1;
  }
  const char* firstCode = dataKeys.empty() ? "600000" : dataKeys[0].code.c_str();
  const float firstN = dataKeys.empty() ? 1.0f : static_cast<float>(dataKeys[0].n);
  const double t2 = Now();
  const float blkLines = Call(memBlk, "600000", 4, 1);
  const double t3 = Now();
  const float got = Call(memData2, firstCode, 2, firstN);
  const double t4 = Now();
  const double memFirst = PrivateMB();
  if (!removeOnly) {
    Put("LoadLibrary (DllMain) ms", Fmt("%.1f", (t1 - t0) * 1e3));
    Put("first OrvMEMBLK call ms", Fmt("%.1f", (t3 - t2) * 1e3));
    Put("first OrvMEMDATA2 call ms", Fmt("%.1f", (t4 - t3) * 1e3));
    Put("load to both answered ms", Fmt("%.1f", (t4 - t0) * 1e3 - (t2 - t1) * 1e3));
    Put("OrvMEMBLK lines (op 4)", Fmt("%.0f", blkLines));
    Put("first OrvMEMDATA2 get", Fmt("%.3f", got));
    Put("private MB before load", Fmt("%.1f", mem0));
    Put("private MB added by LoadLibrary", Fmt("%.1f", memLoaded - mem0));
    Put("private MB added, stores answered", Fmt("%.1f", memFirst - mem0));
  }

  if (ops) {
    auto blkLookup = [&](const Key& k) -> double {
      const std::string& key = BuildKey(k);
      if (k.prefix) {
        auto it = blkSorted.lower_bound(key);
        return it != blkSorted.end() && it->first.compare(0, key.size(), key) == 0 ? 1 : 0;
      }
      return blkSet.count(key) ? 1 : 0;
    };
    auto dataLookup = [&](const Key& k) -> float* {
      const std::string& key = BuildKey(k);
      if (k.prefix) {
        auto it = dataSorted.lower_bound(key);
        return it != dataSorted.end() && it->first.compare(0, key.size(), key) == 0 ? &it->second : nullptr;
      }
      auto it = dataMap.find(key);
      return it == dataMap.end() ? nullptr : &it->second;
    };
    auto f = [](const Key& k) { return static_cast<float>(k.n); };
    std::vector<Key> blkRange = blkKeys;
    TimeSplit("OrvMEMBLK 2 test", blkKeys, cap, [&](const Key& k, int) { return Call(memBlk, k.code.c_str(), 2, f(k)); },
           [&](const Key& k, int) { return blkLookup(k); });
    TimeSplit("OrvMEMBLK 1 add, held", blkKeys, cap, [&](const Key& k, int) { return Call(memBlk, k.code.c_str(), 1, f(k)); },
           [&](const Key& k, int) {
             // Appended (1) only when no line holds the key.
             if (blkLookup(k) != 0) return 0.0;
             const std::string& key = BuildKey(k);
             if (k.prefix) blkSorted.emplace(key, 1);
             else blkSet.insert(key);
             return 1.0;
           });
    TimeSplit("OrvMEMBLK 3 count list", blkKeys, cap, [&](const Key& k, int) { return Call(memBlk, k.code.c_str(), 3, f(k)); },
           [&](const Key& k, int) {
             const std::string& key = BuildKey(k);
             auto it = blkTags.find(key.substr(0, key.find("Orv", 3) + 3));
             return it == blkTags.end() ? 0.0 : static_cast<double>(it->second);
           });
    TimeSplit("OrvMEMBLK 4 count lines", blkKeys, cap, [&](const Key& k, int) { return Call(memBlk, k.code.c_str(), 4, f(k)); },
           [&](const Key&, int) { return static_cast<double>(blkSet.size()); });
    TimeSplit("OrvMEMBLK 6 range n..n+9", blkKeys, cap,
           [&](const Key& k, int) {
             const float last = f(k) + 9;
             return Call(memBlk, k.code.c_str(), 6, f(k), &last);
           },
           [&](const Key& k, int) {
             double m = 0;
             for (std::int32_t d = 0; d < 10; ++d) {
               std::string key = Tag(k.n + d);
               orv::AppendQualifiedCode(key, k.code);
               m += blkSet.count(key);
             }
             return m >= 10 ? 1.0 : 0.0;
           });
    TimeSplit("OrvMEMBLK 0 remove + 1 add back", blkKeys, cap,
           [&](const Key& k, int) { return Call(memBlk, k.code.c_str(), 0, f(k)) + Call(memBlk, k.code.c_str(), 1, f(k)); },
           [&](const Key& k, int) {
             const std::string& key = BuildKey(k);
             if (k.prefix) {
               // A code that begins many lines: the removal takes the first line it begins, and the
               // key goes back only when no line holds it any more, as in the store.
               double r = 0;
               auto it = blkSorted.lower_bound(key);
               if (it != blkSorted.end() && it->first.compare(0, key.size(), key) == 0) {
                 blkSorted.erase(it);
                 r = 1;
               }
               it = blkSorted.lower_bound(key);
               if (it != blkSorted.end() && it->first.compare(0, key.size(), key) == 0) return r;
               blkSorted.emplace(key, 1);
               return r + 1;
             }
             const double r = static_cast<double>(blkSet.erase(key));
             return r + (blkSet.insert(key).second ? 1 : 0);
           });
    TimeSplit("OrvMEMBLK 7 (frame and lock only)", blkKeys, cap,
           [&](const Key& k, int) { return Call(memBlk, k.code.c_str(), 7, f(k)); }, [&](const Key&, int) { return 0.0; });
    TimeSplit("OrvMEMDATA2 2 get", dataKeys, cap, [&](const Key& k, int) { return Call(memData2, k.code.c_str(), 2, f(k)); },
           [&](const Key& k, int) {
             float* v = dataLookup(k);
             return v ? static_cast<double>(*v) : 0.0;
           });
    // Values set once untimed, then set again unchanged, then changing on every sweep.
    auto valueOf = [](const Key& k, int sweep) { return static_cast<float>(k.n % 997) * 0.125f + static_cast<float>(sweep); };
    // The floor's set: the key's entry gets the value, or is added. A code that begins many lines
    // walks the entries it begins and replaces the first that is not already the key with the
    // value, as the store replaces the first line holding the key that differs from the new one.
    auto floorSet = [&](const Key& k, float nv) -> double {
      const std::string& key = BuildKey(k);
      if (k.prefix) {
        auto it = dataSorted.lower_bound(key);
        bool begins = false;
        for (; it != dataSorted.end() && it->first.compare(0, key.size(), key) == 0; ++it) {
          begins = true;
          if (it->first == key && it->second == nv) continue;
          if (it->first == key) {
            it->second = nv;
          } else {
            dataSorted.erase(it);
            dataSorted[key] = nv;
          }
          return 1.0;
        }
        if (begins) return 0.0;
        dataSorted.emplace(key, nv);
        return 1.0;
      }
      const auto r = dataMap.emplace(key, nv);
      if (!r.second && r.first->second == nv) return 0.0;
      r.first->second = nv;
      return 1.0;
    };
    for (const Key& k : dataKeys) {
      const float v = valueOf(k, 0);
      Call(memData2, k.code.c_str(), 1, f(k), &v);
      floorSet(k, v);
    }
    TimeSplit("OrvMEMDATA2 1 set, unchanged", dataKeys, cap,
           [&](const Key& k, int) {
             const float v = valueOf(k, 0);
             return Call(memData2, k.code.c_str(), 1, f(k), &v);
           },
           [&](const Key& k, int) { return floorSet(k, valueOf(k, 0)); });
    TimeSplit("OrvMEMDATA2 1 set, changing", dataKeys, cap,
           [&](const Key& k, int sweep) {
             const float v = valueOf(k, sweep + 1);
             return Call(memData2, k.code.c_str(), 1, f(k), &v);
           },
           [&](const Key& k, int sweep) { return floorSet(k, valueOf(k, sweep + 1)); });
    TimeSplit("OrvMEMDATA2 3 remove + 1 set back", dataKeys, cap,
           [&](const Key& k, int) {
             const float v = valueOf(k, 0);
             return Call(memData2, k.code.c_str(), 3, f(k)) + Call(memData2, k.code.c_str(), 1, f(k), &v);
           },
           [&](const Key& k, int) {
             const std::string& key = BuildKey(k);
             if (k.prefix) {
               // A code that begins many lines: every line it begins goes, as in the store.
               auto from = dataSorted.lower_bound(key), to = from;
               while (to != dataSorted.end() && to->first.compare(0, key.size(), key) == 0) ++to;
               const double r = from != to ? 1 : 0;
               dataSorted.erase(from, to);
               return r + (dataSorted.emplace(key, valueOf(k, 0)).second ? 1 : 0);
             }
             const double r = static_cast<double>(dataMap.erase(key));
             return r + (dataMap.emplace(key, valueOf(k, 0)).second ? 1 : 0);
           });
  }
  if (ops) {
    // The longest call while the store saves: for two seconds every call changes a line, so that a
    // save never settles and runs at its longest delay, again and again; a call that meets a save
    // copying the store waits for the copy.
    auto stall = [&](const std::string& label, const std::vector<Key>& keys, auto change) {
      if (keys.empty()) return;
      double longest = 0;
      long calls = 0;
      std::vector<double> slow;  // the calls over a millisecond: the saves met, and the store's own growth
      const double until = Now() + 2.0;
      for (std::size_t i = 0; Now() < until; ++i) {
        const double a = Now();
        change(keys[(i / 2) % keys.size()], static_cast<int>(i));  // each key twice: a remove, then its add
        const double d = Now() - a;
        longest = std::max(longest, d);
        ++calls;
        if (d > 1e-3) slow.push_back(d);
      }
      std::sort(slow.begin(), slow.end());
      char buf[160];
      std::snprintf(buf, sizeof buf, "%zu of %ld calls over 1 ms, median of them %.2f ms, longest %.2f ms", slow.size(),
                    calls, slow.empty() ? 0.0 : slow[slow.size() / 2] * 1e3, longest * 1e3);
      Put(label, buf);
    };
    stall("OrvMEMDATA2 set changing, while saving", dataKeys, [&](const Key& k, int i) {
      const float v = static_cast<float>(i % 1000) + 0.5f;
      Call(memData2, k.code.c_str(), 1, static_cast<float>(k.n), &v);
    });
    stall("OrvMEMBLK remove or add back, while saving", blkKeys,
          [&](const Key& k, int i) { Call(memBlk, k.code.c_str(), i % 2 ? 1.0f : 0.0f, static_cast<float>(k.n)); });
  }
  if (removeOnly && !dataKeys.empty()) {
    {
      // One removal of every line of the first key's memory from the store as loaded and one line
      // of another memory set after it (a child of its own: the sets and removals above replace
      // lines), beside the plain scan of a vector of lines that keeps the others. The set before
      // keeps the removal from emptying the store, and starts the background save.
      const Key& k = dataKeys[0];
      const std::int32_t otherMemory = k.n == 7 ? 8 : 7;
      const float value = 1.0f;
      Call(memData2, k.code.c_str(), 1, static_cast<float>(otherMemory), &value);
      dataLines.push_back(Tag(otherMemory) + orv::QualifyCode(k.code) + "=1.000");
      const double a = Now();
      const float r = Call(memData2, k.code.c_str(), 4, static_cast<float>(k.n));
      const double b = Now();
      const std::string tag = Tag(k.n);
      std::vector<std::string> kept;
      kept.reserve(dataLines.size());
      for (const std::string& line : dataLines)
        if (line.find(tag) == std::string::npos) kept.push_back(line);
      const double c = Now();
      char buf[160];
      std::snprintf(buf, sizeof buf, "%10.3f ms %9.3f ms %9.1fx  (answer %.0f, %zu of %zu lines kept)", (b - a) * 1e3,
                    (c - b) * 1e3, (b - a) / (c - b), r, kept.size(), dataLines.size());
      Put("OrvMEMDATA2 4 remove memory " + std::to_string(k.n) + ", one other line kept", buf);
    }
  }

  const double t5 = Now();
  FreeLibrary(h);
  const double t6 = Now();
  const double memFreed = PrivateMB();
  if (!removeOnly) {
    Sleep(2000);
    Put("FreeLibrary ms", Fmt("%.1f", (t6 - t5) * 1e3));
    Put("private MB kept after FreeLibrary", Fmt("%.1f", memFreed - mem0));
    Put("private MB kept 2 s later", Fmt("%.1f", PrivateMB() - mem0));
  }
  for (const Row& r : g_rows) std::printf("%s\t%s\n", r.label.c_str(), r.cells[0].c_str());
  return 0;
}

// Runs one child per DLL with its output into a file, and prints the rows side by side.
int Parent(const std::string& layout, const std::vector<std::string>& dlls, bool ops, double cap) {
  std::vector<std::vector<Row>> all;
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  for (std::size_t run = 0; run < dlls.size() * (ops ? 2 : 1); ++run) {
    const std::size_t i = run % dlls.size();
    const bool removeOnly = run >= dlls.size();
    const std::string out = ExeDir() + "orvattach-child-" + std::to_string(run) + ".txt";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE file = CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::string cmd = "\"" + std::string(exe) + "\" --child --layout \"" + layout + "\" --cap " + std::to_string(cap) +
                      " --sweeps " + std::to_string(g_sweeps) + (removeOnly ? " --remove-only" : ops ? " --ops" : "") +
                      " \"" + dlls[i] + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = file;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      std::fprintf(stderr, "orvattach: cannot start the child for %s (%lu)\n", dlls[i].c_str(), GetLastError());
      return 1;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(file);
    std::vector<Row> rows;
    for (const std::string& l : ReadLines(out)) {
      const std::size_t tab = l.find('\t');
      if (tab != std::string::npos) rows.push_back({l.substr(0, tab), {l.substr(tab + 1)}});
    }
    if (removeOnly)
      all[i].insert(all[i].end(), rows.begin(), rows.end());
    else
      all.push_back(rows);
  }
  std::printf("layout %s\n", layout.c_str());
  std::size_t width = 36;
  std::printf("%-*s", static_cast<int>(width), "");
  for (std::size_t i = 0; i < dlls.size(); ++i) std::printf(" | [%zu] %s", i + 1, dlls[i].c_str());
  std::printf("\n");
  if (ops) std::printf("%-*s | per call: DLL, floor, DLL/floor\n", static_cast<int>(width), "");
  // The rows in the order of the first DLL that gave any (a failed child gives none).
  std::vector<std::string> labels;
  for (const auto& rows : all)
    for (const Row& r : rows)
      if (std::find(labels.begin(), labels.end(), r.label) == labels.end()) labels.push_back(r.label);
  for (const std::string& label : labels) {
    std::printf("%-*s", static_cast<int>(width), label.c_str());
    for (const auto& rows : all) {
      std::string cell = "-";
      for (const Row& r : rows)
        if (r.label == label) cell = r.cells[0];
      std::printf(" | %s", cell.c_str());
    }
    std::printf("\n");
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string layout;
  std::vector<std::string> dlls;
  bool ops = false, child = false, removeOnly = false;
  double cap = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--layout" && i + 1 < argc) {
      layout = argv[++i];
    } else if (a == "--ops") {
      ops = true;
    } else if (a == "--remove-only") {
      removeOnly = true;
    } else if (a == "--child") {
      child = true;
    } else if (a == "--sweeps" && i + 1 < argc) {
      g_sweeps = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--cap" && i + 1 < argc) {
      cap = std::max(0.01, std::atof(argv[++i]));
    } else if (!a.empty() && a[0] != '-') {
      dlls.push_back(a);
    } else {
      std::fprintf(stderr, "orvattach: unknown argument %s\n%s", a.c_str(), kHelp);
      return 2;
    }
  }
  if (layout.empty() || dlls.empty()) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  return child ? Child(layout, dlls[0], ops, removeOnly, cap) : Parent(layout, dlls, ops, cap);
}
