// The settings file USERDATA\OrvData\<library name>.ini: what it holds, how it is read, and the
// settings in force, read again within a second of a change while the host runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// The same check, for the frame, which needs only these two.
bool JournalOn();
bool VerboseOn();

// The detach step: what the journal still holds is written, and at an unload (not the end of the
// process) the memory the settings, the journal and the order gate hold on the heap goes back, so
// that a load and an unload leave nothing behind.
void StopOperations(bool processEnding);

// Reads the file now, whatever the time since the last look (tests, orvctl).
void ReloadSettingsNow();

}  // namespace orv
