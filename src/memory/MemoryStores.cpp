#include "memory/MemoryStores.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <new>

#include "frame/HostFunc.h"
#include "frame/bytes.h"
#include "frame/QualifyCode.h"
#include "frame/convert.h"
#include "frame/textparse.h"
#include "memory/ThSaveMEM.h"
#include "ops/Journal.h"
#include "platform/platform.h"

namespace orv {

namespace {

// How long the detach step waits for a store's running saver to stop, and for its lock, when the
// process goes on (a plain unload). It runs under the loader's lock: the waits must end.
constexpr std::uint64_t kIdleWaitMs = 2000;
constexpr std::uint64_t kLockWaitMs = 1000;
// The detach step retries refused writes for at most this long, for the three stores together.
constexpr std::uint64_t kReleaseRetryMs = 1000;

const char* const kFileNames[] = {"\\OrvMEMBLK", "\\OrvMEMDATA1", "\\OrvMEMDATA2"};

bool ValidKind(std::int32_t kind) { return kind >= kMemBlk && kind <= kMemData2; }

// Takes the lock, giving up after limitMs: a thread killed at process exit may hold it for ever.
bool LockWithin(std::unique_lock<plat::Lock>& g, std::uint64_t limitMs) {
  const std::uint64_t deadline = plat::MonotonicMs() + limitMs;
  while (!g.try_lock()) {
    if (plat::MonotonicMs() >= deadline) return false;
    plat::SleepMs(1);
  }
  return true;
}

// The three stores, built in static storage when the module's static data is initialised and never
// destroyed: a saver may still hold a store when static data is torn down.
alignas(Store) unsigned char storeBytes[3][sizeof(Store)];

Store* BuildStores() {
  Store* p = reinterpret_cast<Store*>(storeBytes);
  for (int i = 0; i < 3; ++i) new (&p[i]) Store(i + 1);
  return p;
}

Store* const stores = BuildStores();

// The bytes of a store's file: Read, Absent, or Failed when it could not be told. An absent file
// may have been written under the name an older build gave it, from the library's path cut short.
plat::ReadResult ReadStoreFile(std::int32_t kind, std::string& bytes) {
  const plat::ReadResult r = plat::ReadFileWhole(StoreFilePath(kind), bytes);
  if (r != plat::ReadResult::Absent || CutPathMemFileExt.empty() || CutPathMemFileExt == MemFileExt) return r;
  return plat::ReadFileWhole(DataDir + kFileNames[kind - 1] + CutPathMemFileExt, bytes);
}

void LoadStore(std::int32_t kind) {
  Store& s = StoreOf(kind);
  std::unique_lock<plat::Lock> g(s.lock, std::defer_lock);
  if (!LockWithin(g, kLockWaitMs) || s.present) return;
  std::string bytes;
  const plat::ReadResult r = ReadStoreFile(kind, bytes);
  // A file that could not be read, or that could not be told there or not, stays unread: the
  // store stays absent and its file is never replaced.
  if (r == plat::ReadResult::Failed) return JournalStoreUnread(kind);
  std::vector<std::string> lines = SplitLines(bytes);
  if (kind == kMemData1 && lines.size() < kMemData1Slots) lines.resize(kMemData1Slots);
  s.Assign(std::move(lines));
  s.present = true;
  s.idle = true;
  s.pending = 0;
  s.changes = 0;
  s.firstUnsavedMs = 0;
  s.lastChangeMs = 0;
  s.retryAfterMs = 0;
  s.stopping = false;
}

void ReleaseStore(std::int32_t kind, bool processEnding, std::uint64_t retryDeadline) {
  Store& s = StoreOf(kind);
  std::unique_lock<plat::Lock> g(s.lock, std::defer_lock);
  // When the process ends, a lock still held belongs to a thread that was killed: its store is left
  // to the file its last save wrote.
  if (processEnding ? !g.try_lock() : !LockWithin(g, kLockWaitMs)) return;
  if (!s.present) return;
  s.stopping = true;
  if (!processEnding) {
    // A saver still writing would rename its older copy over ours: it is told to stop and waited
    // for. Past the wait it is taken for a thread that will never rename.
    const std::uint64_t deadline = plat::MonotonicMs() + kIdleWaitMs;
    while (!s.idle && plat::MonotonicMs() < deadline) {
      g.unlock();
      plat::SleepMs(2);
      if (!LockWithin(g, kLockWaitMs)) return;
    }
    if (!s.present) return;
  }
  const std::string text = s.Content();
  s.Clear();
  s.present = false;
  g.unlock();
  // Retried while the shared time lasts: a file held open for a moment is still written.
  WriteRetrying(StoreFilePath(kind), text, kSaveRetryPausesMs,
                [retryDeadline] { return plat::MonotonicMs() >= retryDeadline; });
}

}  // namespace

std::vector<std::string> Store::Lines() const { return kind == kMemData1 ? slots : lines.Lines(); }

std::string Store::Content() const { return kind == kMemData1 ? JoinLines(slots) : lines.Joined(); }

void Store::Assign(std::vector<std::string> ls) {
  if (kind == kMemData1) {
    slots = std::move(ls);
  } else {
    lines.Assign(std::move(ls));
  }
}

// The store objects outlive an unload of the library, so what they hold is given back here, not
// merely emptied: memory kept now would be lost with every reload.
void Store::Clear() {
  lines.Clear();
  std::vector<std::string>().swap(slots);
}

Store& StoreOf(std::int32_t kind) { return stores[ValidKind(kind) ? kind - 1 : 0]; }

std::string StoreFilePath(std::int32_t kind) {
  return DataDir + kFileNames[ValidKind(kind) ? kind - 1 : 0] + MemFileExt;
}

namespace {

// "Orv" + n + "Orv" appended; a key of a list below 10 and a six-digit code fits a string's own
// storage, so building one takes no memory from the heap.
void AppendTag(std::string& out, std::int32_t n) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append("Orv", 3);
  out.append(digits, static_cast<std::size_t>(end - digits));
  out.append("Orv", 3);
}

}  // namespace

