// The Linux stand-in of the platform seam, for unit tests.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "platform/fpenv.h"
#include "platform/native/native_control.h"

namespace plat {
namespace {

// Plays the Windows services declared in platform.h with Linux file, clock and thread calls, and
// with windows and named blocks held in memory. The controls in the native namespace and the plat
// functions meet in one State object behind one mutex: a control stores a value or a callback
// there, and the next plat call reads it. Callbacks are copied out under the mutex and called
// after it is released, so a callback may itself use the controls or the plat functions. File
// functions ask the fault hook first, then turn the Windows path into a real one below the root
// and call Linux. Reset first waits for the detached threads and then restores the defaults, apart
// from the root.
struct Block {
  std::unique_ptr<std::int32_t[]> words;  // int32 storage keeps ReaderCount's word aligned
  // The size asked for in PublishBlock, against which OpenMappedView checks a reader's request;
  // the storage behind it is larger.
  std::uint32_t size = 0;
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(words.get()); }
};

struct State {
  std::mutex mu;  // guards everything below; file operations themselves run unlocked
  std::string root = "/tmp/orv-native";
  std::string modulePath = "C:\\Host\\OrvDll.dll";
  std::string hostExePath = "C:\\Host\\Host.exe";
  std::function<bool(native::Op, const std::string&)> faultHook;
  std::function<std::size_t(const std::string&, std::size_t)> shortWrite;
  struct WindowEntry {
    Window handle;
    native::SimWindow w;
  };
  std::vector<WindowEntry> windows;
  Window nextHandle = 0x10010;
  std::vector<native::Sent> sent;
  std::function<void(Window)> walkHook;
  std::map<std::string, std::shared_ptr<Block>> blocks;
  std::map<std::string, int> openAttempts;
  int openViews = 0;
  std::function<bool(std::int64_t&)> counter;
  std::function<std::uint32_t()> ticks;
  std::function<LocalTime()> localClock;
  bool refuseThreads = false;
  int threadsStarted = 0;
  int threadsRunning = 0;
  std::condition_variable threadsDone;
  char decimal = '.';
};

// The first call creates the state, and C++ runs that initialization once even when several
// threads arrive together.
State& S() {
  static State* s = new State;  // never destroyed: detached threads may outlive static teardown
  return *s;
}

// Asks the hook whether this operation is to fail; without a hook nothing fails. The path handed
// over is the Windows path as the caller gave it, not the real one.
bool Faulted(native::Op op, const std::string& path) {
  std::function<bool(native::Op, const std::string&)> hook;
  {
    std::lock_guard<std::mutex> g(S().mu);
    hook = S().faultHook;
  }
  return hook && hook(op, path);
}

// The second byte of a double-byte character can be 0x5C, the code of the backslash, or a small
// letter's code. Scans of paths and texts therefore test each byte here and step over the pair as
// a whole.
bool Lead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

}  // namespace

// ---- native controls ----------------------------------------------------------------------------

namespace native {

void Reset() {
  WaitForThreads();
  std::lock_guard<std::mutex> g(S().mu);
  State& s = S();
  s.modulePath = "C:\\Host\\OrvDll.dll";
  s.hostExePath = "C:\\Host\\Host.exe";
  s.faultHook = nullptr;
  s.shortWrite = nullptr;
  s.windows.clear();
  s.nextHandle = 0x10010;
  s.sent.clear();
  s.walkHook = nullptr;
  s.blocks.clear();
  s.openAttempts.clear();
  s.openViews = 0;
  s.counter = nullptr;
  s.ticks = nullptr;
  s.localClock = nullptr;
  s.refuseThreads = false;
  s.threadsStarted = 0;
  s.decimal = '.';
}

void SetRoot(const std::string& root) {
  std::lock_guard<std::mutex> g(S().mu);
  S().root = root;
}

std::string Root() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().root;
}

