// The platform seam on Windows: the "A" functions of kernel32 and user32, so that texts stay in the
// ANSI code page; file paths are converted as those functions convert them and go to the "W" ones
// (see the files section).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "platform/fpenv.h"
#include "platform/platform.h"

namespace plat {
namespace {

HMODULE OwnModule() {
  HMODULE m = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&OwnModule), &m);
  return m;
}

// The module's path as GetModuleFileNameA gives it into a buffer growing from 260 bytes. Under
// Wine the call cuts a path that does not fit without a word when a double-byte character would
// straddle the buffer's end (259 bytes and no error), so a path longer than that may arrive cut:
// earlier releases named the store files from this path.
bool ModulePathA(HMODULE m, std::string& path) {
  path.clear();
  for (DWORD size = 260; size <= 65536; size *= 2) {
    std::string buf(size, '\0');
    SetLastError(0);
    DWORD n = GetModuleFileNameA(m, &buf[0], size);
    if (n == 0) return false;
    if (n < size && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      buf.resize(n);
      path = buf;
      return true;
    }
  }
  return false;
}

HWND H(Window w) { return reinterpret_cast<HWND>(w); }

}  // namespace

// ---- files --------------------------------------------------------------------------------------
//
// The "A" file functions cut a path at MAX_PATH: under Wine 8 CreateFileA, GetFileAttributesA,
// DeleteFileA, FindFirstFileA, CreateDirectoryA, RemoveDirectoryA and the source of MoveFileExA
// refuse a path longer than 260 bytes (ERROR_FILENAME_EXCED_RANGE) while the target of MoveFileExA
// is taken whole, so a file could be renamed into a name that no other call can open; on Windows
// the limit is 259 characters (248 for a new folder). So every path is converted here exactly as
// the "A" functions convert it (the ANSI code page, or the OEM one after SetFileApisToOEM) and given
// to the "W" functions, in the long form "\\?\" when it is too long for the plain one.

