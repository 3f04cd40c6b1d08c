// The platform seam on Windows: the "A" functions of kernel32 and user32, so that paths and texts
// stay in the ANSI code page.
#include <windows.h>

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

// GetModuleFileNameA cuts a path that does not fit; the buffer grows until the whole path fits.
bool ModulePath(HMODULE m, std::string& path) {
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

bool WriteHandle(const std::string& path, const std::string& data, bool flush, DWORD share = 0) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < data.size()) {
    DWORD chunk = static_cast<DWORD>(data.size() - done > (1u << 24) ? (1u << 24) : data.size() - done);
    DWORD written = 0;
    ok = WriteFile(f, data.data() + done, chunk, &written, nullptr) && written == chunk;
    done += written;
  }
  if (ok && flush) ok = FlushFileBuffers(f) != 0;
  if (!CloseHandle(f)) ok = false;
  return ok;
}

}  // namespace

// ---- files --------------------------------------------------------------------------------------

namespace {

// The two answers by which the system says that nothing stands at a path.
bool NotFound(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

}  // namespace

PathKind ProbePath(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return NotFound(GetLastError()) ? PathKind::Absent : PathKind::Failed;
  return (a & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

bool FileExists(const std::string& path) { return ProbePath(path) == PathKind::File; }

bool DirExists(const std::string& path) { return ProbePath(path) == PathKind::Folder; }

bool CreateDir(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

ReadResult ReadFileWhole(const std::string& path, std::string& out) {
  out.clear();
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return NotFound(GetLastError()) ? ReadResult::Absent : ReadResult::Failed;
  bool ok = true;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f, buf, sizeof buf, &n, nullptr)) {
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(f);
  if (!ok) out.clear();
  return ok ? ReadResult::Read : ReadResult::Failed;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  return ReadFileWhole(path, out) == ReadResult::Read;
}

// Shares reading and writing: the reader that holds the file open keeps its handle.
bool WriteFileDirect(const std::string& path, const std::string& data) {
  return WriteHandle(path, data, false, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

AtomicWrite TryWriteFileAtomic(const std::string& path, const std::string& data) {
  // One temporary name per writing thread, so two writers of one file never share it.
  std::string temp = path + "." + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(GetCurrentThreadId()) + ".tmp";
  if (!WriteHandle(temp, data, true)) {
    DeleteFileA(temp.c_str());
    return AtomicWrite::Failed;
  }
  if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD e = GetLastError();
    DeleteFileA(temp.c_str());
    // A target held open without delete sharing refuses the rename with one of these.
    bool refused = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
    return refused ? AtomicWrite::RenameRefused : AtomicWrite::Failed;
  }
  return AtomicWrite::Written;
}

bool DeleteFilePath(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool RemoveDirPath(const std::string& path) { return RemoveDirectoryA(path.c_str()) != 0; }

bool ListEntries(const std::string& pattern, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_NO_MORE_FILES;
  }
  do {
    std::string n = fd.cFileName;
    if (n != "." && n != "..") names.push_back(n);
  } while (FindNextFileA(h, &fd));
  bool ok = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(h);
  return ok;
}

// ---- module -------------------------------------------------------------------------------------

bool OwnModulePath(std::string& path) {
  HMODULE m = OwnModule();
  return m && ModulePath(m, path);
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

Lock::Lock() : impl_(nullptr) {}
Lock::~Lock() {}
void Lock::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&impl_)); }
bool Lock::try_lock() { return TryAcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&impl_)) != 0; }
void Lock::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&impl_)); }

// ---- locale -------------------------------------------------------------------------------------

char LocaleDecimalSeparator() {
  char buf[8] = {0};
  if (GetLocaleInfoA(GetThreadLocale(), LOCALE_SDECIMAL, buf, sizeof buf) > 1 && buf[0] != 0) return buf[0];
  return '.';
}

void AnsiUpperInPlace(std::string& s) {
  if (!s.empty()) CharUpperBuffA(&s[0], static_cast<DWORD>(s.size()));
}

bool IsLeadByte(unsigned char b) { return IsDBCSLeadByte(b) != 0; }

}  // namespace plat
