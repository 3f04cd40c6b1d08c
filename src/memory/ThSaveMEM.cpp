#include "memory/ThSaveMEM.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "frame/HostFunc.h"
#include "frame/TempFiles.h"
#include "memory/MemoryStores.h"
#include "ops/Journal.h"
#include "platform/platform.h"

namespace orv {

const std::vector<unsigned> kSaveRetryPausesMs = {50, 100, 200, 400, 800, 1600};

namespace {

// How often a pausing saver looks whether the detach step wants the store.
constexpr unsigned kPollMs = 5;

bool Stopping(Store& s) {
  std::lock_guard<plat::Lock> g(s.lock);
  return s.stopping;
}

}  // namespace

bool WriteRetrying(const std::string& path, const std::string& text, const std::vector<unsigned>& pausesMs,
                   const std::function<bool()>& stop) {
  if (plat::WriteFileAtomic(path, text)) return true;
  for (const unsigned pause : pausesMs) {
    for (unsigned waited = 0; waited < pause; waited += kPollMs) {
      if (stop()) return false;
      plat::SleepMs(kPollMs);
    }
    if (stop()) return false;
    if (plat::WriteFileAtomic(path, text)) return true;
  }
  return false;
}

bool TSMEM::Start(std::int32_t storeKind) {
  TSMEM* t = new (std::nothrow) TSMEM(storeKind);
  if (t == nullptr) return false;
  if (plat::StartDetachedThread(&TSMEM::ThreadMain, t)) return true;
  delete t;
  return false;
}

void TSMEM::ThreadMain(void* self) {
  // The thread object is deleted when the body returns.
  std::unique_ptr<TSMEM> owned(static_cast<TSMEM*>(self));
  try {
    owned->Execute();
  } catch (...) {
    // Nothing leaves a saver thread (memory ran out): the store is idle again and its changes stay
    // pending for a later call.
    owned->Abandon();
  }
}

void TSMEM::Abandon() {
  if (StoreKind < kMemBlk || StoreKind > kMemData2) return;
  Store& s = StoreOf(StoreKind);
  std::lock_guard<plat::Lock> g(s.lock);
  s.retryAfterMs = plat::MonotonicMs() + kRetryAfterFailureMs;
  s.idle = true;
}

void TSMEM::Execute() {
  if (StoreKind < kMemBlk || StoreKind > kMemData2) return;
  Store& s = StoreOf(StoreKind);
  // Ends the saver, leaving what is pending to a later call, which starts no saver before a
  // while has passed.
  auto giveUp = [&s] {
    s.retryAfterMs = plat::MonotonicMs() + kRetryAfterFailureMs;
    s.idle = true;
  };
  for (;;) {
    // The buffers the store's changes let go, taken under the lock and freed after it (declared
    // first, so that a return frees them once the lock is let go).
    StoreLines::Retired retired;
    std::size_t contentSize = 0;
    {
      std::unique_lock<plat::Lock> g(s.lock);
      retired = s.lines.TakeRetired();
      if (s.stopping || !s.present || s.pending == 0) {
        s.idle = true;
        return;
      }
      // A burst is written once it settles, or once its first change has waited long enough.
      const std::uint64_t now = plat::MonotonicMs();
      const std::uint64_t due = std::min(s.lastChangeMs + kSettleMs, s.firstUnsavedMs + kMaxDelayMs);
      if (now < due) {
        g.unlock();
        retired.clear();
        plat::SleepMs(static_cast<unsigned>(std::min<std::uint64_t>(due - now, kPollMs)));
        continue;
      }
      contentSize = s.ContentSize();
    }
    retired.clear();
    // Without the data folder nothing is written (and nothing created).
    if (plat::ProbePath(DataDir) != plat::PathKind::Folder) {
      std::lock_guard<plat::Lock> g(s.lock);
      giveUp();
      return;
    }
    // The copy's room is made here, without the lock: a fresh buffer's first touch of each page
    // costs more than the copy into it (two thirds of a million lines' save under Wine), and the
    // exports would wait for it. A little more than the store held, for the changes still coming.
    std::string text;
    try {
      if (contentSize != 0) text.resize(contentSize + contentSize / 64 + 4096);
    } catch (...) {
      std::lock_guard<plat::Lock> g(s.lock);
      giveUp();  // out of memory
      return;
    }
    std::uint64_t copiedChanges = 0, copiedFirst = 0;
    {
      std::lock_guard<plat::Lock> g(s.lock);
      if (s.stopping || !s.present) {
        s.idle = true;
        return;
      }
      try {
        s.ContentInto(text);
      } catch (...) {
        giveUp();  // out of memory
        return;
      }
      copiedChanges = s.changes;
      copiedFirst = s.firstUnsavedMs;
      s.firstUnsavedMs = 0;
    }

    // Written without the lock, so the exports go on while the file is replaced.
    const bool written = WriteRetrying(StoreFilePath(StoreKind), text, kSaveRetryPausesMs, [&s] { return Stopping(s); });
    JournalStoreSave(StoreKind, written);
    // Temporary files a killed host left beside the stores go with a save (looked for once an hour).
    if (written) RemoveStaleTemporaries(DataDir);

    std::lock_guard<plat::Lock> g(s.lock);
    if (!written) {
      if (s.firstUnsavedMs == 0 || copiedFirst < s.firstUnsavedMs) s.firstUnsavedMs = copiedFirst;
      giveUp();
      return;
    }
    // The file holds every change up to the copy; those made since are the next round's.
    s.pending = static_cast<std::int32_t>(std::min<std::uint64_t>(s.changes - copiedChanges, INT32_MAX));
  }
}

}  // namespace orv