namespace {

// The two answers by which the system says that nothing stands at a path.
bool NotFound(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

UINT FileCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

std::wstring Widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  const UINT cp = FileCodePage();
  int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

std::string Narrow(const wchar_t* w) {
  const UINT cp = FileCodePage();
  int n = WideCharToMultiByte(cp, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(cp, 0, w, -1, &s[0], n, nullptr, nullptr);
  s.resize(static_cast<std::size_t>(n - 1));
  return s;
}

// Paths from this length on take the long form: the plain form of CreateDirectoryW ends at 247
// characters, that of the other calls at 259.
constexpr std::size_t kLongFrom = MAX_PATH - 12;

// The path as the W functions take it. A long one is first made whole by GetFullPathNameW, which
// does what the plain form does to a path (folds "." and "..", turns "/" into "\", drops trailing
// dots and spaces), since the long form takes every character as it stands.
std::wstring ForCall(const std::wstring& w) {
  if (w.size() < kLongFrom || w.compare(0, 4, L"\\\\?\\") == 0 || w.compare(0, 4, L"\\\\.\\") == 0) return w;
  DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (need == 0) return w;
  std::wstring full(need, L'\0');
  DWORD got = GetFullPathNameW(w.c_str(), need, &full[0], nullptr);
  if (got == 0 || got >= need) return w;
  full.resize(got);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring WPath(const std::string& path) { return ForCall(Widen(path)); }

HANDLE OpenForWrite(const std::wstring& path, DWORD share, DWORD disposition) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool WriteAll(HANDLE f, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD chunk = static_cast<DWORD>(data.size() - done > (1u << 24) ? (1u << 24) : data.size() - done);
    DWORD written = 0;
    if (!WriteFile(f, data.data() + done, chunk, &written, nullptr) || written != chunk) return false;
    done += written;
  }
  return true;
}

// The temporary file's name: one per process and thread, so two writers never share one.
std::wstring TempName() {
  return L"~orv." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetCurrentThreadId()) + L".tmp";
}

enum class Attempt { Written, Refused, Failed, Elsewhere };

// One temporary file in folder (a wide path ending in a backslash), renamed over target.
// Elsewhere: try beside the target instead (the temporary file could not be made in a folder of
// our choosing, or that folder lies on another volume).
Attempt WriteAndRename(const std::wstring& target, const std::wstring& folder, const std::string& data, bool chosen) {
  const Attempt cannot = chosen ? Attempt::Elsewhere : Attempt::Failed;
  const std::wstring temp = ForCall(folder + TempName());
  HANDLE f = OpenForWrite(temp, 0, CREATE_ALWAYS);
  if (f == INVALID_HANDLE_VALUE) return cannot;
  bool ok = WriteAll(f, data) && FlushFileBuffers(f) != 0;
  if (!CloseHandle(f)) ok = false;
  if (!ok) {
    DeleteFileW(temp.c_str());
    return cannot;
  }
  if (!MoveFileExW(temp.c_str(), ForCall(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD e = GetLastError();
    DeleteFileW(temp.c_str());
    if (chosen && e == ERROR_NOT_SAME_DEVICE) return Attempt::Elsewhere;
    // A target held open without delete sharing refuses the rename with one of these.
    bool refused = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
    return refused ? Attempt::Refused : Attempt::Failed;
  }
  return Attempt::Written;
}

}  // namespace

PathKind ProbePath(const std::string& path) {
  DWORD a = GetFileAttributesW(WPath(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return NotFound(GetLastError()) ? PathKind::Absent : PathKind::Failed;
  return (a & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

bool FileExists(const std::string& path) { return ProbePath(path) == PathKind::File; }

bool DirExists(const std::string& path) { return ProbePath(path) == PathKind::Folder; }

bool CreateDir(const std::string& path) { return CreateDirectoryW(WPath(path).c_str(), nullptr) != 0; }

ReadResult ReadFileWhole(const std::string& path, std::string& out) {
  out.clear();
  HANDLE f = CreateFileW(WPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return NotFound(GetLastError()) ? ReadResult::Absent : ReadResult::Failed;
  bool ok = true;
  char buf[65536];
  try {
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(f, buf, sizeof buf, &n, nullptr)) {
        ok = false;
        break;
      }
      if (n == 0) break;
      out.append(buf, n);
    }
  } catch (...) {
    // Memory ran out: the handle is closed all the same, or the file would stay open.
    CloseHandle(f);
    out.clear();
    throw;
  }
  CloseHandle(f);
  if (!ok) out.clear();
  return ok ? ReadResult::Read : ReadResult::Failed;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  return ReadFileWhole(path, out) == ReadResult::Read;
}

// Shares reading and writing: the reader that holds the file open keeps its handle.
DirectWrite WriteFileDirect(const std::string& path, const std::string& data) {
  HANDLE f = OpenForWrite(WPath(path), FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  if (f == INVALID_HANDLE_VALUE) return DirectWrite::Untouched;
  bool ok = WriteAll(f, data) && SetEndOfFile(f) != 0 && FlushFileBuffers(f) != 0;
  if (!CloseHandle(f)) ok = false;
  return ok ? DirectWrite::Written : DirectWrite::Cut;
}

AtomicWrite TryWriteFileAtomic(const std::string& path, const std::string& data, const std::string& tempFolder) {
  const std::wstring target = Widen(path);
  Attempt a = Attempt::Elsewhere;
  if (!tempFolder.empty()) a = WriteAndRename(target, Widen(tempFolder) + L"\\", data, true);
  if (a == Attempt::Elsewhere) {
    const std::size_t cut = target.find_last_of(L"\\/");
    a = WriteAndRename(target, cut == std::wstring::npos ? std::wstring() : target.substr(0, cut + 1), data, false);
  }
  switch (a) {
    case Attempt::Written: return AtomicWrite::Written;
    case Attempt::Refused: return AtomicWrite::RenameRefused;
    default: return AtomicWrite::Failed;
  }
}

bool DeleteFilePath(const std::string& path) { return DeleteFileW(WPath(path).c_str()) != 0; }

bool RemoveDirPath(const std::string& path) { return RemoveDirectoryW(WPath(path).c_str()) != 0; }

bool ListEntries(const std::string& pattern, std::vector<DirEntry>& entries) {
  entries.clear();
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(WPath(pattern).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_NO_MORE_FILES;
  }
  do {
    if (std::wcscmp(fd.cFileName, L".") == 0 || std::wcscmp(fd.cFileName, L"..") == 0) continue;
    DirEntry entry;
    entry.name = Narrow(fd.cFileName);
    entry.folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    ULARGE_INTEGER t;
    t.LowPart = fd.ftLastWriteTime.dwLowDateTime;
    t.HighPart = fd.ftLastWriteTime.dwHighDateTime;
    // FILETIME counts 100 ns from 1601-01-01; 11,644,473,600 s lie between that and 1970.
    entry.lastWriteMs = static_cast<std::int64_t>(t.QuadPart / 10000) - 11644473600000LL;
    entries.push_back(entry);
  } while (FindNextFileW(h, &fd));
  bool ok = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(h);
  return ok;
}

std::int64_t SystemTimeMs() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  return static_cast<std::int64_t>(t.QuadPart / 10000) - 11644473600000LL;
}

PathKind ProbeFileStamp(const std::string& path, FileStamp& out) {
  out = FileStamp();
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(WPath(path).c_str(), GetFileExInfoStandard, &d))
    return NotFound(GetLastError()) ? PathKind::Absent : PathKind::Failed;
  if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
  ULARGE_INTEGER t;
  t.LowPart = d.ftLastWriteTime.dwLowDateTime;
  t.HighPart = d.ftLastWriteTime.dwHighDateTime;
  out.lastWriteMs = static_cast<std::int64_t>(t.QuadPart / 10000) - 11644473600000LL;
  out.size = (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  return PathKind::File;
}

// FILE_APPEND_DATA alone: every write goes to the end, whoever else appends to the same file.
DirectWrite AppendToFile(const std::string& path, const std::string& data) {
  HANDLE f = CreateFileW(WPath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return DirectWrite::Untouched;
  std::size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
    if (!WriteFile(f, data.data() + done, want, &n, nullptr) || n == 0) {
      ok = false;
      break;
    }
    done += n;
  }
  CloseHandle(f);
  if (ok) return DirectWrite::Written;
  return done == 0 ? DirectWrite::Untouched : DirectWrite::Cut;
}

LocalTime LocalNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.ms = st.wMilliseconds;
  return t;
}

// ---- module -------------------------------------------------------------------------------------

namespace {

// The module's whole path: GetModuleFileNameW into a buffer that grows until the path fits, then
// converted to the code page of the file functions, as every path here is converted back.
bool ModulePath(HMODULE m, std::string& path) {
  path.clear();
  for (DWORD size = 512; size <= 65536; size *= 2) {
    std::wstring buf(size, L'\0');
    SetLastError(0);
    const DWORD n = GetModuleFileNameW(m, &buf[0], size);
    if (n == 0) return false;
    if (n < size && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      buf.resize(n);
      path = Narrow(buf.c_str());
      return !path.empty();
    }
  }
  return false;
}

}  // namespace

bool OwnModulePath(std::string& path) {
  HMODULE m = OwnModule();
  return m && ModulePath(m, path);
}

bool OwnModulePathAsBefore(std::string& path) {
  HMODULE m = OwnModule();
  return m && ModulePathA(m, path);
}

bool HostExePath(std::string& path) { return ModulePath(nullptr, path); }

// ---- windows ------------------------------------------------------------------------------------

Window FirstTopWindow() { return reinterpret_cast<Window>(GetWindow(GetDesktopWindow(), GW_CHILD)); }

Window NextWindow(Window w) { return reinterpret_cast<Window>(GetWindow(H(w), GW_HWNDNEXT)); }

int WindowText(Window w, char* buf, int max) { return GetWindowTextA(H(w), buf, max); }

int WindowClass(Window w, char* buf, int max) { return GetClassNameA(H(w), buf, max); }

SendResult SendCopyData(Window w, const void* data, std::uint32_t size, unsigned timeoutMs) {
  COPYDATASTRUCT cds;
  cds.dwData = 0;
  cds.cbData = size;
  cds.lpData = const_cast<void*>(data);
  if (timeoutMs == 0) {
    SendMessageA(H(w), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    return SendResult::Delivered;
  }
  DWORD_PTR answer = 0;
  SetLastError(0);
  LRESULT r = SendMessageTimeoutA(H(w), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds),
                                  SMTO_BLOCK | SMTO_ABORTIFHUNG, timeoutMs, &answer);
  if (r != 0) return SendResult::Delivered;
  DWORD e = GetLastError();
  // A hung receiver is reported as a failure without a code on some systems.
  return (e == ERROR_TIMEOUT || e == 0) ? SendResult::TimedOut : SendResult::Failed;
}

bool WindowInThisProcess(Window w) {
  DWORD pid = 0;
  GetWindowThreadProcessId(H(w), &pid);
  return pid == GetCurrentProcessId();
}

// ---- shared memory ------------------------------------------------------------------------------

bool OpenMappedView(const std::string& name, std::uint32_t size, MappedView& out) {
  out = MappedView();
  HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  if (!h) return false;
  void* v = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (!v) {
    CloseHandle(h);
    return false;
  }
  out.handle = h;
  out.view = v;
  return true;
}

void CloseMappedView(MappedView& v) {
  if (v.view) UnmapViewOfFile(v.view);
  if (v.handle) CloseHandle(v.handle);
  v = MappedView();
}

std::int32_t AtomicIncrement(volatile std::int32_t* p) {
  return InterlockedIncrement(reinterpret_cast<volatile LONG*>(p));
}

std::int32_t AtomicDecrement(volatile std::int32_t* p) {
  return InterlockedDecrement(reinterpret_cast<volatile LONG*>(p));
}

// ---- clock --------------------------------------------------------------------------------------

bool PerformanceCounter(std::int64_t& value) {
  LARGE_INTEGER c;
  if (!QueryPerformanceCounter(&c)) return false;
  value = c.QuadPart;
  return true;
}

std::uint32_t TickCount() { return GetTickCount(); }

// ---- threads ------------------------------------------------------------------------------------

namespace {

struct ThreadStart {
  void (*fn)(void*);
  void* arg;
  HMODULE module;
};

DWORD WINAPI ThreadMain(LPVOID p) {
  ThreadStart s = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  {
    // A new thread starts with the system's floating-point state, not the library's.
    FloatGuard fp;
    s.fn(s.arg);
  }
  // The reference taken at start keeps this code mapped until the thread is gone.
  FreeLibraryAndExitThread(s.module, 0);
  return 0;
}

}  // namespace

bool StartDetachedThread(void (*fn)(void*), void* arg) {
  HMODULE m = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&ThreadMain), &m))
    return false;
  ThreadStart* s = new (std::nothrow) ThreadStart{fn, arg, m};
  if (!s) {
    FreeLibrary(m);
    return false;
  }
  HANDLE t = CreateThread(nullptr, 0, ThreadMain, s, 0, nullptr);
  if (!t) {
    delete s;
    FreeLibrary(m);
    return false;
  }
  CloseHandle(t);
  return true;
}

void SleepMs(unsigned ms) { Sleep(ms); }

std::uint64_t MonotonicMs() { return GetTickCount64(); }

// The lock word is the SRWLOCK itself: pointer-sized, and all zero bits is its unlocked state.
static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the wait lock and queue are one pointer each, zero when new");

Lock::Lock() {}
Lock::~Lock() {}

// The word was seen held: wait until it is taken here. Under the wait lock, the word is set to 2
// before going to sleep, so the holder's unlock sees that someone may wait; that unlock takes the
// wait lock before it wakes, so a waiter that set the word is asleep by then and hears the wake.
void Lock::LockWaiting() {
  const PSRWLOCK wait = reinterpret_cast<PSRWLOCK>(&waitLock_);
  AcquireSRWLockExclusive(wait);
  while (__atomic_exchange_n(&word_, 2, __ATOMIC_ACQUIRE) != 0)
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&waitQueue_), wait, INFINITE, 0);
  ReleaseSRWLockExclusive(wait);
}

