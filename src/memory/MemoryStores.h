// The three memory stores, their files and their saving.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace orv {

enum StoreKind : std::int32_t { kMemBlk = 1, kMemData1 = 2, kMemData2 = 3 };

// MemData1 always holds at least this many slots once loaded.
constexpr std::size_t kMemData1Slots = 2000;

// One store: its lines and presence, its idle flag and pending counter, all guarded by lock.
// Store objects live as long as the module (they are never destroyed), so a saver that still runs
// at detach never meets a destroyed lock.
struct Store {
  plat::Lock lock;
  bool present = false;
  std::vector<std::string> lines;
  // The lines upper-cased by the code page's rules, kept only for MemBlk, whose append test is
  // case-insensitive and would otherwise upper-case the whole store on every call.
  bool keepUpper = false;
  std::vector<std::string> upper;
  bool idle = false;         // no saver of this store is writing
  std::int32_t pending = 0;  // changes not yet covered by a save
  // Counts every change, so a saver can tell whether its copy is still the store's content.
  std::uint64_t changes = 0;

  // Every change of lines goes through these, so the upper-cased copy stays in step.
  void Assign(std::vector<std::string> ls);
  void Append(const std::string& line);
  void Replace(std::size_t i, const std::string& line);
  void Erase(std::size_t i);
  void Clear();
  // Removes every line for which pred(line) is true, keeping the order of the others; the count
  // removed.
  template <class Pred>
  std::size_t EraseIf(Pred pred);
};

// The store of a kind (1 to 3); module-lifetime objects.
Store& StoreOf(std::int32_t kind);

// DataDir + "\OrvMEMBLK" / "\OrvMEMDATA1" / "\OrvMEMDATA2" + MemFileExt, computed anew each time.
std::string StoreFilePath(std::int32_t kind);

// "Orv" + n + "Orv", e.g. Orv3Orv, Orv-2Orv.
std::string MemTag(std::int32_t n);
// MemTag(n) + the qualified stock code of the trimmed code, e.g. Orv3OrvSH600000.
std::string MemKey(std::int32_t n, const std::string& trimmedCode);

// Reads the three store files; run at the end of the attach step. Each store is loaded on its own:
// a store whose file exists but cannot be read stays absent (its export fails) and is never
// written, so the unread file survives; the other stores load and save as usual.
void LoadMemoryStores();
// Writes each present store to its file and frees it; the detach step. Each store is written on its
// own, whatever happened to the others. Waits a bounded time for a running saver of a store and
// never blocks without limit on a store's lock.
void ReleaseMemoryStores();

// The save trigger, run by the store exports with the store's lock held: counts a change and
// starts a saver when none is writing and something is pending.
void ScheduleStoreSave(std::int32_t kind, bool changed);

template <class Pred>
std::size_t Store::EraseIf(Pred pred) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (pred(lines[i])) continue;
    if (out != i) {
      lines[out] = std::move(lines[i]);
      if (keepUpper) upper[out] = std::move(upper[i]);
    }
    ++out;
  }
  const std::size_t removed = lines.size() - out;
  lines.resize(out);
  if (keepUpper) upper.resize(out);
  return removed;
}

}  // namespace orv
