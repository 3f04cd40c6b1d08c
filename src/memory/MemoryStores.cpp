#include "memory/MemoryStores.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "frame/HostFunc.h"
#include "frame/attach.h"
#include "frame/bytes.h"
#include "frame/QualifyCode.h"
#include "frame/convert.h"
#include "frame/textparse.h"
#include "memory/ThSaveMEM.h"
#include "ops/Journal.h"
#include "platform/platform.h"

namespace orv {

std::uint64_t LoadWaitLimitMs = 30000;

namespace {

// How long the detach step waits for a store's running saver to stop, and for its lock, when the
// process goes on (a plain unload). It runs under the loader's lock: the waits must end.
constexpr std::uint64_t kIdleWaitMs = 2000;
constexpr std::uint64_t kLockWaitMs = 1000;
// The detach step retries refused writes for at most this long, for the three stores together.
constexpr std::uint64_t kReleaseRetryMs = 1000;
// A first call waiting for its store's load looks at it again after at most this long.
constexpr std::uint64_t kLoadLookMs = 50;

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

// Raised whenever a store's load settles (read, failed or dropped), for the first calls that wait
// for it; never destroyed, like the stores.
alignas(plat::Notice) unsigned char noticeBytes[sizeof(plat::Notice)];
plat::Notice& loadsSettled = *new (noticeBytes) plat::Notice;

// The bytes of a store's file: Read, Absent, or Failed when it could not be told. An absent file
// may have been written under a name an earlier build gave it: from the library's path as earlier
// releases read it, or cut at 128 bytes as older builds did. Only "absent" goes on to the next name.
plat::ReadResult ReadStoreFile(std::int32_t kind, std::string& bytes) {
  plat::ReadResult r = plat::ReadFileWhole(StoreFilePath(kind), bytes);
  const std::string* const earlier[] = {&ReadCutMemFileExt, &CutPathMemFileExt};
  std::string tried = MemFileExt;
  for (const std::string* ext : earlier) {
    if (r != plat::ReadResult::Absent) break;
    if (ext->empty() || *ext == MemFileExt || *ext == tried) continue;
    r = plat::ReadFileWhole(DataDir + kFileNames[kind - 1] + *ext, bytes);
    tried = *ext;
  }
  return r;
}

// A store read and built apart from its Store, so that the Store holds either all of it or none.
struct BuiltStore {
  explicit BuiltStore(std::int32_t kind) : lines(kind == kMemBlk) {}
  StoreLines lines;                // MemBlk and MemData2
  std::vector<std::string> slots;  // MemData1
};

// Reads the store's file and builds its lines; false when the file could not be read, or could not
// be told there or not. Throws when memory runs out (what was built goes with b).
bool BuildStore(std::int32_t kind, BuiltStore& b) {
  std::string bytes;
  if (ReadStoreFile(kind, bytes) == plat::ReadResult::Failed) {
    JournalStoreUnread(kind);
    return false;
  }
  if (kind == kMemData1) {
    std::vector<std::string> lines = SplitLines(bytes);
    std::string().swap(bytes);
    if (lines.size() < kMemData1Slots) lines.resize(kMemData1Slots);
    b.slots = std::move(lines);
  } else {
    // Read straight into the lines' arena: no string per line.
    b.lines.AssignText(std::move(bytes));
  }
  return true;
}

// Reads and builds a store whose load this thread has claimed (kLoadReading set by it), and moves
// it into the store under its lock unless the detach step dropped the load meanwhile. A file that
// could not be read, or that could not be told there or not, stays unread: the store stays absent
// and its file is never replaced. So does a store for which memory ran out, and all that its load
// took is given back. Never throws.
void ReadClaimed(std::int32_t kind) {
  Store& s = StoreOf(kind);
  BuiltStore b(kind);
  bool built = false;
  try {
    built = BuildStore(kind, b);
  } catch (...) {
    built = false;  // memory ran out: what was built goes with b below
  }
  {
    std::lock_guard<plat::Lock> g(s.lock);
    if (s.loadState.load(std::memory_order_relaxed) == kLoadReading) {
      if (built && !s.present) {
        if (kind == kMemData1) {
          s.slots.swap(b.slots);
        } else {
          s.Install(std::move(b.lines));
        }
        s.present = true;
        s.idle = true;
        s.pending = 0;
        s.changes = 0;
        s.firstUnsavedMs = 0;
        s.lastChangeMs = 0;
        s.retryAfterMs = 0;
        s.stopping = false;
      }
      s.loadState.store(kLoadSettled, std::memory_order_release);
    }
  }
  loadsSettled.Raise();
  // b goes here, outside the lock: a store not taken over (a failed or dropped load) is given back.
}

// Claims a store's load asked for at attach; true when this thread is now the one to read it.
bool ClaimQueued(Store& s) {
  std::lock_guard<plat::Lock> g(s.lock);
  if (s.loadState.load(std::memory_order_relaxed) != kLoadQueued) return false;
  s.loadState.store(kLoadReading, std::memory_order_relaxed);
  return true;
}

// The loader thread: the stores that no call has begun yet, one after another, so that no more
// than one store's file and lines are being built by it at a time.
void LoaderMain(void*) {
  for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind)
    if (ClaimQueued(StoreOf(kind))) ReadClaimed(kind);
}

void ReleaseStore(std::int32_t kind, bool processEnding, std::uint64_t retryDeadline) {
  Store& s = StoreOf(kind);
  std::unique_lock<plat::Lock> g(s.lock, std::defer_lock);
  // When the process ends, a lock still held belongs to a thread that was killed: its store is left
  // to the file its last save wrote.
  if (processEnding ? !g.try_lock() : !LockWithin(g, kLockWaitMs)) return;
  // A load asked for or under way is dropped: its reader gives back what it built.
  if (s.loadState.load(std::memory_order_relaxed) != kLoadSettled) {
    s.loadState.store(kLoadSettled, std::memory_order_release);
    // When the process ends no call waits any more, and the notice's own lock may have been held
    // by a thread that was killed: it is not touched then.
    if (!processEnding) loadsSettled.Raise();
  }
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

std::string Store::Content() const {
  std::string out;
  ContentInto(out);
  return out;
}

void Store::ContentInto(std::string& out) const {
  if (kind == kMemData1) out = JoinLines(slots);
  else lines.JoinInto(out);
}

void Store::Assign(std::vector<std::string> ls) {
  if (kind == kMemData1) {
    slots = std::move(ls);
  } else {
    lines.Assign(std::move(ls));
  }
}

// A Store is never moved, so the lines built apart are moved into its member in place.
void Store::Install(StoreLines&& built) noexcept {
  static_assert(std::is_nothrow_move_constructible<StoreLines>::value, "a built store moves in without failing");
  lines.~StoreLines();
  ::new (static_cast<void*>(&lines)) StoreLines(std::move(built));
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

void StartMemoryStoreLoad() {
  const std::uint64_t until = plat::MonotonicMs() + LoadWaitLimitMs;
  for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind) {
    Store& s = StoreOf(kind);
    std::lock_guard<plat::Lock> g(s.lock);
    if (s.present || s.loadState.load(std::memory_order_relaxed) != kLoadSettled) continue;
    s.loadWaitUntilMs = until;
    s.loadState.store(kLoadQueued, std::memory_order_release);
  }
  // Without a thread, the first call of each store's export reads that store.
  plat::StartDetachedThread(&LoaderMain, nullptr);
}

void AwaitStoreLoad(std::int32_t kind) {
  if (!ValidKind(kind)) return;
  Store& s = StoreOf(kind);
  if (s.loadState.load(std::memory_order_acquire) == kLoadSettled) return;
  for (;;) {
    // Read before the state is looked at: a load that settles after the look moves it on.
    const std::uint32_t seen = loadsSettled.Count();
    std::uint64_t left = 0;
    {
      std::lock_guard<plat::Lock> g(s.lock);
      const std::int32_t state = s.loadState.load(std::memory_order_relaxed);
      if (state == kLoadSettled) return;
      const std::uint64_t now = plat::MonotonicMs();
      if (state == kLoadReading && now >= s.loadWaitUntilMs) return;  // answers as absent
      left = s.loadWaitUntilMs > now ? s.loadWaitUntilMs - now : 1;
    }
    // Not begun by anyone yet: read here rather than wait behind the other stores' loads.
    if (ClaimQueued(s)) {
      ReadClaimed(kind);
      return;
    }
    // Woken as soon as a load settles (any store's); looked at again after 50 ms at most all the
    // same, and never waiting past the limit.
    loadsSettled.WaitPast(seen, static_cast<unsigned>(left < kLoadLookMs ? left : kLoadLookMs));
  }
}

// Each store on its own: one that fails (memory ran out) leaves the others to load and save.
void LoadMemoryStores() {
  for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind) {
    Store& s = StoreOf(kind);
    {
      std::unique_lock<plat::Lock> g(s.lock, std::defer_lock);
      if (!LockWithin(g, kLockWaitMs) || s.present || s.loadState.load(std::memory_order_relaxed) == kLoadReading)
        continue;
      s.loadState.store(kLoadReading, std::memory_order_relaxed);
    }
    ReadClaimed(kind);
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
