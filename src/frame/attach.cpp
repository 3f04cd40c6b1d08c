#include "frame/attach.h"

#include "frame/HostFunc.h"
#include "frame/convert.h"
#include "frame/textparse.h"
#include "memory/MemoryStores.h"
#include "ops/Settings.h"
#include "platform/platform.h"
#include "util/Random.h"

namespace orv {

std::string HostDir;
std::string DataDir;
std::string MemFileExt;
std::string CutPathMemFileExt;
std::string ReadCutMemFileExt;
char DecimalSeparator = '.';

namespace {

// Index of the last byte of `chars` in s, walking by characters so that the second byte of a
// double-byte character is never taken for one of them; npos when absent.
std::size_t LastOf(const std::string& s, const char* chars) {
  std::size_t found = std::string::npos;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (plat::IsLeadByte(c) && i + 1 < s.size()) {
      ++i;
      continue;
    }
    for (const char* p = chars; *p; ++p)
      if (s[i] == *p) found = i;
  }
  return found;
}

}  // namespace

std::string CutPath(const std::string& path) {
  // The system cuts a text of the code page by whole characters: a double-byte character that
  // does not fit is left out whole.
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t len = (plat::IsLeadByte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) ? 2 : 1;
    if (i + len > kCutPathLength) break;
    i += len;
  }
  return path.substr(0, i);
}

std::string FolderOf(const std::string& path) {
  std::size_t cut = LastOf(path, "\\:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string MemFileExtFor(const std::string& modulePath) {
  std::string name = modulePath.substr(FolderOf(modulePath).size());
  std::size_t dot = LastOf(name, ".");
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  return "." + Trim(ReplaceFirst(name, ext, ""));
}

void AttachStep() {
  SeedRandom();
  CutPathMemFileExt.clear();
  ReadCutMemFileExt.clear();
  try {
    std::string own;
    MemFileExt = plat::OwnModulePath(own) ? MemFileExtFor(own) : ".txt";
    // Older builds read the path into 129 bytes, so a longer one arrived cut at 128.
    if (own.size() > kCutPathLength) CutPathMemFileExt = MemFileExtFor(CutPath(own));
    // Earlier releases read it through the code-page call, which may have cut it at 259 bytes.
    std::string before;
    if (!own.empty() && plat::OwnModulePathAsBefore(before) && before != own) ReadCutMemFileExt = MemFileExtFor(before);
  } catch (...) {
    MemFileExt = ".txt";
  }
  try {
    DecimalSeparator = plat::LocaleDecimalSeparator();
    std::string exe;
    if (!plat::HostExePath(exe)) return;
    HostDir = FolderOf(exe);
    DataDir = HostDir + "USERDATA\\OrvData";
    // Only the last level: without a USERDATA folder the data folder stays missing.
    if (plat::ProbePath(DataDir) == plat::PathKind::Absent) plat::CreateDir(DataDir);
    StartOperations();
    // The stores are read on a thread of their own, off the loader's lock: this returns at once.
    StartMemoryStoreLoad();
  } catch (...) {
    // The attach step ends silently here; the stores say what then holds for them.
  }
}

void DetachStep(bool processEnding) {
  try {
    ReleaseMemoryStores(processEnding);
  } catch (...) {
  }
  StopOperations(processEnding);
}

}  // namespace orv
