// The attach and detach steps of the library's entry point, and the path texts they derive.
#pragma once

#include <string>

namespace orv {

// "." + the file name of modulePath without its extension, trimmed.
std::string MemFileExtFor(const std::string& modulePath);

// The path up to and including its last backslash or colon; empty when it has none.
std::string FolderOf(const std::string& path);

// Process attach: the random generator's seed, MemFileExt, HostDir, DataDir (created one level
// when missing), the locale's decimal separator, then the memory stores are loaded. Starts and
// waits for no thread.
void AttachStep();

// Process detach: the memory stores are written and released.
void DetachStep();

}  // namespace orv
