// The three memory stores, their files and their saving.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "frame/bytes.h"
#include "memory/StoreLines.h"
#include "platform/platform.h"

namespace orv {

enum StoreKind : std::int32_t { kMemBlk = 1, kMemData1 = 2, kMemData2 = 3 };

// MemData1 always holds at least this many slots once loaded.
constexpr std::size_t kMemData1Slots = 2000;

// How a burst of changes is written: a save waits until no change came for kSettleMs, but never
// longer than kMaxDelayMs after the first change it has not written, so the file trails the store
// by well under a second and a burst is written a few times, not once per change.
constexpr std::uint64_t kSettleMs = 25;
constexpr std::uint64_t kMaxDelayMs = 200;
// After a save failed (every retry of it), no saver of that store starts again before this has
// passed; a later call of the store's export, a pure read included, then starts one.
constexpr std::uint64_t kRetryAfterFailureMs = 1000;

// Where a store's load stands (Store::loadState): nothing to wait for (loaded, failed, or no load
// asked), asked for and not begun, or being read and built by some thread.
enum LoadState : std::int32_t { kLoadSettled = 0, kLoadQueued = 1, kLoadReading = 2 };

// How long after the attach step the calls of a store's export wait for its load at most (a file
// on a network drive that does not answer); past it they answer as for an absent store until the
// load ends. Tests shorten it.
extern std::uint64_t LoadWaitLimitMs;

// One store: its lines and presence, its idle flag and pending counter and the times its saver
// goes by, all guarded by lock. Store objects live as long as the module (they are never
// destroyed), so a saver that still runs at detach never meets a destroyed lock.
struct Store {
  explicit Store(std::int32_t k) : kind(k), lines(k == kMemBlk) {}

  const std::int32_t kind;
  plat::Lock lock;
  bool present = false;
  StoreLines lines;                // MemBlk and MemData2
  std::vector<std::string> slots;  // MemData1, addressed by slot number
  bool idle = false;               // no saver of this store is started
  std::int32_t pending = 0;        // changes that the file does not hold yet
  std::uint64_t changes = 0;       // every change counted since the store was loaded
  std::uint64_t firstUnsavedMs = 0;  // when the oldest change not in a save under way was made; 0: none
  std::uint64_t lastChangeMs = 0;
  std::uint64_t retryAfterMs = 0;  // after a failed save, no saver starts before this
  bool stopping = false;           // the detach step takes the store over; a running saver ends
  // Written under lock; the exports read it without the lock first, so that a loaded store costs
  // them one load of a word.
  std::atomic<std::int32_t> loadState{kLoadSettled};
  std::uint64_t loadWaitUntilMs = 0;  // calls wait for the load until then at most

  // The store's lines in store order, and the file's content (every line followed by CR LF).
  std::vector<std::string> Lines() const;
  std::string Content() const;
  // The content's length, known without reading the lines (0 for MemData1, whose slots are few),
  // and the content written over out (see StoreLines::JoinInto).
  std::size_t ContentSize() const { return kind == kMemData1 ? 0 : lines.JoinedSize(); }
  void ContentInto(std::string& out) const;
  void Assign(std::vector<std::string> ls);
  void Clear();
  // Takes over lines built apart from the store (the loader's), without copying them.
  void Install(StoreLines&& built) noexcept;
};

// The store of a kind (1 to 3); module-lifetime objects.
Store& StoreOf(std::int32_t kind);

// DataDir + "\OrvMEMBLK" / "\OrvMEMDATA1" / "\OrvMEMDATA2" + MemFileExt, computed anew each time.
std::string StoreFilePath(std::int32_t kind);

// "Orv" + n + "Orv", e.g. Orv3Orv, Orv-2Orv.
std::string MemTag(std::int32_t n);
// MemTag(n) + the qualified stock code of the trimmed code, e.g. Orv3OrvSH600000.
std::string MemKey(std::int32_t n, std::string_view trimmedCode);

// A key as the memory functions build one on every call: on the stack when it fits (every key of
// a code of ordinary length does), on the heap otherwise.
class KeyText : public ShortText<64> {
 public:
  KeyText(std::int32_t n, std::string_view trimmedCode);
};
// Starts loading the three stores on a thread of their own (the attach step's last part, under the
// loader's lock): it only marks each absent store as asked for and starts the thread, waiting for
// nothing. The thread reads and builds the stores one after another, each apart from its store,
// and moves it in whole under the store's lock, so a store is either fully loaded or absent. The
// first call of a store's export that finds the store not yet begun reads it itself on its own
// thread, so an export never waits for the other stores (and with no thread started, each store is
// read by its first call). A call that finds its store being read waits for that read, at most
// until LoadWaitLimitMs after the attach step.
void StartMemoryStoreLoad();
// What the exports do first: returns once the store's load asked for at attach has ended (or has
// run past its time, or when none is asked for), reading the store here when no thread has begun
// it. Costs a loaded store one load of a word.
void AwaitStoreLoad(std::int32_t kind);
// Reads every absent store now, on the calling thread; the tests' load. Each store is loaded on its
// own: a store whose file cannot be read, or whose file cannot be told present or absent, stays
// absent (its export fails) and is never written, so the unread file survives; one for which
// memory runs out gives back all it took and stays absent too; the other stores load and save as
// usual. When a store's file is absent, the file an earlier release named from the library's path
// as it read it (ReadCutMemFileExt), then the one older builds named from the path cut at 128
// bytes (CutPathMemFileExt), is loaded if it exists.
void LoadMemoryStores();
// Writes each present store to its file and frees it; the detach step. Each store is written on its
// own, whatever happened to the others, retrying a refused write for a short while (about a second
// for the three together). A load still asked for or under way is dropped: its store stays absent
// and is not written. When the process is ending, every other thread is gone already: nothing
// is waited for and a lock left held by a killed thread skips its store. Otherwise a running saver
// is stopped and waited for a bounded time, and a store's lock is waited for a bounded time.
void ReleaseMemoryStores(bool processEnding = false);

// The save trigger, run by the store exports with the store's lock held: counts a change and
// starts the store's saver when none is started, something is pending and no failed save asks to
// wait.
void ScheduleStoreSave(std::int32_t kind, bool changed);

}  // namespace orv
