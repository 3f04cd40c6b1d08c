#include "memory/ThSaveMEM.h"

#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "frame/HostFunc.h"
#include "frame/textparse.h"
#include "memory/MemoryStores.h"
#include "platform/platform.h"

namespace orv {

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
    // Nothing leaves a saver thread.
  }
}

void TSMEM::Execute() {
  if (!plat::DirExists(DataDir)) return;
  if (StoreKind < kMemBlk || StoreKind > kMemData2) return;
  Store& s = StoreOf(StoreKind);

  // Testing the idle flag, clearing it and copying the lines form one step under the lock.
  std::string text;
  bool copied = false;
  std::uint64_t copiedAt = 0;
  {
    std::lock_guard<plat::Lock> g(s.lock);
    if (!s.idle) return;  // another saver is writing this store
    s.idle = false;
    if (s.present) {
      try {
        text = JoinLines(s.lines);
        copied = true;
      } catch (...) {
        // Out of memory: nothing is written; the flag and counter are settled below.
      }
    }
    copiedAt = s.changes;
  }

  // Written without the lock, so the exports go on while the file is replaced.
  if (copied) plat::WriteFileAtomic(StoreFilePath(StoreKind), text);

  std::lock_guard<plat::Lock> g(s.lock);
  s.idle = true;
  if (s.pending > 0) --s.pending;
  if (s.pending > 1 || s.pending < 0) s.pending = 1;
  // A change made after the copy must leave a catch-up save due, even when the counter it raised
  // was already spent by an earlier saver of the same changes.
  if (s.pending == 0 && s.changes != copiedAt) s.pending = 1;
}

}  // namespace orv
