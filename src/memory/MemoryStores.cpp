#include "memory/MemoryStores.h"

#include <limits>
#include <new>
#include <type_traits>

#include "frame/HostFunc.h"
#include "frame/QualifyCode.h"
#include "frame/convert.h"
#include "frame/textparse.h"
#include "memory/ThSaveMEM.h"
#include "platform/platform.h"

namespace orv {

namespace {

// How long the detach step waits for a store's running saver, and for its lock. It runs under the
// loader's lock, and at process exit a saver may have been killed with the idle flag cleared or
// the lock held: the wait must end.
constexpr std::uint64_t kIdleWaitMs = 1000;
constexpr std::uint64_t kLockWaitMs = 1000;

const char* const kFileNames[] = {"\\OrvMEMBLK", "\\OrvMEMDATA1", "\\OrvMEMDATA2"};

bool ValidKind(std::int32_t kind) { return kind >= kMemBlk && kind <= kMemData2; }

// Takes the lock, giving up after `limit`: a thread killed at process exit may hold it for ever.
// Polled with try_lock, which every threads library and checker knows.
bool LockWithin(std::unique_lock<plat::Lock>& g, std::uint64_t limitMs) {
  const std::uint64_t deadline = plat::MonotonicMs() + limitMs;
  while (!g.try_lock()) {
    if (plat::MonotonicMs() >= deadline) return false;
    plat::SleepMs(1);
  }
  return true;
}

std::string Upper(const std::string& s) {
  std::string u = s;
  plat::AnsiUpperInPlace(u);
  return u;
}

void LoadStore(std::int32_t kind) {
  Store& s = StoreOf(kind);
  std::unique_lock<plat::Lock> g(s.lock, std::defer_lock);
  if (!LockWithin(g, kLockWaitMs) || s.present) return;
  const std::string path = StoreFilePath(kind);
  std::vector<std::string> lines;
  if (plat::FileExists(path)) {
    std::string bytes;
    if (!plat::ReadWholeFile(path, bytes)) return;  // stays absent: the unread file is never replaced
    lines = SplitLines(bytes);
  }
  if (kind == kMemData1 && lines.size() < kMemData1Slots) lines.resize(kMemData1Slots);
  s.keepUpper = (kind == kMemBlk);
  s.Assign(std::move(lines));
  s.present = true;
  s.idle = true;
  s.pending = 0;
}

void ReleaseStore(std::int32_t kind) {
  Store& s = StoreOf(kind);
  const std::uint64_t idleDeadline = plat::MonotonicMs() + kIdleWaitMs;
  std::unique_lock<plat::Lock> g(s.lock, std::defer_lock);
  for (;;) {
    if (!LockWithin(g, kLockWaitMs)) return;  // held by a thread that may never let go: leave the file
    // A saver still writing would rename its older copy over ours; past the deadline it is taken
    // for a thread killed at process exit, which never renames.
    if (!s.present || s.idle || plat::MonotonicMs() >= idleDeadline) break;
    g.unlock();
    plat::SleepMs(2);
  }
  if (!s.present) return;
  std::vector<std::string> lines;
  lines.swap(s.lines);
  // The store object outlives the unload: its memory goes now or never.
  std::vector<std::string>().swap(s.upper);
  s.present = false;
  try {
    WriteLinesFile(lines, StoreFilePath(kind));
  } catch (...) {
    // Dropped: the other stores are written all the same.
  }
}

}  // namespace

void Store::Assign(std::vector<std::string> ls) {
  lines = std::move(ls);
  upper.clear();
  if (!keepUpper) return;
  upper.reserve(lines.size());
  for (const auto& l : lines) upper.push_back(Upper(l));
}

void Store::Append(const std::string& line) {
  if (keepUpper) upper.push_back(Upper(line));
  lines.push_back(line);
}

void Store::Replace(std::size_t i, const std::string& line) {
  if (keepUpper) upper.at(i) = Upper(line);
  lines.at(i) = line;
}

void Store::Erase(std::size_t i) {
  if (keepUpper) upper.erase(upper.begin() + static_cast<std::ptrdiff_t>(i));
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
}

void Store::Clear() {
  lines.clear();
  upper.clear();
}

namespace {

// Built in static storage while the library's static data is set up (no guarded first use) and
// never destroyed: a saver may still hold a store when static data is torn down.
std::aligned_storage_t<sizeof(Store), alignof(Store)> gStorage[3];
Store* const gStores = [] {
  Store* p = reinterpret_cast<Store*>(gStorage);
  for (int i = 0; i < 3; ++i) new (&p[i]) Store();
  return p;
}();

}  // namespace

Store& StoreOf(std::int32_t kind) { return gStores[ValidKind(kind) ? kind - 1 : 0]; }

std::string StoreFilePath(std::int32_t kind) {
  return DataDir + kFileNames[ValidKind(kind) ? kind - 1 : 0] + MemFileExt;
}

std::string MemTag(std::int32_t n) { return "Orv" + WholeText(n) + "Orv"; }

std::string MemKey(std::int32_t n, const std::string& trimmedCode) {
  return MemTag(n) + QualifyCode(trimmedCode);
}

void LoadMemoryStores() {
  for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind) LoadStore(kind);
}

void ReleaseMemoryStores() {
  for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind) ReleaseStore(kind);
}

void ScheduleStoreSave(std::int32_t kind, bool changed) {
  Store& s = StoreOf(kind);
  if (changed) {
    // Saturating: with the data folder gone the counter grows for as long as the host runs.
    if (s.pending < std::numeric_limits<std::int32_t>::max()) ++s.pending;
    ++s.changes;
  }
  if (s.idle && (changed || s.pending > 0)) TSMEM::Start(kind);
}

}  // namespace orv
