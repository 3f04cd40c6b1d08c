#include "ops/Journal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <mutex>
#include <vector>

#include "memory/MemoryStores.h"
#include "ops/OrderGate.h"
#include "ops/Settings.h"
#include "platform/platform.h"

namespace orv {

extern std::string DataDir;

const char kJournalHeader[] =
    "Time \xCA\xB1\xBC\xE4\tEvent \xCA\xC2\xBC\xFE\tExport \xBA\xAF\xCA\xFD\tCode \xB4\xFA\xC2\xEB\t"
    "Text \xD6\xB8\xC1\xEE\tOutcome \xBD\xE1\xB9\xFB";

namespace {

const char* const kStoreExports[3] = {"OrvMEMBLK", "OrvMEMDATA1", "OrvMEMDATA2"};

struct Entry {
  int date;
  std::string line;  // with its CRLF
};

struct Journal {
  plat::Lock lock;  // guards the queue, its counts and writerRunning
  std::vector<Entry> queue;
  std::size_t queuedBytes = 0;
  std::uint64_t dropped = 0;
  bool writerRunning = false;
  std::uint64_t retryAfterMs = 0;  // after a failed write no writer starts before this

  plat::Lock writing;  // held by the one writer around its file work; guards what follows
  int openDate = 0;    // the day whose file size is known
  std::uint64_t openSize = 0;
  bool dayFull = false;
  bool needBreak = false;  // a cut write left part of a line: the next write starts a new one
  int cleanedDate = 0;     // the day old files were last looked for

