#include "hostfiles/MarkerDir.h"

#include <cstring>
#include <vector>

#include "frame/QualifyCode.h"
#include "frame/convert.h"
#include "frame/error.h"
#include "hostfiles/HostFile.h"
#include "platform/platform.h"

namespace orv {

namespace {

// Makes the folder when the system says that it is not there. False when it is no folder and
// cannot be made one; a probe that cannot tell is a failure of the call.
bool EnsureDir(const std::string& path) {
  switch (plat::ProbePath(path)) {
    case plat::PathKind::Folder: return true;
    case plat::PathKind::File: return false;
    case plat::PathKind::Failed: throw Failure("cannot tell whether " + path + " exists");
    case plat::PathKind::Absent: break;
  }
  if (plat::CreateDir(path)) return true;
  // Made meanwhile by another caller, or it cannot be made.
  switch (plat::ProbePath(path)) {
    case plat::PathKind::Folder: return true;
    case plat::PathKind::Failed: throw Failure("cannot tell whether " + path + " exists");
    default: return false;
  }
}

// Entries of every attribute, folders named "*.orv" included.
std::vector<plat::DirEntry> Markers(const std::string& folder) {
  std::vector<plat::DirEntry> entries;
  if (!plat::ListEntries(folder + "\\*.orv", entries)) throw Failure("cannot list " + folder);
  return entries;
}

// The marker file's kind; a probe that cannot tell is a failure of the call.
plat::PathKind Probe(const std::string& file) {
  const plat::PathKind k = plat::ProbePath(file);
  if (k == plat::PathKind::Failed) throw Failure("cannot tell whether " + file + " exists");
  return k;
}

}  // namespace

std::string MarkerBytes(float price) {
  std::uint32_t bits;
  std::memcpy(&bits, &price, 4);
  std::string out(20, '\0');
  for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(k)] = static_cast<char>((bits >> (8 * k)) & 0xFF);
  return out;
}

float RunMarker(const std::string& dataDir, std::int32_t set, std::int32_t op, const std::string& code,
                float price) {
  if (!IsSafeCode(code)) throw Failure("stock code unfit for a file name");
  if (!EnsureDir(dataDir)) return 0.0f;
  const std::string folder = dataDir + "\\" + WholeText(set);
  if (!EnsureDir(folder)) return 0.0f;
  const std::string file = folder + "\\" + QualifyCode(code) + ".orv";

  switch (op) {
    case 0: {
      HostFileLock lock(file);
      if (Probe(file) != plat::PathKind::File) return 0.0f;
      plat::DeleteFilePath(file);  // the mark counts as gone whether or not the deletion worked
      return 1.0f;
    }
    case 1: {
      {
        HostFileLock lock(file);
        if (Probe(file) != plat::PathKind::Absent) return 0.0f;  // marked already, or a folder there
        try {
          WriteHostFile(file, MarkerBytes(price), FileContent());
        } catch (const Failure&) {
          return 0.0f;
        }
      }
      AfterHostFileSave(file);
      return 1.0f;
    }
    case 2:
      return static_cast<float>(Markers(folder).size());
    case 3: {
      const std::vector<plat::DirEntry> entries = Markers(folder);
      for (const plat::DirEntry& e : entries) plat::DeleteFilePath(folder + "\\" + e.name);
      return static_cast<float>(entries.size());
    }
    case 6: {
      HostFileLock lock(file);
      return Probe(file) == plat::PathKind::File ? 1.0f : 0.0f;
    }
    default:
      return 0.0f;
  }
}

}  // namespace orv
