/*
 * Reads the settings from an ini file in the data folder and keeps the values in force for the
 * journal and the order gate. StartOperations puts the defaults in force, writes a default file
 * where none exists and reads it. After that, CurrentSettings and JournalOn go through MaybeCheck,
 * which looks at the file at most once a second on the caller's own thread. Check turns the bytes
 * into values with ParseSettings, stores them under live->lock and mirrors two switches in atomics
 * that are read without it. StopOperations flushes the journal before it frees memory.
 */
#include "ops/Settings.h"

#include <atomic>
#include <new>
#include <mutex>

#include "frame/attach.h"
#include "ops/Journal.h"
#include "ops/OrderGate.h"
#include "platform/platform.h"

namespace orv {

extern std::string DataDir;
extern std::string MemFileExt;

// Section, name, field, default, least and most. Parsing and comparing both walk this table, so a
// new field needs a row here to be read at all, and a line in DefaultSettingsText, or each new
// file reports it missing.
const SettingKey kSettingKeys[7] = {
    {"Journal", "Enabled", &Settings::enabled, 1, 0, 1},
    {"Journal", "Verbose", &Settings::verbose, 0, 0, 1},
    {"Journal", "KeepDays", &Settings::keepDays, 30, 1, 3650},
    {"Orders", "Paused", &Settings::paused, 0, 0, 1},
    {"Orders", "MaxPerMinute", &Settings::maxPerMinute, 0, 0, 100000},
    {"Orders", "MaxPerDay", &Settings::maxPerDay, 0, 0, 10000000},
    {"Orders", "RepeatSeconds", &Settings::repeatSeconds, 0, 0, 86400},
};

bool Settings::operator==(const Settings& o) const {
  for (const SettingKey& k : kSettingKeys)
    if (this->*k.field != o.*k.field) return false;
  return true;
}

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string TrimBlanks(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && Blank(s[b])) ++b;
  while (e > b && Blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Folds only A to Z, so the result does not depend on the locale and bytes above 127 must match
// exactly.
bool SameCaseless(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  // Both texts must end together; otherwise "Pause" would match "Paused".
  return i == a.size() && b[i] == 0;
}

// A whole decimal number of at most nine digits, with an optional sign: anything else (a
// fraction, a hexadecimal text, a number too large for the key) is refused.
bool WholeNumber(const std::string& v, long long& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  // Refuses an empty text and a lone sign. Nine digits give at most 999999999, so neither n nor
  // the later cast to int can overflow; leading zeros count as digits.
  if (i == v.size() || v.size() - i > 9) return false;
  long long n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    n = n * 10 + (v[i] - '0');
  }
  out = negative ? -n : n;
  return true;
}

// The lines of a text, split at CR, LF or both.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      // CRLF is one break: "a\r\n\r\nb" gives "a", "" and "b".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

}  // namespace

// Collects the raw text of each known key first and judges it afterwards, so a key given twice is
// noticed wherever its second line stands. A key that is missing, repeated, malformed or out of
// range keeps its default and adds one line to refused; the other keys still count.
ParsedSettings ParseSettings(const std::string& bytes) {
  ParsedSettings p;
  constexpr int kKeys = sizeof(kSettingKeys) / sizeof(kSettingKeys[0]);
  int seen[kKeys] = {};
  std::string raw[kKeys];
  if (bytes.size() > kMaxSettingsBytes) {
    p.refused.push_back("the file is larger than " + std::to_string(kMaxSettingsBytes) + " bytes: every key at its default");
    return p;
  }
  std::string section;
  for (const std::string& line0 : TextLines(bytes)) {
    const std::string line = TrimBlanks(line0);
    // A comment mark counts only at the start of a line: "Paused=1 ; note" has the value "1 ;
    // note", which is refused as no whole number.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const std::size_t close = line.find(']');
      // A header without its closing bracket empties the section, so the keys below it match
      // nothing until the next good header.
      section = close == std::string::npos ? std::string() : TrimBlanks(line.substr(1, close - 1));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = TrimBlanks(line.substr(0, eq));
    // Unknown names fall through here without a refusal.
    for (int k = 0; k < kKeys; ++k)
      if (SameCaseless(section, kSettingKeys[k].section) && SameCaseless(name, kSettingKeys[k].name)) {
        ++seen[k];
        raw[k] = TrimBlanks(line.substr(eq + 1));
      }
  }
  for (int k = 0; k < kKeys; ++k) {
    const SettingKey& key = kSettingKeys[k];
    const std::string label = std::string(key.section) + "." + key.name;
    const std::string fallback = ": " + std::to_string(key.defaultValue) + " in force";
    long long n = 0;
    if (seen[k] == 0) {
      p.refused.push_back(label + " is missing" + fallback);
    } else if (seen[k] > 1) {
      p.refused.push_back(label + " is given " + std::to_string(seen[k]) + " times" + fallback);
    } else if (!WholeNumber(raw[k], n)) {
      p.refused.push_back(label + " is not a whole number" + fallback);
    } else if (n < key.least || n > key.most) {
      // KeepDays=0 gives "Journal.KeepDays=0 is outside 1 to 3650: 30 in force".
      p.refused.push_back(label + "=" + std::to_string(n) + " is outside " + std::to_string(key.least) + " to " +
                          std::to_string(key.most) + fallback);
    } else {
      p.values.*key.field = static_cast<int>(n);
    }
  }
  return p;
}