  std::atomic<int> saveFailures[3] = {};
};

// Built in static storage and never destroyed (a writer may run while static data is torn down at
// process exit); what its members hold on the heap is given back at unload.
alignas(Journal) unsigned char journalBytes[sizeof(Journal)];
Journal* const journal = new (journalBytes) Journal;

int DateOf(const plat::LocalTime& t) { return t.year * 10000 + t.month * 100 + t.day; }

std::string TimeText(const plat::LocalTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.ms);
  return buf;
}

void WriterMain(void*);

std::atomic<int> writersStarted{0};

void StartWriter() {
  if (plat::StartDetachedThread(&WriterMain, nullptr)) {
    writersStarted.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::lock_guard<plat::Lock> g(journal->lock);
  journal->writerRunning = false;
}

Entry MakeLine(const char* event, const char* exportName, std::string_view code, std::string_view text,
               std::string_view outcome) {
  const plat::LocalTime t = plat::LocalNow();
  Entry e;
  e.date = DateOf(t);
  e.line = TimeText(t);
  e.line += '\t';
  e.line += event;
  e.line += '\t';
  e.line += exportName ? exportName : "";
  e.line += '\t';
  e.line += JournalField(code);
  e.line += '\t';
  e.line += JournalField(text);
  e.line += '\t';
  e.line += JournalField(outcome);
  e.line += "\r\n";
  return e;
}

// Queues one line. Called on the calls' path: takes the queue's lock for a push, never the disk.
void Push(const char* event, const char* exportName, std::string_view code, std::string_view text,
          std::string_view outcome) {
  if (DataDir.empty()) return;
  Entry e = MakeLine(event, exportName, code, text, outcome);
  bool start = false;
  {
    std::lock_guard<plat::Lock> g(journal->lock);
    if (journal->queuedBytes + e.line.size() > kMaxQueuedBytes) {
      ++journal->dropped;
    } else {
      journal->queuedBytes += e.line.size();
      journal->queue.push_back(std::move(e));
    }
    if (!journal->writerRunning && plat::MonotonicMs() >= journal->retryAfterMs) journal->writerRunning = start = true;
  }
  if (start) StartWriter();
}

// Deletes the journal files of this library's naming older than keepDays before today.
void RemoveOldFiles(int today, int keepDays) {
  const std::string name = LibraryName();
  std::vector<plat::DirEntry> entries;
  if (!plat::ListEntries(JournalFolder() + "\\" + name + "-*.txt", entries)) return;
  const int oldest = DayNumber(today) - keepDays;
  for (const plat::DirEntry& d : entries) {
    if (d.folder) continue;
    const int date = JournalFileDate(d.name, name);
    if (date != 0 && DayNumber(date) < oldest) plat::DeleteFilePath(JournalFolder() + "\\" + d.name);
  }
}

// Writes the lines of one day. False when the file could not be written: the lines stay queued.
bool WriteDay(int date, const std::string& lines, std::uint64_t dropped, bool& wroteDropped) {
  Journal& j = *journal;
  if (j.openDate != date) {
    const std::string folder = JournalFolder();
    const plat::PathKind fk = plat::ProbePath(folder);
    if (fk == plat::PathKind::Absent && !plat::CreateDir(folder)) return false;
    if (fk == plat::PathKind::Failed || fk == plat::PathKind::File) return false;
    plat::FileStamp st;
    const plat::PathKind k = plat::ProbeFileStamp(JournalFilePath(date), st);
    if (k != plat::PathKind::File && k != plat::PathKind::Absent) return false;
    j.openDate = date;
    j.openSize = st.size;
    j.dayFull = st.size >= kMaxDayFileBytes;
    if (j.cleanedDate != date) {
      j.cleanedDate = date;
      RemoveOldFiles(date, CurrentSettings().keepDays);
    }
  }
  if (j.dayFull) return true;
  std::string chunk;
  if (j.openSize == 0) chunk = std::string(kJournalHeader) + "\r\n";
  else if (j.needBreak) chunk = "\r\n";
  chunk += lines;
  if (dropped > 0 && !wroteDropped) {
    chunk += MakeLine("journal", nullptr, "", "",
                      std::to_string(dropped) +
                          " lines were dropped: the journal could not be written and its memory bound was reached")
                 .line;
  }
  if (j.openSize + chunk.size() > kMaxDayFileBytes) {
    // The lines that fit, then the one line that says the file stops here.
    std::size_t room = static_cast<std::size_t>(kMaxDayFileBytes > j.openSize ? kMaxDayFileBytes - j.openSize : 0);
    std::size_t cut = chunk.rfind("\r\n", room >= 2 ? room - 2 : 0);
    chunk = cut == std::string::npos || room < 2 ? std::string() : chunk.substr(0, cut + 2);
    chunk += MakeLine("journal", nullptr, "", "",
                      "the file reached " + std::to_string(kMaxDayFileBytes) +
                          " bytes: no more lines are written to it today; orders go on")
                 .line;
    j.dayFull = true;
  }
  const plat::DirectWrite w = plat::AppendToFile(JournalFilePath(date), chunk);
  if (w == plat::DirectWrite::Written) {
    j.openSize += chunk.size();
    j.needBreak = false;
    if (dropped > 0) wroteDropped = true;
    return true;
  }
  j.dayFull = false;
  if (w == plat::DirectWrite::Cut) {
    j.needBreak = true;
    j.openDate = 0;  // its size is known no more
  }
  return false;
}

// Writes a batch day by day; written: how many of its lines are in the file (or gone, without a
// data folder), droppedWritten: the line that counts the dropped ones is.
bool WriteBatch(const std::vector<Entry>& batch, std::uint64_t dropped, std::size_t& written, bool& droppedWritten) {
  written = 0;
  droppedWritten = dropped == 0;
  // Without the data folder there can be no journal: the lines go. Asked when no day's file is
  // open, not on every write.
  if (journal->openDate == 0) {
    const plat::PathKind dk = plat::ProbePath(DataDir);
    if (dk == plat::PathKind::Absent || dk == plat::PathKind::File) {
      written = batch.size();
      droppedWritten = true;
      return true;
    }
  }
  while (written < batch.size()) {
    const int date = batch[written].date;
    std::string lines;
    std::size_t n = written;
    while (n < batch.size() && batch[n].date == date) lines += batch[n++].line;
    const bool last = n == batch.size();
    if (!WriteDay(date, lines, last ? dropped : 0, droppedWritten)) return false;
    written = n;
  }
  if (batch.empty() && !droppedWritten) {
    const plat::LocalTime t = plat::LocalNow();
    if (!WriteDay(DateOf(t), std::string(), dropped, droppedWritten)) return false;
  }
  return true;
}

// Takes the lines written off the queue: they stay queued while they are written, so that a
// host that ends meanwhile (its threads stopped wherever they stood) still finds them.
void Written(std::size_t count, std::uint64_t dropped, bool droppedWritten) {
  Journal& j = *journal;
  std::lock_guard<plat::Lock> g(j.lock);
  const std::size_t n = std::min(count, j.queue.size());
  for (std::size_t i = 0; i < n; ++i) j.queuedBytes -= j.queue[i].line.size();
  j.queue.erase(j.queue.begin(), j.queue.begin() + static_cast<std::ptrdiff_t>(n));
  if (droppedWritten) j.dropped -= std::min(j.dropped, dropped);
}

// Writes what is queued, gathering the lines of kWriterGatherMs into one write (under Wine every
// file operation goes through the one server process that also carries the orders' messages:
// a write per line cost an order call more than the send itself), until nothing came for
// kWriterLingerMs. After a failed write the lines stay queued and the writer ends: the next
// line, or the next look at the settings (at most once a second on the calls' path), starts a
// writer again once kWriterRetryMs have passed. No thread lingers over a file that cannot be
// written.
void WriterMain(void*) {
  Journal& j = *journal;
  std::uint64_t idleSince = plat::MonotonicMs();
  for (;;) {
    plat::SleepMs(kWriterGatherMs);
    std::vector<Entry> batch;
    std::uint64_t dropped = 0;
    {
      std::lock_guard<plat::Lock> g(j.lock);
      if (j.queue.empty() && j.dropped == 0) {
        if (plat::MonotonicMs() - idleSince >= kWriterLingerMs) {
          j.writerRunning = false;
          return;
        }
        continue;
      }
      try {
        batch = j.queue;
      } catch (...) {
        j.writerRunning = false;  // out of memory: the lines wait for a later writer
        return;
      }
      dropped = j.dropped;
    }
    bool ok = false;
    std::size_t written = 0;
    bool droppedWritten = false;
    {
      std::lock_guard<plat::Lock> g(j.writing);
      try {
        ok = WriteBatch(batch, dropped, written, droppedWritten);
      } catch (...) {
        ok = false;
      }
    }
    Written(written, dropped, droppedWritten);
    if (ok) {
      idleSince = plat::MonotonicMs();
      continue;
    }
    std::lock_guard<plat::Lock> g(j.lock);
    j.retryAfterMs = plat::MonotonicMs() + kWriterRetryMs;
    j.writerRunning = false;
    return;
  }
}

}  // namespace

std::string JournalField(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 32) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

std::string JournalFolder() { return DataDir.empty() ? std::string() : DataDir + "\\Journal"; }

std::string JournalFilePath(int date) {
  if (DataDir.empty()) return std::string();
  char buf[16];
  std::snprintf(buf, sizeof buf, "-%08d.txt", date);
  return JournalFolder() + "\\" + LibraryName() + buf;
}

int JournalFileDate(const std::string& fileName, const std::string& libraryName) {
  const std::size_t n = libraryName.size();
  if (fileName.size() != n + 13) return 0;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < n; ++i)
    if (lower(fileName[i]) != lower(libraryName[i])) return 0;
  if (fileName[n] != '-') return 0;
  int date = 0;
  for (std::size_t i = n + 1; i < n + 9; ++i) {
    if (fileName[i] < '0' || fileName[i] > '9') return 0;
    date = date * 10 + (fileName[i] - '0');
  }
  const char* ext = ".txt";
  for (std::size_t i = 0; i < 4; ++i)
    if (lower(fileName[n + 9 + i]) != ext[i]) return 0;
  const int m = date / 100 % 100, d = date % 100;
  if (m < 1 || m > 12 || d < 1 || d > 31) return 0;
  return date;
}

