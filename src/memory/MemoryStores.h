// The three memory stores and their saving.
#pragma once

namespace orv {

// Reads the three store files; run at the end of the attach step.
void LoadMemoryStores();
// Writes each present store to its file and frees it; the detach step.
void ReleaseMemoryStores();

}  // namespace orv