std::string MemTag(std::int32_t n) {
  std::string tag;
  AppendTag(tag, n);
  return tag;
}

KeyText::KeyText(std::int32_t n, std::string_view trimmedCode) {
  char digits[12];
  Append("Orv");
  Append(std::string_view(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits)));
  Append("Orv");
  bool follows = false;
  Append(std::string_view(MarketLetters(trimmedCode, follows), 2));
  if (follows) Append(trimmedCode);
}

std::string MemKey(std::int32_t n, std::string_view trimmedCode) { return std::string(KeyText(n, trimmedCode).view()); }

// Each store on its own: one that fails (memory ran out) leaves the others to load and save.
void LoadMemoryStores() {
  for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind) {
    try {
      LoadStore(kind);
    } catch (...) {
    }
  }
}

void ReleaseMemoryStores(bool processEnding) {
  const std::uint64_t retryDeadline = plat::MonotonicMs() + kReleaseRetryMs;
  for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind) {
    try {
      ReleaseStore(kind, processEnding, retryDeadline);
    } catch (...) {
      // Dropped: the other stores are written all the same.
    }
  }
}

void ScheduleStoreSave(std::int32_t kind, bool changed) {
  Store& s = StoreOf(kind);
  // The clock is read only when a change is stamped or a saver may start, not by every call.
  std::uint64_t now = 0;
  if (changed) {
    now = plat::MonotonicMs();
    // Saturating: with the data folder gone the counter grows for as long as the host runs.
    if (s.pending < std::numeric_limits<std::int32_t>::max()) ++s.pending;
    ++s.changes;
    s.lastChangeMs = now;
    if (s.firstUnsavedMs == 0) s.firstUnsavedMs = now;
  }
  if (!s.idle || s.stopping || s.pending <= 0) return;
  if (!changed) now = plat::MonotonicMs();
  if (now >= s.retryAfterMs && TSMEM::Start(kind)) s.idle = false;
}

}  // namespace orv