// The values here repeat the defaults of kSettingKeys by hand and must be kept in step with them.
// A \x escape swallows every hex digit that follows, so text beginning with 0-9 or A-F right after
// one needs a literal of its own.
std::string DefaultSettingsText() {
  // Comments in code page 936 first, then English.
  const char* text =
      "; OrvDll \xC9\xE8\xD6\xC3 / OrvDll settings\r\n"
      "; \xB8\xC4\xB6\xAF\xD4\xDA\xD2\xBB\xC3\xEB\xC4\xDA\xC9\xFA\xD0\xA7 / a change takes effect within a second\r\n"
      "[Journal]\r\n"
      "; \xBC\xC7\xC2\xBC\xC8\xD5\xD6\xBE: 1 \xBF\xAA, 0 \xB9\xD8 / write the journal: 1 on, 0 off\r\n"
      "Enabled=1\r\n"
      "; \xBC\xC7\xC2\xBC\xC3\xBF\xB4\xCE\xB5\xF7\xD3\xC3: 1 \xBF\xAA, 0 \xB9\xD8 / journal every call: 1 on, 0 off\r\n"
      "Verbose=0\r\n"
      "; \xC8\xD5\xD6\xBE\xB1\xA3\xC1\xF4\xCC\xEC\xCA\xFD (1-3650) / days a journal file is kept (1-3650)\r\n"
      "KeepDays=30\r\n"
      "[Orders]\r\n"
      "; \xD4\xDD\xCD\xA3\xCB\xF9\xD3\xD0\xD6\xB8\xC1\xEE: 1 \xD4\xDD\xCD\xA3, 0 \xB7\xA2\xCB\xCD / hold every command: 1 paused, 0 send\r\n"
      "Paused=0\r\n"
      "; \xC3\xBF\xB7\xD6\xD6\xD3\xD7\xEE\xB6\xE0\xB6\xA9\xB5\xA5\xCA\xFD, 0 \xB2\xBB\xCF\xDE / most orders a minute, 0 no limit\r\n"
      "MaxPerMinute=0\r\n"
      "; \xC3\xBF\xCC\xEC\xD7\xEE\xB6\xE0\xB6\xA9\xB5\xA5\xCA\xFD, 0 \xB2\xBB\xCF\xDE / most orders a day, 0 no limit\r\n"
      "MaxPerDay=0\r\n"
      "; \xCF\xE0\xCD\xAC\xB6\xA9\xB5\xA5\xD4\xDA\xB4\xCB\xC3\xEB\xCA\xFD\xC4\xDA\xB2\xBB\xD6\xD8\xB7\xA2, 0 \xB9\xD8 / "
      "the same order is not sent again within this many seconds, 0 off\r\n"
      "RepeatSeconds=0\r\n";
  return text;
}