// With root /r, "C:\a\b" first gives "/r/C" and continues at index 2, so the result is "/r/C/a/b";
// "a\b" gives "/r/a/b", and an empty path gives "/r/". The letter case of the drive and of the
// names is kept.
std::string RealPath(const std::string& p) {
  std::string root;
  {
    std::lock_guard<std::mutex> g(S().mu);
    root = S().root;
  }
  std::string out = root;
  std::size_t i = 0;
  if (p.size() >= 2 && p[1] == ':') {
    out += '/';
    out += p[0];
    i = 2;
  }
  // Adds the separator only where the rest of the path does not bring its own, so "\a" and "a"
  // both end up as root/a.
  if (i >= p.size() || (p[i] != '\\' && p[i] != '/')) out += '/';
  for (; i < p.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    // A lead byte at the very end has no partner and is copied alone by the other branch.
    if (Lead(c) && i + 1 < p.size()) {
      out += p[i];
      out += p[++i];
    } else {
      out += (c == '\\') ? '/' : p[i];
    }
  }
  return out;
}

void SetModulePath(const std::string& path) {
  std::lock_guard<std::mutex> g(S().mu);
  S().modulePath = path;
}

void SetHostExePath(const std::string& path) {
  std::lock_guard<std::mutex> g(S().mu);
  S().hostExePath = path;
}

void SetFaultHook(std::function<bool(Op, const std::string&)> hook) {
  std::lock_guard<std::mutex> g(S().mu);
  S().faultHook = std::move(hook);
}

void SetShortWrite(std::function<std::size_t(const std::string&, std::size_t)> cut) {
  std::lock_guard<std::mutex> g(S().mu);
  S().shortWrite = std::move(cut);
}

// Takes the place of any hook set before, since it goes through SetFaultHook. An empty part is
// found in every path, so the default applies to all of them.
void FailOp(Op op, int times, const std::string& part) {
  // Faulted copies the hook before each call; behind a shared pointer the count is the same one
  // for all copies, and atomic because file operations can run on several threads.
  auto left = std::make_shared<std::atomic<int>>(times);
  SetFaultHook([op, left, part](Op o, const std::string& path) {
    if (o != op || path.find(part) == std::string::npos) return false;
    if (left->load() < 0) return true;
    return left->fetch_sub(1) > 0;
  });
}

// A window is stored as a copy, so later changes to the caller's SimWindow have no effect. A
// caller that picks the handle itself keeps it unique, because lookups go by the handle alone.
Window AddWindow(const SimWindow& w, Window handle) {
  std::lock_guard<std::mutex> g(S().mu);
  if (handle == 0) handle = S().nextHandle++;
  S().windows.push_back({handle, w});
  return handle;
}

void RemoveWindow(Window w) {
  std::lock_guard<std::mutex> g(S().mu);
  auto& ws = S().windows;
  for (auto it = ws.begin(); it != ws.end(); ++it)
    if (it->handle == w) {
      ws.erase(it);
      return;
    }
}

const std::vector<Sent>& SentMessages() { return S().sent; }

void SetWalkHook(std::function<void(Window)> hook) {
  std::lock_guard<std::mutex> g(S().mu);
  S().walkHook = std::move(hook);
}

// Publishing a name again puts a new block in place of the old one. Views already open keep the
// old block alive and do not see the new bytes.
std::uint8_t* PublishBlock(const std::string& name, std::uint32_t size) {
  auto b = std::make_shared<Block>();
  // Rounds up to whole words and adds one: 10 bytes give 13 / 4 = 3, plus 1, so 4 words or 16
  // bytes. The extra word also gives size 0 a real address. The trailing parentheses zero the
  // storage.
  b->words.reset(new std::int32_t[(size + 3) / 4 + 1]());
  b->size = size;
  std::lock_guard<std::mutex> g(S().mu);
  S().blocks[name] = b;
  return b->bytes();
}

void RemoveBlock(const std::string& name) {
  std::lock_guard<std::mutex> g(S().mu);
  S().blocks.erase(name);
}

// Counts failed attempts too, so a test can see that a reader looked for a block that was not
// there.
int OpenAttempts(const std::string& name) {
  std::lock_guard<std::mutex> g(S().mu);
  auto it = S().openAttempts.find(name);
  return it == S().openAttempts.end() ? 0 : it->second;
}

