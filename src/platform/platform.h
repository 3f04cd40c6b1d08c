// The few things the system needs of Windows, as plain functions on byte strings.
//
// Paths are ANSI code-page texts with backslashes, exactly as the Win32 "A" functions take them.
// Two implementations exist and the build picks one: win32/ (kernel32 and user32, linked into the
// DLL) and native/ (a Linux stand-in for unit tests, with switches to make operations fail; see
// native/native_control.h). Subsystem code never tests which one it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// ---- files -------------------------------------------------------------------------------------
//
// On Windows every path is converted from the code page the "A" functions use and handed to the
// "W" functions, in the long form ("\\?\") when it is too long for the plain one: any file that
// can be named can be probed, read, written and replaced, however deep its folder.

// What stands at a path. Absent only when the system said that the file or folder is not there
// (not found, or a folder on the way not found); any other error is Failed, which no caller may
// take for "no file": a denied access, a network folder that dropped or a filter driver's refusal
// says nothing about whether the file exists.
enum class PathKind { File, Folder, Absent, Failed };
PathKind ProbePath(const std::string& path);

bool FileExists(const std::string& path);  // ProbePath(path) == File; only where Failed is harmless
bool DirExists(const std::string& path);   // ProbePath(path) == Folder; the same
bool CreateDir(const std::string& path);   // creates the last level only; false when it cannot

// Reads the whole file into out (emptied first). Absent as for ProbePath; Failed for every other
// error, a folder at the path included.
enum class ReadResult { Read, Absent, Failed };
ReadResult ReadFileWhole(const std::string& path, std::string& out);

// Reads the whole file into out. False when the file cannot be opened or read; out is then empty.
bool ReadWholeFile(const std::string& path, std::string& out);

// Writes data over the file's bytes in place (creating it when missing), sets its end after them
// and flushes it, sharing reading and writing: for files whose reader holds them open, where a
// rename over them is refused. Writing over bytes already there needs no new room on the disk for
// them. Untouched when the file could not even be opened (it is as it was); Cut when the write
// failed after that, leaving part of the new bytes over part of the old.
enum class DirectWrite { Written, Untouched, Cut };
DirectWrite WriteFileDirect(const std::string& path, const std::string& data);

bool DeleteFilePath(const std::string& path);  // false when the file could not be deleted
bool RemoveDirPath(const std::string& path);   // removes an empty folder

// An entry of a folder listing.
struct DirEntry {
  std::string name;              // without folder
  bool folder = false;
  std::int64_t lastWriteMs = 0;  // last write, in milliseconds since 1970-01-01 00:00 UTC
};

// Every entry that matches a wildcard pattern such as "C:\dir\*.orv", files and folders of every
// attribute alike, "." and ".." excluded. A missing folder or a pattern that matches nothing gives
// true and no entries; false when the listing itself fails.
bool ListEntries(const std::string& pattern, std::vector<DirEntry>& entries);

// The system's clock, on the scale of DirEntry::lastWriteMs.
std::int64_t SystemTimeMs();

// A file's last write and size, for telling whether it changed since it was last read. The
// answer is ProbePath's; the stamp is filled only for File.
struct FileStamp {
  std::int64_t lastWriteMs = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp& o) const { return lastWriteMs == o.lastWriteMs && size == o.size; }
  bool operator!=(const FileStamp& o) const { return !(*this == o); }
};
PathKind ProbeFileStamp(const std::string& path, FileStamp& out);

// Appends data at the file's end (creating the file when missing), sharing reading, writing and
// deletion with every other handle, and never waiting for one: a file that another program holds
// open without sharing fails at once. Written: every byte is in the file. Untouched: the file
// could not be opened and nothing changed. Cut: part of the data reached the file before the
// write failed (a full disk).
DirectWrite AppendToFile(const std::string& path, const std::string& data);

// The local wall clock, to the millisecond.
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, ms = 0;
};
LocalTime LocalNow();

// Replaces the file's content with data so that a crash, a kill or a full disk leaves either the
// previous content or the new one: the data goes to a temporary file, is flushed, and the temporary
// file is renamed over the old one, one step on one volume. The temporary file is made in
// tempFolder when one is given (a small folder costs less to add a file to than a large one) and
// beside the target otherwise, or when it cannot be made in tempFolder, or tempFolder lies on
// another volume. The answer tells apart the one failure that a direct write can still get past:
// the rename over the old file was refused (on Windows, because another program holds it open
// without sharing deletion). The temporary file is removed and the old file left as it was on
// every failure.
enum class AtomicWrite { Written, RenameRefused, Failed };
AtomicWrite TryWriteFileAtomic(const std::string& path, const std::string& data,
                               const std::string& tempFolder = std::string());

// The same, beside the target, when any failure will do: true only when the new content is in place.
inline bool WriteFileAtomic(const std::string& path, const std::string& data) {
  return TryWriteFileAtomic(path, data) == AtomicWrite::Written;
}

