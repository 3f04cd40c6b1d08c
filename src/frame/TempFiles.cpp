#include "frame/TempFiles.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace orv {

namespace {

// In the module's static data, given back with it at the unload: taken from the heap, they would be
// lost with every reload. A saver keeps the module loaded while it runs, so none is left to call in
// when the static data goes.
plat::Lock gSweepLock;
std::map<std::string, std::uint64_t> gLastSweep;

// Folders are named by the plug-in itself; one key per folder, whatever its case.
constexpr std::size_t kMaxFolders = 4096;

// True when folder is due for a look, which is then counted as made.
bool Due(const std::string& folder) {
  std::string key = folder;
  plat::AnsiUpperInPlace(key);
  const std::uint64_t now = plat::MonotonicMs();
  std::lock_guard<plat::Lock> g(gSweepLock);
  auto it = gLastSweep.find(key);
  if (it != gLastSweep.end() && now - it->second < kSweepIntervalMs) return false;
  if (it == gLastSweep.end() && gLastSweep.size() >= kMaxFolders) gLastSweep.clear();
  gLastSweep[key] = now;
  return true;
}

}  // namespace

int SweepStaleTemporaries(const std::string& folder) {
  std::vector<plat::DirEntry> entries;
  if (folder.empty() || !plat::ListEntries(folder + "\\*.tmp", entries)) return 0;
  const std::int64_t now = plat::SystemTimeMs();
  int removed = 0;
  for (const plat::DirEntry& e : entries) {
    if (e.folder || !plat::IsTemporaryName(e.name) || now - e.lastWriteMs < kStaleTemporaryMs) continue;
    if (plat::DeleteFilePath(folder + "\\" + e.name)) ++removed;
  }
  return removed;
}

void RemoveStaleTemporaries(const std::string& folder) {
  try {
    if (!folder.empty() && Due(folder)) SweepStaleTemporaries(folder);
  } catch (...) {
    // Out of memory: the folder is looked at another time.
  }
}

void ForgetTemporarySweeps() {
  std::lock_guard<plat::Lock> g(gSweepLock);
  gLastSweep.clear();
}

}  // namespace orv