// Returns the text with Orders.Paused set and all other lines kept byte for byte. The first Paused
// line under [Orders] is changed in place; without one, a line is added at the end of that
// section, or a new section at the end of the text.
std::string WithPaused(const std::string& text, bool paused) {
  const std::string value = paused ? "1" : "0";
  std::string out;
  std::string section;
  bool done = false, sawOrders = false;
  std::size_t i = 0;
  std::size_t ordersEnd = std::string::npos;  // where a line would be added under [Orders]
  while (i < text.size()) {
    std::size_t e = i;
    while (e < text.size() && text[e] != '\r' && text[e] != '\n') ++e;
    // next ends up behind the line break, be it CR, LF or CRLF, so the original break can be
    // copied along with the line.
    std::size_t next = e;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n' && (next == e || text[next - 1] == '\r')) ++next;
    const std::string line = TrimBlanks(text.substr(i, e - i));
    if (!line.empty() && line[0] == '[') {
      const std::size_t close = line.find(']');
      section = close == std::string::npos ? std::string() : TrimBlanks(line.substr(1, close - 1));
      if (SameCaseless(section, "Orders")) sawOrders = true;
    }
    const std::size_t eq = line.find('=');
    if (!done && line[0] != ';' && line[0] != '#' && eq != std::string::npos && SameCaseless(section, "Orders") &&
        SameCaseless(TrimBlanks(line.substr(0, eq)), "Paused")) {
      // Searches the untrimmed text, so indentation and the spelling of the key survive: "  paused
      // = 0" becomes "  paused =1".
      const std::size_t raw = text.find('=', i);
      out += text.substr(i, raw + 1 - i) + value + text.substr(e, next - e);
      done = true;
    } else {
      out += text.substr(i, next - i);
    }
    // Moves on with each line of the section, comments and blank lines included.
    if (SameCaseless(section, "Orders")) ordersEnd = out.size();
    i = next;
  }
  if (done) return out;
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  if (!sawOrders) return out + "[Orders]\r\nPaused=" + value + "\r\n";
  // When [Orders] ran to the end of a text without a final break, ordersEnd was taken before the
  // CRLF was added above; it has to move behind it, or the new key would be glued to the last
  // line.
  if (ordersEnd != std::string::npos && (ordersEnd == 0 || out[ordersEnd - 1] != '\n')) ordersEnd = out.size();
  return out.substr(0, ordersEnd) + "Paused=" + value + "\r\n" + out.substr(ordersEnd);
}

// Drops the first character of MemFileExt: ".abc" gives "abc". An empty or one-character value
// falls back to the fixed name.
std::string LibraryName() { return MemFileExt.size() > 1 ? MemFileExt.substr(1) : std::string("OrvDll"); }

// Empty without a data folder, which the callers take as having no settings file.
std::string SettingsPath() { return DataDir.empty() ? std::string() : DataDir + "\\" + LibraryName() + ".ini"; }

// ---- the settings in force --------------------------------------------------------------------

namespace {

constexpr std::uint32_t kCheckEveryMs = 1000;

struct Live {
  plat::Lock lock;  // guards values, stamp, kind and lastRefused
  Settings values;
  plat::FileStamp stamp;
  plat::PathKind kind = plat::PathKind::Absent;
  std::vector<std::string> lastRefused;
  std::atomic<bool> checkedOnce{false};
  std::atomic<bool> journal{true};
  plat::Lock checking;  // one thread looks at the file at a time; the others go on
};

// Built in static storage and never destroyed; what it holds on the heap is given back at unload.
alignas(Live) unsigned char liveBytes[sizeof(Live)];
Live* const live = new (liveBytes) Live;

void Publish(const Settings& s) {
  live->journal.store(s.enabled != 0, std::memory_order_relaxed);
  // Verbose counts only while the journal is on: Enabled=0 with Verbose=1 publishes false.
  settings_detail::verbose.store(s.enabled != 0 && s.verbose != 0, std::memory_order_relaxed);
}

// Looks at the file and reads it when its time or size changed. A file that cannot be told
// there or read keeps the settings in force: a held-open file must not lift a pause.
void Check(bool force) {
  const std::string path = SettingsPath();
  if (path.empty()) return;
  plat::FileStamp st;
  // The stamp is taken before the read. A write that lands in between leaves the older stamp
  // recorded, so the next look sees a difference and reads again.
  const plat::PathKind k = plat::ProbeFileStamp(path, st);
  if (k == plat::PathKind::Failed) return;
  {
    // A file written within the last two seconds is read whatever its stamp says: an edit within
    // the same tick of the file system's clock and of the same size leaves the stamp as it was.
    std::lock_guard<plat::Lock> g(live->lock);
    const bool fresh = k == plat::PathKind::File && plat::SystemTimeMs() - st.lastWriteMs < 2000;
    if (!force && !fresh && k == live->kind && st == live->stamp) return;
  }
  ParsedSettings p;
  if (k == plat::PathKind::File) {
    std::string bytes;
    if (st.size > kMaxSettingsBytes) {
      // A file over the limit is not read; a blank text one byte too long makes ParseSettings give
      // its own refusal for it.
      p = ParseSettings(std::string(kMaxSettingsBytes + 1, ' '));
    } else {
      const plat::ReadResult r = plat::ReadFileWhole(path, bytes);
      // Leaves before kind and stamp are stored, so the next look still sees a change and tries
      // again.
      if (r == plat::ReadResult::Failed) return;
      p = ParseSettings(bytes);
    }
  } else if (k == plat::PathKind::Folder) {
    p.refused.push_back("the settings file is a folder: every key at its default");
  }
  bool newRefusals = false;
  {
    std::lock_guard<plat::Lock> g(live->lock);
    live->kind = k;
    live->stamp = st;
    live->values = p.values;
    // The same refusals are written once, not at every reread; when one of them changes, the whole
    // list is written again.
    newRefusals = p.refused != live->lastRefused;
    if (newRefusals) live->lastRefused = p.refused;
  }
  Publish(p.values);
  if (newRefusals)
    for (const std::string& r : p.refused) JournalNote("settings", r);
}

// The clock is cut to 32 bits, and the unsigned difference stays right when it wraps: a look at
// 4294967000 and a now of 204 are 500 ms apart. checkedOnce is needed because lastLook starts at
// 0, which could pass for a recent look.
void MaybeCheck() {
  const std::uint32_t now = static_cast<std::uint32_t>(plat::MonotonicMs());
  if (live->checkedOnce.load(std::memory_order_relaxed) &&
      now - settings_detail::lastLook.load(std::memory_order_relaxed) < kCheckEveryMs)
    return;
  // A caller never waits for another thread's look; it goes on with the settings in force.
  if (!live->checking.try_lock()) return;
  std::lock_guard<plat::Lock> g(live->checking, std::adopt_lock);
  // Another thread may have finished its look between the first test and the lock, so the time is
  // tested again.
  const std::uint32_t again = static_cast<std::uint32_t>(plat::MonotonicMs());
  if (live->checkedOnce.load(std::memory_order_relaxed) &&
      again - settings_detail::lastLook.load(std::memory_order_relaxed) < kCheckEveryMs)
    return;
  // Set before the look, so a look that fails is also not repeated for a second.
  settings_detail::lastLook.store(again, std::memory_order_relaxed);
  live->checkedOnce.store(true, std::memory_order_relaxed);
  try {
    Check(false);
  } catch (...) {
    // Out of memory: the settings in force stay.
  }
  // Runs after each look, changed file or not; this is how lines queued at attach, or left by a
  // writer that gave up, get a writer again.
  KickJournal();
}

}  // namespace