void Lock::WakeWaiter() {
  const PSRWLOCK wait = reinterpret_cast<PSRWLOCK>(&waitLock_);
  AcquireSRWLockExclusive(wait);
  ReleaseSRWLockExclusive(wait);
  WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&waitQueue_));
}

Notice::Notice() {}
Notice::~Notice() {}

std::uint32_t Notice::Count() const { return __atomic_load_n(&count_, __ATOMIC_ACQUIRE); }

// The count is raised under the wait lock and looked at under it, so a waiter that saw it unmoved
// is asleep before the raise can wake it.
void Notice::WaitPast(std::uint32_t seen, unsigned ms) {
  const PSRWLOCK wait = reinterpret_cast<PSRWLOCK>(&waitLock_);
  AcquireSRWLockExclusive(wait);
  if (__atomic_load_n(&count_, __ATOMIC_ACQUIRE) == seen)
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&waitQueue_), wait, ms, 0);
  ReleaseSRWLockExclusive(wait);
}

void Notice::Raise() {
  const PSRWLOCK wait = reinterpret_cast<PSRWLOCK>(&waitLock_);
  AcquireSRWLockExclusive(wait);
  __atomic_add_fetch(&count_, 1, __ATOMIC_RELEASE);
  ReleaseSRWLockExclusive(wait);
  WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&waitQueue_));
}

