// TSMEM: the short-lived thread that writes one store's file from a copy of its lines.
#pragma once

#include <cstdint>

namespace orv {

class TSMEM {
 public:
  // Starts a thread that saves the store of this kind once and deletes its TSMEM when done. The
  // caller keeps no reference and never waits. False when no thread could be started; the pending
  // counter then stays up and a later trigger tries again.
  static bool Start(std::int32_t storeKind);

  explicit TSMEM(std::int32_t storeKind) : StoreKind(storeKind) {}

  // The thread body: one save of the store, or nothing when another saver is writing it.
  void Execute();

  const std::int32_t StoreKind;

 private:
  static void ThreadMain(void* self);
};

}  // namespace orv