// The journal and the gate are reset before the file is read, because Check may already queue
// notes. The default file is written before the forced Check, which then reads it like any other.
void StartOperations() {
  {
    std::lock_guard<plat::Lock> g(live->lock);
    live->values = Settings();
    live->stamp = plat::FileStamp();
    live->kind = plat::PathKind::Absent;
    live->lastRefused.clear();
  }
  Publish(Settings());
  StartJournal();
  ResetOrderGate();
  const std::string path = SettingsPath();
  if (path.empty()) return;
  try {
    // Only where the data folder is, and only when the file is not there: a file that could not
    // be told there is never replaced.
    if (plat::ProbePath(DataDir) == plat::PathKind::Folder && plat::ProbePath(path) == plat::PathKind::Absent)
      plat::TryWriteFileAtomic(path, DefaultSettingsText(), DataDir);
    std::lock_guard<plat::Lock> g(live->checking);
    settings_detail::lastLook.store(static_cast<std::uint32_t>(plat::MonotonicMs()), std::memory_order_relaxed);
    live->checkedOnce.store(true, std::memory_order_relaxed);
    Check(true);
  } catch (...) {
  }
}

// Returns a copy taken under the lock, so one command is judged by one consistent set of values
// even if the file changes meanwhile.
Settings CurrentSettings() {
  MaybeCheck();
  std::lock_guard<plat::Lock> g(live->lock);
  return live->values;
}

bool JournalOn() {
  MaybeCheck();
  return live->journal.load(std::memory_order_relaxed);
}

namespace settings_detail {
std::atomic<std::uint32_t> lastLook{0};
std::atomic<std::uint32_t> calls{0};
std::atomic<bool> verbose{false};
void Look() { MaybeCheck(); }
}  // namespace settings_detail

// The flush comes first because ReleaseJournal gives up the queue it writes from. When the process
// is ending the rest is skipped: the memory goes with the process, and a lock held by a thread
// that has already ended would never come free.
void StopOperations(bool processEnding) {
  FlushJournalAtDetach(processEnding);
  if (processEnding) return;
  {
    std::lock_guard<plat::Lock> g(live->lock);
    // The swap gives the heap block back; clear() would keep the capacity.
    std::vector<std::string>().swap(live->lastRefused);
  }
  ReleaseJournal();
  ReleaseOrderGate();
}

// Unlike MaybeCheck, this waits for a look in progress and ignores both the one-second pause and
// an unchanged stamp. A file that cannot be probed or read still leaves the settings as they are.
void ReloadSettingsNow() {
  std::lock_guard<plat::Lock> g(live->checking);
  settings_detail::lastLook.store(static_cast<std::uint32_t>(plat::MonotonicMs()), std::memory_order_relaxed);
  live->checkedOnce.store(true, std::memory_order_relaxed);
  try {
    Check(true);
  } catch (...) {
  }
}

}  // namespace orv
