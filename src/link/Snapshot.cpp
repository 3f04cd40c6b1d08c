#include "link/Snapshot.h"

#include <cstring>

#include "frame/convert.h"

namespace orv {

std::string SnapshotName(plat::Window w, std::int64_t blockNumber) {
  const std::uint32_t handle = static_cast<std::uint32_t>(w);
  return "Orv" + WholeText(handle) + WholeText(blockNumber);
}

bool ReadSnapshot(plat::Window w, std::int64_t blockNumber, TAccountSnapshot& out) {
  const std::string name = SnapshotName(w, blockNumber);
  for (int attempt = 0; attempt < kSnapshotAttempts; ++attempt) {
    plat::MappedView v;
    if (!plat::OpenMappedView(name, kSnapshotSize, v)) continue;
    char* block = static_cast<char*>(v.view);
    // The view starts on a page, so the count is an aligned 32-bit word.
    auto* readers = reinterpret_cast<volatile std::int32_t*>(block + offsetof(TAccountSnapshot, ReaderCount));
    const std::int32_t counted = plat::AtomicIncrement(readers);
    // Every byte but the count itself, which other readers change under us at any moment; the
    // copy keeps the count as this reader's own increment left it.
    std::memcpy(&out, block, offsetof(TAccountSnapshot, ReaderCount));
    std::memcpy(reinterpret_cast<char*>(&out) + offsetof(TAccountSnapshot, Value0),
                block + offsetof(TAccountSnapshot, Value0), kSnapshotSize - offsetof(TAccountSnapshot, Value0));
    out.ReaderCount = counted;
    plat::AtomicDecrement(readers);
    plat::CloseMappedView(v);
    return true;
  }
  return false;
}

}  // namespace orv