// ---- locale -------------------------------------------------------------------------------------

char LocaleDecimalSeparator() {
  char buf[8] = {0};
  if (GetLocaleInfoA(GetThreadLocale(), LOCALE_SDECIMAL, buf, sizeof buf) > 1 && buf[0] != 0) return buf[0];
  return '.';
}

namespace {

// The code page's lead bytes and the system's upper-casing of each single-byte character below
// 0x80, asked of the system once: every scan of a store or a record list asks for them per byte.
// Filled on first use by whichever thread comes first (every thread fills in the same values).
struct LocaleTables {
  std::atomic<bool> ready{false};
  std::atomic<unsigned char> lead[256];
  std::atomic<unsigned char> upper[256];  // a byte that is a character of its own, upper-cased
  // Whether the bytes below 0x80 upper-case as in ASCII (only a to z change), as in the code pages
  // Windows has: text of such bytes is then upper-cased four bytes at a time.
  std::atomic<bool> asciiCase{false};
  // A lead byte's characters upper-cased, made when the byte is first met (pairsMade): for each
  // second byte, the character's two bytes upper-cased, or the pair as it is when the system does
  // not take it as one character of two bytes that stays two bytes.
  std::atomic<bool> pairsMade[256];
  std::atomic<std::uint16_t> pairs[256][256];
};
LocaleTables tables;

const LocaleTables& Tables() {
  if (!tables.ready.load(std::memory_order_acquire)) {
    for (int b = 0; b < 256; ++b)
      tables.lead[b].store(IsDBCSLeadByte(static_cast<BYTE>(b)) ? 1 : 0, std::memory_order_relaxed);
    for (int b = 0; b < 256; ++b) {
      char c = static_cast<char>(b);
      if (b != 0 && !IsDBCSLeadByte(static_cast<BYTE>(b))) CharUpperBuffA(&c, 1);
      tables.upper[b].store(static_cast<unsigned char>(c), std::memory_order_relaxed);
    }
    bool ascii = true;
    for (int b = 0; b < 0x80; ++b) {
      const int want = b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b;
      if (tables.lead[b].load(std::memory_order_relaxed) != 0 || tables.upper[b].load(std::memory_order_relaxed) != want)
        ascii = false;
    }
    tables.asciiCase.store(ascii, std::memory_order_relaxed);
    tables.ready.store(true, std::memory_order_release);
  }
  return tables;
}

// The two bytes lead, trail upper-cased as one character, or as they are.
std::uint16_t UpperPair(unsigned char lead, unsigned char trail) {
  const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  const std::uint16_t same = static_cast<std::uint16_t>(lead | (trail << 8));
  wchar_t w[2];
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, in, 2, w, 2) != 1) return same;
  CharUpperBuffW(w, 1);
  char out[4];
  BOOL lossy = FALSE;
  if (WideCharToMultiByte(CP_ACP, 0, w, 1, out, sizeof out, nullptr, &lossy) != 2 || lossy) return same;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
}