int OpenViews() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().openViews;
}

void SetPerformanceCounter(std::function<bool(std::int64_t&)> counter) {
  std::lock_guard<std::mutex> g(S().mu);
  S().counter = std::move(counter);
}

void SetTickCount(std::function<std::uint32_t()> ticks) {
  std::lock_guard<std::mutex> g(S().mu);
  S().ticks = std::move(ticks);
}

void SetLocalClock(std::function<LocalTime()> clock) {
  std::lock_guard<std::mutex> g(S().mu);
  S().localClock = std::move(clock);
}

void RefuseThreads(bool refuse) {
  std::lock_guard<std::mutex> g(S().mu);
  S().refuseThreads = refuse;
}

int ThreadsStarted() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().threadsStarted;
}

// The wait gives up the mutex while it sleeps, which lets the ending threads take it to lower the
// count.
void WaitForThreads() {
  std::unique_lock<std::mutex> g(S().mu);
  S().threadsDone.wait(g, [] { return S().threadsRunning == 0; });
}

void SetDecimalSeparator(char c) {
  std::lock_guard<std::mutex> g(S().mu);
  S().decimal = c;
}

}  // namespace native

// ---- files --------------------------------------------------------------------------------------

using native::Op;
using native::RealPath;

namespace {

// ENOTDIR is Windows' "path not found": a part of the path on the way is no folder.
bool NotFound(int e) { return e == ENOENT || e == ENOTDIR; }

}  // namespace

// An Exists fault plays any error other than "not found" (a denied access, a dropped share).
PathKind ProbePath(const std::string& path) {
  // The hook is asked before the disk, so a fault gives Failed even for a path where nothing
  // stands.
  if (Faulted(Op::Exists, path)) return PathKind::Failed;
  struct stat st;
  if (stat(RealPath(path).c_str(), &st) != 0) return NotFound(errno) ? PathKind::Absent : PathKind::Failed;
  return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
}

bool FileExists(const std::string& path) { return ProbePath(path) == PathKind::File; }

bool DirExists(const std::string& path) { return ProbePath(path) == PathKind::Folder; }

// False as well when the folder already exists or its parent is missing, because mkdir reports
// both as errors.
bool CreateDir(const std::string& path) {
  if (Faulted(Op::CreateDir, path)) return false;
  return mkdir(RealPath(path).c_str(), 0777) == 0;
}

// A Read fault plays a file that is there but cannot be read.
ReadResult ReadFileWhole(const std::string& path, std::string& out) {
  out.clear();
  if (Faulted(Op::Read, path)) return ReadResult::Failed;
  std::string real = RealPath(path);
  struct stat st;
  if (stat(real.c_str(), &st) != 0) return NotFound(errno) ? ReadResult::Absent : ReadResult::Failed;
  if (!S_ISREG(st.st_mode)) return ReadResult::Failed;  // a folder cannot be opened as a file
  FILE* f = std::fopen(real.c_str(), "rb");
  if (!f) return NotFound(errno) ? ReadResult::Absent : ReadResult::Failed;
  char buf[65536];
  std::size_t n;
  try {
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  } catch (...) {
    // Memory ran out: the file is closed all the same.
    std::fclose(f);
    out.clear();
    throw;
  }
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) out.clear();
  return ok ? ReadResult::Read : ReadResult::Failed;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  return ReadFileWhole(path, out) == ReadResult::Read;
}

