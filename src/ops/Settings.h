// The settings file USERDATA\OrvData\<library name>.ini: what it holds, how it is read, and the
// settings in force, read again within a second of a change while the host runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace orv {

struct Settings {
  int enabled = 1;        // [Journal] Enabled
  int verbose = 0;        // [Journal] Verbose
  int keepDays = 30;      // [Journal] KeepDays
  int paused = 0;         // [Orders] Paused
  int maxPerMinute = 0;   // [Orders] MaxPerMinute, 0: no limit
  int maxPerDay = 0;      // [Orders] MaxPerDay, 0: no limit
  int repeatSeconds = 0;  // [Orders] RepeatSeconds, 0: off
  bool operator==(const Settings& o) const;
};

// One key of the file: its section, name, default and range.
struct SettingKey {
  const char* section;
  const char* name;
  int Settings::*field;
  int defaultValue;
  int least;
  int most;
};
extern const SettingKey kSettingKeys[7];

// A file larger than this is not read: every key takes its default.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

// The settings a file's bytes give, and the keys that were refused (missing, out of range, not a
// whole number, given twice), each as "Section.Key" with the reason. Lines are "Key=Value" under
// "[Section]"; spaces around both are ignored, as are lines starting with ";" or "#", and any
// line or section the file does not know.
struct ParsedSettings {
  Settings values;
  std::vector<std::string> refused;
};
ParsedSettings ParseSettings(const std::string& bytes);

// The file written when there is none: every key at its default with a comment in Chinese
// (code page 936) and English, CRLF.
std::string DefaultSettingsText();

// The text with [Orders] Paused set to value, every other line kept byte for byte; a Paused line
// is added under [Orders] (and the section at the end) when there is none.
std::string WithPaused(const std::string& text, bool paused);

// The library's own file name without its extension: MemFileExt without its dot.
std::string LibraryName();
// DataDir + "\<library name>.ini"; empty when DataDir is unknown.
std::string SettingsPath();

// ---- the settings in force --------------------------------------------------------------------

// The attach step: writes the default file when there is none (and the data folder is there),
// then reads it. Also starts the journal and the order gate afresh.
void StartOperations();

// The settings in force. On the calls' path: looks at the file's time and size at most once a
// second and reads it again when either changed.
Settings CurrentSettings();
// The same check, for the journal.
bool JournalOn();

namespace settings_detail {
extern std::atomic<std::uint32_t> lastLook;  // the monotonic clock's low 32 bits at the last look
extern std::atomic<std::uint32_t> calls;     // the frame's calls, counted without a locked step
extern std::atomic<bool> verbose;            // Enabled and Verbose, as last read
void Look();                                 // looks at the file (one thread at a time)
}  // namespace settings_detail

// Verbose for the frame, on every call of every export. A read of the clock cost a market pass a
// twentieth of its time, so the frame reads it on every kVerboseLookCalls-th call only (the
// command functions look at the settings on each call): a change of Verbose shows within a second
// and at most that many calls. The count is a relaxed load and store; a count lost between two
// threads only moves the next look.
constexpr std::uint32_t kVerboseLookCalls = 16;
inline bool VerboseOn() {
  const std::uint32_t n = settings_detail::calls.load(std::memory_order_relaxed);
  settings_detail::calls.store(n + 1, std::memory_order_relaxed);
  if (n % kVerboseLookCalls == 0) {
    const std::uint32_t now = static_cast<std::uint32_t>(plat::MonotonicMs());
    if (now - settings_detail::lastLook.load(std::memory_order_relaxed) >= 1000) settings_detail::Look();
  }
  return settings_detail::verbose.load(std::memory_order_relaxed);
}

// The detach step: what the journal still holds is written, and at an unload (not the end of the
// process) the memory the settings, the journal and the order gate hold on the heap goes back, so
// that a load and an unload leave nothing behind.
void StopOperations(bool processEnding);

// Reads the file now, whatever the time since the last look (tests, orvctl).
void ReloadSettingsNow();

}  // namespace orv