// Whether a file name is one that TryWriteFileAtomic gives its temporary files:
// "~orv.<process>-<thread>.tmp", or "<target's name>.<process>-<thread>.tmp" as earlier versions
// named them beside the target. Both end in "." digits "-" digits ".tmp" after a name of their own.
inline bool IsTemporaryName(const std::string& name) {
  const std::string tail = ".tmp";
  if (name.size() <= tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
  std::size_t i = name.size() - tail.size();
  auto digits = [&](char stop) {
    const std::size_t end = i;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
    if (i == end || i == 0 || name[i - 1] != stop) return false;
    --i;
    return true;
  };
  return digits('-') && digits('.') && i > 0;
}

// ---- module ------------------------------------------------------------------------------------

// The full path of this library's own module file (never cut, however long, whatever its
// characters): read as wide text and converted to the file functions' code page.
bool OwnModulePath(std::string& path);
// The library's path as the code-page call gives it into a buffer growing from 260 bytes, as
// earlier releases read it. Under Wine a path longer than 259 bytes whose 260th byte would be the
// second byte of a double-byte character arrives cut at 259 bytes, with no error; any other path
// arrives whole. Earlier releases named the store files from this path.
bool OwnModulePathAsBefore(std::string& path);
// The full path of the process's executable file.
bool HostExePath(std::string& path);

// ---- windows -----------------------------------------------------------------------------------

using Window = std::uintptr_t;  // a top-level window handle; 0 is none

Window FirstTopWindow();            // GetWindow(GetDesktopWindow(), GW_CHILD)
Window NextWindow(Window w);        // GetWindow(w, GW_HWNDNEXT)
int WindowText(Window w, char* buf, int max);  // GetWindowTextA: count of bytes, 0 or less on none
int WindowClass(Window w, char* buf, int max); // GetClassNameA

enum class SendResult { Delivered, TimedOut, Failed };

// Sends WM_COPYDATA (wParam 0, dwData 0) with cbData = size and lpData = data, waiting at most
// timeoutMs for the receiver (SMTO_BLOCK | SMTO_ABORTIFHUNG). timeoutMs 0 waits without limit.
// The receiver may read data until the call returns, and a receiver in this process reads it
// directly, even after a timed-out send; the caller keeps data valid accordingly.
SendResult SendCopyData(Window w, const void* data, std::uint32_t size, unsigned timeoutMs);

// True when the receiving window belongs to a thread of this process (its reads of a timed-out
// send's buffer can come later).
bool WindowInThisProcess(Window w);

// ---- shared memory -----------------------------------------------------------------------------

struct MappedView {
  void* handle = nullptr;  // the mapping object
  void* view = nullptr;    // the mapped bytes
};

// Opens the named mapping with read and write access and maps size bytes from offset 0.
// False when either step fails; nothing stays open then.
bool OpenMappedView(const std::string& name, std::uint32_t size, MappedView& out);
void CloseMappedView(MappedView& v);  // unmaps and closes; safe on an empty view

std::int32_t AtomicIncrement(volatile std::int32_t* p);  // returns the new value
std::int32_t AtomicDecrement(volatile std::int32_t* p);

// ---- clock -------------------------------------------------------------------------------------

bool PerformanceCounter(std::int64_t& value);  // false when the system offers none
std::uint32_t TickCount();                     // milliseconds since start, wraps

// ---- threads -----------------------------------------------------------------------------------

// Starts a detached thread running fn(arg). The thread keeps this library loaded while it runs
// and releases it when fn returns. False when no thread could be started.
bool StartDetachedThread(void (*fn)(void*), void* arg);

void SleepMs(unsigned ms);

// Milliseconds from an arbitrary start, never going back and never wrapping.
std::uint64_t MonotonicMs();

// A lock that needs no threads run-time of the compiler's. Not recursive. Meets the standard's
// Lockable requirements, for std::lock_guard and std::unique_lock. A Lock is never moved.
//
// On Windows it is one word taken and given back by a single interlocked step each when nobody
// waits, as almost every call finds it; a thread that finds it held waits on a condition variable
// of the system's (with a slim reader/writer lock), and the one that gives it back wakes a waiter
// only when the word says one may wait. The word: 0 free, 1 held, 2 held and maybe waited for (a
// waiter takes it as 2, so no waiter behind it is forgotten). Nothing of it is ever freed.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
#if defined(_WIN32)
  void lock() {
    int free = 0;
    if (!__atomic_compare_exchange_n(&word_, &free, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) LockWaiting();
  }
  bool try_lock() {
    int free = 0;
    return __atomic_compare_exchange_n(&word_, &free, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
  }
  void unlock() {
    if (__atomic_exchange_n(&word_, 0, __ATOMIC_RELEASE) == 2) WakeWaiter();
  }

 private:
  void LockWaiting();
  void WakeWaiter();
  int word_ = 0;
  void* waitLock_ = nullptr;   // SRWLOCK, of pointer size
  void* waitQueue_ = nullptr;  // CONDITION_VARIABLE, of pointer size
#else
  void lock();
  bool try_lock();
  void unlock();

 private:
  void* impl_;  // the native stand-in's mutex
#endif
};

// A count that threads wait on to see some work end: a thread that finds the work not done reads
// the count first, looks again, and then waits until the count has moved on or the time is up; the
// thread that ends the work raises it, which wakes every waiter. A wait may also end early, so a
// waiter always looks again. Needs no threads run-time of the compiler's; never moved.
class Notice {
 public:
  Notice();
  ~Notice();
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;
  std::uint32_t Count() const;
  // Returns when the count differs from seen, or after at most ms milliseconds.
  void WaitPast(std::uint32_t seen, unsigned ms);
  void Raise();

 private:
#if defined(_WIN32)
  std::uint32_t count_ = 0;
  void* waitLock_ = nullptr;   // SRWLOCK, of pointer size
  void* waitQueue_ = nullptr;  // CONDITION_VARIABLE, of pointer size
#else
  void* impl_;  // the native stand-in's count, mutex and condition variable
#endif
};

// ---- locale ------------------------------------------------------------------------------------

char LocaleDecimalSeparator();               // the user's decimal separator; '.' when none
void AnsiUpperInPlace(std::string& s);       // upper-cases by the ANSI code page's rules, character by
                                             // character: no byte moves
void AnsiUpperInPlace(char* s, std::size_t n);  // the same over n bytes
bool IsLeadByte(unsigned char b);            // first byte of a double-byte character

}  // namespace plat
