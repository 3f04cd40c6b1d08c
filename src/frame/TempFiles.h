// Temporary files left behind by a writer that was stopped between writing one and renaming it
// over its target (a host killed mid-save). Atomic writes name their temporary files so that they
// can be told apart from everything else (plat::IsTemporaryName); this removes the old ones.
#pragma once

#include <cstdint>
#include <string>

namespace orv {

// How old a temporary file must be before it counts as left behind. A write keeps its temporary
// file for milliseconds, and open without sharing deletion, so nothing a live writer of this or
// another process still uses is ever that old; the hour also covers a file server whose clock is
// some minutes off ours.
constexpr std::int64_t kStaleTemporaryMs = 60LL * 60 * 1000;

// How often one folder is looked at: a listing of a folder of many thousand files costs
// milliseconds, and temporary files are left only when a process dies mid-save.
constexpr std::uint64_t kSweepIntervalMs = 60ULL * 60 * 1000;

// Removes the files of folder (no trailing backslash) that carry a temporary file's name and were
// last written kStaleTemporaryMs ago or earlier. Looks at each folder at most once per
// kSweepIntervalMs in this process, the first call for a folder always, so it may follow every
// save. Never fails: a listing or deletion that fails is left for a later look.
void RemoveStaleTemporaries(const std::string& folder);

// The same at once, whenever the folder was last looked at; the number of files removed.
int SweepStaleTemporaries(const std::string& folder);

// Forgets when each folder was looked at (for tests).
void ForgetTemporarySweeps();

}  // namespace orv
