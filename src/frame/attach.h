// The attach and detach steps of the library's entry point, and the path texts they derive.
#pragma once

#include <cstddef>
#include <string>

namespace orv {

// "." + the file name of modulePath without its extension, trimmed.
std::string MemFileExtFor(const std::string& modulePath);

// The path up to and including its last backslash or colon; empty when it has none.
std::string FolderOf(const std::string& path);

// Process attach: the random generator's seed, MemFileExt, HostDir, DataDir (created one level
// when missing), the locale's decimal separator, then the loading of the memory stores is started
// on a thread of its own (StartMemoryStoreLoad). Waits for nothing: it returns at once, however
// large the stores.
void AttachStep();

// Process detach: the memory stores are written and released. processEnding: the process is
// ending rather than unloading the library, and every other thread is gone already.
void DetachStep(bool processEnding = false);

// The extension earlier releases derived from the library's path as they read it, which under
// Wine arrived cut at 259 bytes when a double-byte character straddled their buffer's end
// (plat::OwnModulePathAsBefore); empty when that path is the whole one. Their store files are
// still found under it.
extern std::string ReadCutMemFileExt;

// Where older builds cut the library's path (a buffer of 129 bytes with its zero).
constexpr std::size_t kCutPathLength = 128;
// The path as such a buffer gave it: its first 128 bytes, without a double-byte character split.
std::string CutPath(const std::string& path);

}  // namespace orv