namespace {

// How many bytes of a write of size bytes asked for path reach the file before it fails.
std::size_t WriteLimit(const std::string& path, std::size_t size) {
  std::function<std::size_t(const std::string&, std::size_t)> cut;
  {
    std::lock_guard<std::mutex> g(S().mu);
    cut = S().shortWrite;
  }
  // Without a control the limit is the full size, and nothing is cut.
  return cut ? cut(path, size) : size;
}

// Writes data from the start of the open file; path is the Windows path the write was asked for,
// which the short-write control sees.
bool WriteAll(int fd, const std::string& path, const std::string& data) {
  // The smaller value guards against a control that answers more than the size, which would read
  // past the data. With 10 bytes and an answer of 4, the loop writes 4 bytes and the final
  // comparison of 4 with 10 gives false. Empty data writes nothing and succeeds.
  const std::size_t limit = std::min(WriteLimit(path, data.size()), data.size());
  std::size_t done = 0;
  while (done < limit) {
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd, data.data() + done, limit - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return done == data.size();
}

// Creates or empties the file at real, while path serves only the short-write control. On failure
// the partial file stays, and the caller removes it.
bool WriteNew(const std::string& path, const std::string& real, const std::string& data) {
  int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  // The data is flushed before the caller renames the file; otherwise a crash could leave the new
  // name on content that never reached the disk.
  bool ok = WriteAll(fd, path, data) && ::fsync(fd) == 0;
  // close stands first in the condition so that it runs even when the write failed; an error it
  // reports also counts as a failed write.
  return ::close(fd) == 0 && ok;
}

// Grows for the life of the process and is not set back by Reset, so a temporary name does not
// come up twice in one process.
std::atomic<unsigned> tempSerial{0};

// The folder part of a Windows path, without its last backslash; empty when there is none.
std::string FolderPart(const std::string& p) {
  // Example: "C:\a\b.txt" gives "C:\a", "C:\b.txt" gives "C:", and "b.txt" gives an empty text.
  std::size_t cut = std::string::npos;
  for (std::size_t i = 0; i < p.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (Lead(c) && i + 1 < p.size()) {
      ++i;
      continue;
    }
    if (c == '\\' || c == '/') cut = i;
  }
  return cut == std::string::npos ? std::string() : p.substr(0, cut);
}

// The drive letter of a path, upper-cased; 0 without one. Drives play volumes.
char Drive(const std::string& p) {
  if (p.size() < 2 || p[1] != ':') return 0;
  // Upper-cased so that "c:" and "C:" count as one volume in the comparison of WriteAndRename.
  return (p[0] >= 'a' && p[0] <= 'z') ? static_cast<char>(p[0] - 'a' + 'A') : p[0];
}

// Refused comes only from a Rename fault; a real rename error becomes Failed or Elsewhere.
// Elsewhere comes only from an attempt in a chosen folder, so the attempt beside the target always
// ends in one of the other three.
enum class Attempt { Written, Refused, Failed, Elsewhere };

// One temporary file in folder, renamed over path. Elsewhere: try beside the target instead (the
// temporary file could not be made in a folder of our choosing, or it lies on another volume).
// A Write fault fails the temporary file; a Rename fault plays the host holding the file open.
Attempt WriteAndRename(const std::string& path, const std::string& folder, const std::string& data, bool chosen) {
  const Attempt cannot = chosen ? Attempt::Elsewhere : Attempt::Failed;
  // The hook sees the target's path, not the temporary one, and is asked anew for each attempt. A
  // hook that fails just one Write thus spoils the attempt in the chosen folder, and the one
  // beside the target goes through.
  if (Faulted(Op::Write, path)) return cannot;
  // One temporary name per write, so two writers of one file never share a temporary file.
  const std::string temp = (folder.empty() ? std::string() : folder + "\\") + "~orv." +
                           std::to_string(::getpid()) + "-" + std::to_string(tempSerial.fetch_add(1)) + ".tmp";
  const std::string realTemp = RealPath(temp);
  if (!WriteNew(path, realTemp, data)) {
    ::unlink(realTemp.c_str());
    return cannot;
  }
  // Drives are mere folders below one root, so a real rename between them would usually work;
  // comparing the letters plays the border between volumes. A path without a drive counts as
  // another volume than one with a drive. The check precedes the Rename fault, so that hook is not
  // asked for an attempt that moves elsewhere.
  if (chosen && Drive(temp) != Drive(path)) {
    ::unlink(realTemp.c_str());
    return Attempt::Elsewhere;
  }
  if (Faulted(Op::Rename, path)) {
    ::unlink(realTemp.c_str());
    return Attempt::Refused;
  }
  if (std::rename(realTemp.c_str(), RealPath(path).c_str()) != 0) {
    // Saved at once, because the unlink that follows may overwrite errno.
    const int e = errno;
    ::unlink(realTemp.c_str());
    return (chosen && e == EXDEV) ? Attempt::Elsewhere : Attempt::Failed;
  }
  return Attempt::Written;
}

}  // namespace

// A Write fault plays a file that cannot be opened for writing; a cut write leaves the bytes it
// reached over the old ones.
DirectWrite WriteFileDirect(const std::string& path, const std::string& data) {
  if (Faulted(Op::Write, path)) return DirectWrite::Untouched;
  // Opened without O_TRUNC, so old bytes stay until they are overwritten. With 10 old bytes, 6 new
  // ones and a cut after 4, the file holds 4 new and 6 old bytes and the answer is Cut.
  int fd = ::open(RealPath(path).c_str(), O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return DirectWrite::Untouched;
  // The end is set only after all bytes are in place, which removes what a longer old content
  // leaves behind; the flush comes last so that it covers the new length too.
  bool ok = WriteAll(fd, path, data) && ::ftruncate(fd, static_cast<off_t>(data.size())) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  return ok ? DirectWrite::Written : DirectWrite::Cut;
}

AtomicWrite TryWriteFileAtomic(const std::string& path, const std::string& data, const std::string& tempFolder) {
  // Starting as Elsewhere sends a call without a temporary folder straight to the attempt beside
  // the target.
  Attempt a = Attempt::Elsewhere;
  if (!tempFolder.empty()) a = WriteAndRename(path, tempFolder, data, true);
  // Refused and Failed are final: a second temporary file beside the target would meet the same
  // refusal at the rename.
  if (a == Attempt::Elsewhere) a = WriteAndRename(path, FolderPart(path), data, false);
  switch (a) {
    case Attempt::Written: return AtomicWrite::Written;
    case Attempt::Refused: return AtomicWrite::RenameRefused;
    default: return AtomicWrite::Failed;
  }
}

bool DeleteFilePath(const std::string& path) {
  if (Faulted(Op::Delete, path)) return false;
  std::string real = RealPath(path);
  struct stat st;
  // Only a regular file is deleted; a folder or a missing file gives false.
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::unlink(real.c_str()) == 0;
}

bool RemoveDirPath(const std::string& path) {
  if (Faulted(Op::RemoveDir, path)) return false;
  return ::rmdir(RealPath(path).c_str()) == 0;
}

bool ListEntries(const std::string& pattern, std::vector<DirEntry>& entries) {
  entries.clear();
  if (Faulted(Op::List, pattern)) return false;
  std::string dir = FolderPart(pattern);
  // The added 1 skips the separator: for "C:\dir\*.orv" the folder is "C:\dir" with 6 bytes, and
  // the mask starts at index 7 as "*.orv".
  std::string mask = pattern.substr(dir.empty() ? 0 : dir.size() + 1);
  const std::string realDir = RealPath(dir);
  DIR* d = ::opendir(realDir.c_str());
  if (!d) return NotFound(errno);  // a folder that is missing matches nothing, as FindFirstFile reports
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // With flags 0 the match respects letter case, and * also matches names that begin with a dot.
    if (n == "." || n == ".." || ::fnmatch(mask.c_str(), n.c_str(), 0) != 0) continue;
    DirEntry entry;
    entry.name = n;
    struct stat st;
    // An entry that is gone by now, or a link that leads nowhere, still gets listed, with the
    // defaults of no folder and time 0.
    if (::stat((realDir + "/" + n).c_str(), &st) == 0) {
      entry.folder = S_ISDIR(st.st_mode);
      // Seconds and nanoseconds are joined into whole milliseconds, cutting the rest: 2 s and
      // 345678901 ns give 2345. The widening comes before the multiplication.
      entry.lastWriteMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    }
    entries.push_back(entry);
  }
  ::closedir(d);
  return true;
}

std::int64_t SystemTimeMs() {
  using namespace std::chrono;
  // Reads the real clock; the settable counter and ticks do not act on it.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An Exists fault plays a file whose attributes cannot be read.
PathKind ProbeFileStamp(const std::string& path, FileStamp& out) {
  out = FileStamp();
  if (Faulted(Op::Exists, path)) return PathKind::Failed;
  struct stat st;
  if (stat(RealPath(path).c_str(), &st) != 0) return NotFound(errno) ? PathKind::Absent : PathKind::Failed;
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  out.lastWriteMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  out.size = static_cast<std::uint64_t>(st.st_size);
  return PathKind::File;
}

// A Write fault plays a file that cannot be opened (held without sharing, a read-only folder);
// the short-write control a full disk.
DirectWrite AppendToFile(const std::string& path, const std::string& data) {
  if (Faulted(Op::Write, path)) return DirectWrite::Untouched;
  int fd = ::open(RealPath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd < 0) return DirectWrite::Untouched;
  const std::size_t limit = std::min(WriteLimit(path, data.size()), data.size());
  std::size_t done = 0;
  while (done < limit) {
    ssize_t n = ::write(fd, data.data() + done, limit - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done == data.size()) return DirectWrite::Written;
  return done == 0 ? DirectWrite::Untouched : DirectWrite::Cut;
}

LocalTime LocalNow() {
  std::function<LocalTime()> clock;
  {
    std::lock_guard<std::mutex> g(S().mu);
    clock = S().localClock;
  }
  if (clock) return clock();
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tmv;
  localtime_r(&ts.tv_sec, &tmv);
  LocalTime t;
  t.year = tmv.tm_year + 1900;
  t.month = tmv.tm_mon + 1;
  t.day = tmv.tm_mday;
  t.hour = tmv.tm_hour;
  t.minute = tmv.tm_min;
  t.second = tmv.tm_sec;
  t.ms = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

// ---- module -------------------------------------------------------------------------------------

bool OwnModulePath(std::string& path) {
  std::lock_guard<std::mutex> g(S().mu);
  path = S().modulePath;
  // An empty path is the failure case, and path is then left empty.
  return !path.empty();
}

// As under Wine: a path longer than 259 bytes whose character at bytes 259 and 260 is a double-byte
// one arrives cut before that character; any other path arrives whole (a longer buffer is tried).
bool OwnModulePathAsBefore(std::string& path) {
  if (!OwnModulePath(path)) return false;
  if (path.size() < 260) return true;
  std::size_t i = 0;
  while (i < 260) {
    const std::size_t len = (Lead(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) ? 2 : 1;
    if (i + len > 260) break;
    i += len;
  }
  if (i == 259) path.resize(259);
  return true;
}

bool HostExePath(std::string& path) {
  std::lock_guard<std::mutex> g(S().mu);
  path = S().hostExePath;
  return !path.empty();
}

// ---- windows ------------------------------------------------------------------------------------

namespace {

void RunWalkHook(Window w) {
  std::function<void(Window)> hook;
  {
    std::lock_guard<std::mutex> g(S().mu);
    hook = S().walkHook;
  }
  if (hook) hook(w);
}

// Copies at most max - 1 bytes and ends them with a zero: "Hello" with max 4 gives "Hel" and
// returns 3. With max 0 or below the buffer is not touched. The cut goes by bytes and may split a
// double-byte character.
int CopyOut(const std::string& text, char* buf, int max) {
  if (max <= 0) return 0;
  int n = static_cast<int>(text.size());
  if (n > max - 1) n = max - 1;
  std::memcpy(buf, text.data(), static_cast<std::size_t>(n));
  buf[n] = 0;
  return n;
}

}  // namespace

Window FirstTopWindow() {
  // Called with 0 before the list is read, so a window the hook adds or removes already counts for
  // the first answer.
  RunWalkHook(0);
  std::lock_guard<std::mutex> g(S().mu);
  return S().windows.empty() ? 0 : S().windows.front().handle;
}

Window NextWindow(Window w) {
  // The hook runs before w is looked up. With windows A, B and C, a hook that removes B at A makes
  // the answer C; one that removes A itself ends the walk with 0.
  RunWalkHook(w);
  std::lock_guard<std::mutex> g(S().mu);
  auto& ws = S().windows;
  for (std::size_t i = 0; i < ws.size(); ++i)
    if (ws[i].handle == w) return i + 1 < ws.size() ? ws[i + 1].handle : 0;
  return 0;
}

int WindowText(Window w, char* buf, int max) {
  std::lock_guard<std::mutex> g(S().mu);
  for (auto& e : S().windows)
    if (e.handle == w) return CopyOut(e.w.title, buf, max);
  // An unknown window gives 0 and leaves the buffer as it was.
  return 0;
}

int WindowClass(Window w, char* buf, int max) {
  std::lock_guard<std::mutex> g(S().mu);
  for (auto& e : S().windows)
    if (e.handle == w) return CopyOut(e.w.className, buf, max);
  return 0;
}

SendResult SendCopyData(Window w, const void* data, std::uint32_t size, unsigned timeoutMs) {
  std::function<void(const std::string&)> handler;
  bool hung = false, found = false;
  // Taken before anything else, so the record and the receiver both work on a copy and not on the
  // caller's buffer.
  std::string bytes(static_cast<const char*>(data), size);
  {
    std::lock_guard<std::mutex> g(S().mu);
    for (auto& e : S().windows)
      if (e.handle == w) {
        found = true;
        hung = e.w.hung;
        handler = e.w.onCopyData;
      }
    // A send to a window that does not exist is not recorded in SentMessages.
    if (!found) return SendResult::Failed;
    // Recorded before the outcome is known, so sends to hung windows are listed too, and a send
    // made from inside the receiver comes after the one that caused it.
    S().sent.push_back({w, bytes, timeoutMs});
  }
  // No time passes: the timeout is only recorded, and a hung window answers TimedOut at once,
  // without its receiver being called.
  if (hung) return SendResult::TimedOut;
  // Runs on the sender's thread, so the send returns only after the receiver is done.
  if (handler) handler(bytes);
  return SendResult::Delivered;
}

bool WindowInThisProcess(Window w) {
  std::lock_guard<std::mutex> g(S().mu);
  for (auto& e : S().windows)
    if (e.handle == w) return e.w.inProcess;
  return false;
}

// ---- shared memory ------------------------------------------------------------------------------

bool OpenMappedView(const std::string& name, std::uint32_t size, MappedView& out) {
  out = MappedView();
  std::lock_guard<std::mutex> g(S().mu);
  // Counted before the lookup, so failed attempts are included.
  ++S().openAttempts[name];
  auto it = S().blocks.find(name);
  // A reader may ask for less than the block holds, but not for more.
  if (it == S().blocks.end() || it->second->size < size) return false;
  // The view holds a reference, so a block removed while mapped stays readable, as on Windows.
  out.handle = new std::shared_ptr<Block>(it->second);
  out.view = it->second->bytes();
  ++S().openViews;
  return true;
}

void CloseMappedView(MappedView& v) {
  // The handle is emptied on the first close, so a second close of the same view does nothing and
  // openViews is lowered once per view.
  if (!v.handle) return;
  delete static_cast<std::shared_ptr<Block>*>(v.handle);
  v = MappedView();
  std::lock_guard<std::mutex> g(S().mu);
  --S().openViews;
}

std::int32_t AtomicIncrement(volatile std::int32_t* p) {
  // Gives the value after the step, so the first increment from 0 returns 1; sequentially
  // consistent order makes it a full barrier between threads.
  return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}

std::int32_t AtomicDecrement(volatile std::int32_t* p) {
  return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}

// ---- clock --------------------------------------------------------------------------------------

bool PerformanceCounter(std::int64_t& value) {
  std::function<bool(std::int64_t&)> counter;
  {
    std::lock_guard<std::mutex> g(S().mu);
    counter = S().counter;
  }
  // A set counter also decides the return value, so a test can play a system without one by
  // answering false. Otherwise the steady clock's nanoseconds are divided by 100, and one second
  // is 10,000,000 steps.
  if (counter) return counter(value);
  using namespace std::chrono;
  // 10 MHz, as the performance counter of current Windows.
  value = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
  return true;
}

std::uint32_t TickCount() {
  std::function<std::uint32_t()> ticks;
  {
    std::lock_guard<std::mutex> g(S().mu);
    ticks = S().ticks;
  }
  if (ticks) return ticks();
  using namespace std::chrono;
  // The cast keeps the low 32 bits, so the count wraps after 4294967296 ms, about 49.7 days;
  // unsigned differences stay right across one wrap.
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---- threads ------------------------------------------------------------------------------------

bool StartDetachedThread(void (*fn)(void*), void* arg) {
  {
    std::lock_guard<std::mutex> g(S().mu);
    if (S().refuseThreads) return false;
    ++S().threadsStarted;
    // Raised here and not in the new thread: a WaitForThreads right after this call would
    // otherwise find 0 before the thread has begun.
    ++S().threadsRunning;
  }
  std::thread([fn, arg] {
    {
      // The inner block ends the guard before the count is lowered, so its cleanup is done by the
      // time a waiter goes on.
      FloatGuard fp;
      fn(arg);
    }
    std::lock_guard<std::mutex> g(S().mu);
    // Only the last running thread wakes the waiters, since they wait for 0 and nothing else.
    if (--S().threadsRunning == 0) S().threadsDone.notify_all();
  }).detach();
  return true;
}

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The coarse clock, as cheap to read as Windows' tick count; its steps of a few milliseconds are
// fine for the saver's delays.
std::uint64_t MonotonicMs() {
  timespec t;
  // Falls back to the steady clock where the coarse clock cannot be read.
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &t) != 0) {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  // Both parts are widened to 64 bits before the arithmetic: 5 s and 250900000 ns give 5250.
  // SetTickCount does not act on this clock.
  return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

// The stand-in's lock is a std::mutex, which ThreadSanitizer follows.
Lock::Lock() : impl_(new std::mutex) {}
// No thread may still hold the lock here, because destroying a held std::mutex is undefined.
Lock::~Lock() { delete static_cast<std::mutex*>(impl_); }
void Lock::lock() { static_cast<std::mutex*>(impl_)->lock(); }
bool Lock::try_lock() { return static_cast<std::mutex*>(impl_)->try_lock(); }
void Lock::unlock() { static_cast<std::mutex*>(impl_)->unlock(); }

namespace {
struct NoticeState {
  std::mutex mu;
  std::condition_variable changed;
  std::atomic<std::uint32_t> count{0};
};
NoticeState& NoticeOf(void* impl) { return *static_cast<NoticeState*>(impl); }
}  // namespace

Notice::Notice() : impl_(new NoticeState) {}
Notice::~Notice() { delete &NoticeOf(impl_); }
std::uint32_t Notice::Count() const { return NoticeOf(impl_).count.load(std::memory_order_acquire); }
void Notice::WaitPast(std::uint32_t seen, unsigned ms) {
  NoticeState& n = NoticeOf(impl_);
  std::unique_lock<std::mutex> g(n.mu);
  n.changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return n.count.load() != seen; });
}
void Notice::Raise() {
  NoticeState& n = NoticeOf(impl_);
  {
    std::lock_guard<std::mutex> g(n.mu);
    n.count.fetch_add(1, std::memory_order_release);
  }
  n.changed.notify_all();
}

// ---- locale -------------------------------------------------------------------------------------

char LocaleDecimalSeparator() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().decimal;
}

// An empty text goes on as a null pointer with length 0, for which the loop below reads nothing.
void AnsiUpperInPlace(std::string& s) { AnsiUpperInPlace(s.empty() ? nullptr : &s[0], s.size()); }

void AnsiUpperInPlace(char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (Lead(c)) {
      // Skips the second byte, which may have the code of a small letter: the bytes 61 81 61 62
      // (hex) become 41 81 61 42. A lead byte at the very end moves the index past n and just ends
      // the loop.
      ++i;  // a double-byte character stays as it is
    } else if (c >= 'a' && c <= 'z') {
      s[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
}

bool IsLeadByte(unsigned char b) { return Lead(b); }

}  // namespace plat
