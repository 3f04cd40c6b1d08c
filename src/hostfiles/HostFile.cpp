#include "hostfiles/HostFile.h"

#include <cstdint>
#include <cstring>

#include "frame/HostFunc.h"
#include "frame/TempFiles.h"
#include "frame/attach.h"
#include "frame/error.h"

namespace orv {

namespace {

// A second byte of a double-byte character of code page 936.
bool IsTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

constexpr std::size_t kFileLocks = 64;
// In the module's static data, given back with it: a lock taken from the heap at load would be
// lost with every unload. Host-file calls run on the host's threads, never after the unload.
plat::Lock gFileLocks[kFileLocks];

plat::Lock& LockFor(const std::string& path) {
  std::string key = path;
  plat::AnsiUpperInPlace(key);
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : key) h = (h ^ c) * 16777619u;
  return gFileLocks[h % kFileLocks];
}

// After a direct write that stopped part-way: what the file held goes back.
void PutBack(const std::string& path, const FileContent& before) {
  if (before) {
    plat::WriteFileDirect(path, *before);
  } else {
    plat::DeleteFilePath(path);
  }
}

void Replace(const std::string& path, const std::string& data, const FileContent* before) {
  switch (plat::TryWriteFileAtomic(path, data, DataDir)) {
    case plat::AtomicWrite::Written: return;
    case plat::AtomicWrite::Failed: throw Failure("cannot write " + path);
    case plat::AtomicWrite::RenameRefused: break;
  }
  // The host holds the file open: the content goes straight into it, and what it held is kept to
  // be put back.
  const FileContent old = before ? *before : ReadHostFile(path);
  switch (plat::WriteFileDirect(path, data)) {
    case plat::DirectWrite::Written: return;
    case plat::DirectWrite::Untouched: break;
    case plat::DirectWrite::Cut: PutBack(path, old); break;
  }
  throw Failure("cannot write " + path);
}

}  // namespace

bool IsSafeCode(const std::string& code) {
  if (code.find("..") != std::string::npos) return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(code[i]);
    if (plat::IsLeadByte(c)) {
      // A lead byte without its second byte would take the next byte of the path with it.
      if (i + 1 >= code.size() || !IsTrailByte(static_cast<unsigned char>(code[i + 1]))) return false;
      ++i;
      continue;
    }
    if (c < 32 || c == 0x7F || std::strchr("\\/:<>\"|?*", c) != nullptr) return false;
  }
  return true;
}

bool IsDeviceName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& ch : base)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '0' && base[3] <= '9';
}

HostFileLock::HostFileLock(const std::string& path) : lock_(LockFor(path)) { lock_.lock(); }

HostFileLock::~HostFileLock() { lock_.unlock(); }

FileContent ReadHostFile(const std::string& path) {
  std::string bytes;
  switch (plat::ReadFileWhole(path, bytes)) {
    case plat::ReadResult::Read: return bytes;
    case plat::ReadResult::Absent: return std::nullopt;
    case plat::ReadResult::Failed: break;
  }
  throw Failure("cannot read " + path);
}

void WriteHostFile(const std::string& path, const std::string& data, const FileContent& before) {
  Replace(path, data, &before);
}

void WriteHostFile(const std::string& path, const std::string& data) { Replace(path, data, nullptr); }

void AfterHostFileSave(const std::string& path) {
  std::string folder = FolderOf(path);
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  RemoveStaleTemporaries(folder);
  RemoveStaleTemporaries(DataDir);
}

}  // namespace orv
