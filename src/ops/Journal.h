// The journal: USERDATA\OrvData\Journal\<library name>-YYYYMMDD.txt, one line per event, fields
// separated by tabs under a header line, CRLF, in the ANSI code page.
//
// No call waits on the disk: a line goes into a bounded queue in memory, and a short-lived writer
// thread appends the queue to the day's file. A file that cannot be written keeps its lines queued
// (up to kMaxQueuedBytes) until it can; lines that did not fit are counted and a line says how
// many. Every line is whole: lines are queued whole, under one lock, and written by one writer at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

constexpr std::size_t kMaxQueuedBytes = 1 << 20;      // lines waiting in memory
constexpr std::uint64_t kMaxDayFileBytes = 64u << 20;  // a day's file stops growing here
constexpr unsigned kWriterGatherMs = 25;               // a writer writes at most this often
constexpr unsigned kWriterLingerMs = 100;              // and waits this long for more lines
constexpr unsigned kWriterRetryMs = 200;               // a failed write is tried again after this

// The header line (without CRLF): Time, Event, Export, Code, Text, Outcome.
extern const char kJournalHeader[];

// DataDir + "\Journal"; the file of a date (YYYYMMDD as a number), empty without DataDir.
std::string JournalFolder();
std::string JournalFilePath(int date);
// The date of a journal file name of this library's own naming ("<library name>-YYYYMMDD.txt",
// letter case ignored), or 0.
int JournalFileDate(const std::string& fileName, const std::string& libraryName);
// Days since 1970-01-01 of a date YYYYMMDD, and back.
int DayNumber(int date);
int DateOfDay(int day);

// The attach step: forgets the previous load's day files and store states.
void StartJournal();

// One line of each kind. Nothing happens when the journal is off.
void JournalCommand(const char* exportName, std::string_view code, const std::string& text, const std::string& outcome);
void JournalCall(const char* exportName, std::string_view code, const std::string& params, const std::string& outcome);
void JournalNote(const char* event, const std::string& what);
void JournalNote(const char* event, const char* exportName, const std::string& text, const std::string& what);

// The memory stores' health. A store that could not be read or told present at load; a save
// that failed (only the first of a run of failures is a line) and the save that succeeded after
// it.
void JournalStoreUnread(std::int32_t kind);
void JournalStoreSave(std::int32_t kind, bool written);

// Starts a writer when lines wait and none runs (lines queued during the attach step, when no
// thread is started, or after a writer gave up).
void KickJournal();

// The detach step: what is still queued is written now, once, when the queue's lock is free.
void FlushJournalAtDetach(bool processEnding);

// The writer threads started since the library was loaded.
int JournalWritersStarted();

// The unload: the memory the queue holds goes back (after FlushJournalAtDetach).
void ReleaseJournal();

// Waits until the queue is empty and no writer runs, at most timeoutMs; true when it is (tests).
bool WaitJournalIdle(unsigned timeoutMs);

// A line's fields as they are written: bytes below 32 (a tab, a line break) become "\xHH".
std::string JournalField(std::string_view s);

}  // namespace orv
