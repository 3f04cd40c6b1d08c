// TSMEM: the thread that writes one store's file from a copy of its lines, for as long as the store
// has changes its file does not hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv {

class TSMEM {
 public:
  // Starts the store's saver thread, which deletes its TSMEM when done. The caller keeps no
  // reference and never waits. False when no thread could be started; the pending counter then
  // stays up and a later trigger tries again.
  static bool Start(std::int32_t storeKind);

  explicit TSMEM(std::int32_t storeKind) : StoreKind(storeKind) {}

  // The thread body. Started by the trigger with the store's idle flag cleared, it waits for a
  // burst of changes to settle, copies the lines under the lock, writes the copy without it, and
  // goes on while changes came meanwhile; a write that fails after its retries leaves them pending.
  // It sets the idle flag again when it ends.
  void Execute();

  const std::int32_t StoreKind;

 private:
  static void ThreadMain(void* self);
  // After the body failed: the store is idle again, its changes still pending.
  void Abandon();
};

// The pauses between the attempts of a saver's write: a file that another program holds open for a
// moment (a virus scanner, a sync or backup tool) is written once it lets go. About 3 s in all.
extern const std::vector<unsigned> kSaveRetryPausesMs;

// Writes text to path atomically; a failed write is tried again after each pause in turn, unless
// stop() answers true first (it is asked every few milliseconds while pausing). True when the file
// holds the text.
bool WriteRetrying(const std::string& path, const std::string& text, const std::vector<unsigned>& pausesMs,
                   const std::function<bool()>& stop);

}  // namespace orv
