#include "memory/MemoryStores.h"

namespace orv {

void LoadMemoryStores() {}

void ReleaseMemoryStores() {}

}  // namespace orv