// Days from the civil date (the proleptic Gregorian calendar).
int DayNumber(int date) {
  int y = date / 10000;
  const int m = date / 100 % 100, d = date % 100;
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int DateOfDay(int z) {
  z += 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = z - era * 146097;
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  const int d = doy - (153 * mp + 2) / 5 + 1;
  const int m = mp + (mp < 10 ? 3 : -9);
  const int y = yoe + era * 400 + (m <= 2);
  return y * 10000 + m * 100 + d;
}

void StartJournal() {
  Journal& j = *journal;
  {
    std::lock_guard<plat::Lock> g(j.lock);
    j.queue.clear();
    j.queuedBytes = 0;
    j.dropped = 0;
    j.retryAfterMs = 0;
  }
  std::lock_guard<plat::Lock> g(j.writing);
  j.openDate = 0;
  j.openSize = 0;
  j.dayFull = false;
  j.needBreak = false;
  j.cleanedDate = 0;
  for (auto& f : j.saveFailures) f.store(0, std::memory_order_relaxed);
}

void JournalCommand(const char* exportName, std::string_view code, const std::string& text, const std::string& outcome) {
  if (!JournalOn()) return;
  try {
    Push("command", exportName, code, text, outcome);
  } catch (...) {
  }
}

void JournalCall(const char* exportName, std::string_view code, const std::string& params, const std::string& outcome) {
  try {
    Push("call", exportName, code, params, outcome);
  } catch (...) {
  }
}

void JournalNote(const char* event, const std::string& what) { JournalNote(event, nullptr, std::string(), what); }

void JournalNote(const char* event, const char* exportName, const std::string& text, const std::string& what) {
  if (!JournalOn()) return;
  try {
    Push(event, exportName, std::string_view(), text, what);
  } catch (...) {
  }
}

void JournalStoreUnread(std::int32_t kind) {
  if (kind < 1 || kind > 3) return;
  JournalNote("store", kStoreExports[kind - 1], StoreFilePath(kind),
              "the file could not be read or told present at load: the store is not loaded and never saved");
}

void JournalStoreSave(std::int32_t kind, bool written) {
  if (kind < 1 || kind > 3) return;
  std::atomic<int>& failures = journal->saveFailures[kind - 1];
  if (!written) {
    if (failures.fetch_add(1, std::memory_order_relaxed) == 0)
      JournalNote("store", kStoreExports[kind - 1], StoreFilePath(kind),
                  "the save failed: the changes are kept in memory and saved again later");
    return;
  }
  const int n = failures.exchange(0, std::memory_order_relaxed);
  if (n > 0)
    JournalNote("store", kStoreExports[kind - 1], StoreFilePath(kind),
                "saved, after " + std::to_string(n) + (n == 1 ? " failed save" : " failed saves"));
}

void KickJournal() {
  bool start = false;
  {
    std::lock_guard<plat::Lock> g(journal->lock);
    if (!journal->writerRunning && (!journal->queue.empty() || journal->dropped > 0) &&
        plat::MonotonicMs() >= journal->retryAfterMs)
      journal->writerRunning = start = true;
  }
  if (start) StartWriter();
}

void FlushJournalAtDetach(bool processEnding) {
  Journal& j = *journal;
  try {
    JournalOpenRefusals();
  } catch (...) {
  }
  // When the library is unloaded no writer runs (each holds the library loaded). When the process
  // ends, a writer may have been stopped halfway: its lines are still queued (a line it wrote just
  // before may then be found twice), and the size it knew is asked again.
  if (!processEnding && !j.writing.try_lock()) return;
  if (!processEnding) j.writing.unlock();
  if (!j.lock.try_lock()) return;  // a thread stopped while it queued a line
  std::vector<Entry> batch;
  std::uint64_t dropped = 0;
  {
    std::lock_guard<plat::Lock> g(j.lock, std::adopt_lock);
    batch.swap(j.queue);
    j.queuedBytes = 0;
    dropped = j.dropped;
    j.dropped = 0;
  }
  if (batch.empty() && dropped == 0) return;
  try {
    if (processEnding) j.openDate = 0;
    std::size_t written = 0;
    bool droppedWritten = false;
    WriteBatch(batch, dropped, written, droppedWritten);
  } catch (...) {
  }
}

void ReleaseJournal() {
  Journal& j = *journal;
  std::lock_guard<plat::Lock> g(j.lock);
  std::vector<Entry>().swap(j.queue);
  j.queuedBytes = 0;
}

int JournalWritersStarted() { return writersStarted.load(std::memory_order_relaxed); }

bool WaitJournalIdle(unsigned timeoutMs) {
  const std::uint64_t end = plat::MonotonicMs() + timeoutMs;
  for (;;) {
    {
      std::lock_guard<plat::Lock> g(journal->lock);
      if (journal->queue.empty() && journal->dropped == 0 && !journal->writerRunning) return true;
    }
    if (plat::MonotonicMs() >= end) return false;
    plat::SleepMs(2);
  }
}

}  // namespace orv

// ---- the verbose line of a call ------------------------------------------------------------------

#include "frame/HostFunc.h"
#include "frame/convert.h"
#include "frame/frame.h"

namespace orv {

void JournalExportCall(const char* exportName, const TFormulaArgs& a, float result, const char* note,
                       const char* failure) {
  try {
    std::string params;
    const float* p[4] = {a.Param1, a.Param2, a.Param3, a.Param4};
    for (int i = 0; i < 4; ++i) {
      if (p[i] == nullptr) continue;
      if (!params.empty()) params += ' ';
      params += "Param" + std::to_string(i + 1) + "=" + GeneralText(*p[i]);
    }
    if (a.ParamStart >= 0) params += " ParamStart=" + std::to_string(a.ParamStart);
    params += " BarCount=" + std::to_string(a.BarCount);
    std::string outcome = "answer " + GeneralText(result);
    if (note) outcome += std::string(": ") + note;
    if (failure) outcome += std::string(" (") + failure + ")";
    const std::string_view code = a.Code ? TrimView(std::string_view(a.Code)) : std::string_view();
    JournalCall(exportName, code, params, outcome);
  } catch (...) {
  }
}

}  // namespace orv