const std::atomic<std::uint16_t>* PairsOf(unsigned char lead) {
  if (!tables.pairsMade[lead].load(std::memory_order_acquire)) {
    // Threads that meet the byte at once each make the same values.
    for (int t = 0; t < 256; ++t)
      tables.pairs[lead][t].store(UpperPair(lead, static_cast<unsigned char>(t)), std::memory_order_relaxed);
    tables.pairsMade[lead].store(true, std::memory_order_release);
  }
  return tables.pairs[lead];
}

}  // namespace

// Upper-cased character by character, so that no byte moves: the system, given the whole text,
// writes one byte for a lead byte and a byte that cannot follow it, and every byte after moves up
// (an index of places in the text would then point past them). A byte below 0x80 or a single-byte
// character takes its table entry; a lead byte and the byte after it are one character, upper-cased
// when the system takes them as one and gives two bytes back, and left as they are otherwise, as is
// a lead byte at the end. Where the bytes below 0x80 upper-case as in ASCII, four such bytes in a row
// are upper-cased together: a byte from a to z has the 0x20 bit taken away.
void AnsiUpperInPlace(std::string& s) { AnsiUpperInPlace(s.empty() ? nullptr : &s[0], s.size()); }

void AnsiUpperInPlace(char* s, std::size_t n) {
  if (n == 0) return;
  const LocaleTables& t = Tables();
  const bool ascii = t.asciiCase.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i) {
    if (ascii) {
      while (i + 4 <= n) {
        std::uint32_t w;
        std::memcpy(&w, s + i, 4);
        if ((w & 0x80808080u) != 0) break;
        // Each byte is below 0x80, so no sum carries into the next byte: the top bit of a byte of
        // w + 0x1F is set from 'a' on, that of w + 0x05 from the byte after 'z' on.
        const std::uint32_t letters = (w + 0x1F1F1F1Fu) & ~(w + 0x05050505u) & 0x80808080u;
        w ^= letters >> 2;
        std::memcpy(s + i, &w, 4);
        i += 4;
      }
      if (i == n) break;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 || t.lead[c].load(std::memory_order_relaxed) == 0) {
      s[i] = static_cast<char>(t.upper[c].load(std::memory_order_relaxed));
      continue;
    }
    if (i + 1 == n) break;
    const std::uint16_t u = PairsOf(c)[static_cast<unsigned char>(s[i + 1])].load(std::memory_order_relaxed);
    s[i] = static_cast<char>(u & 0xFF);
    s[i + 1] = static_cast<char>(u >> 8);
    ++i;
  }
}

bool IsLeadByte(unsigned char b) { return Tables().lead[b].load(std::memory_order_relaxed) != 0; }

}  // namespace plat
