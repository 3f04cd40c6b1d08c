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

bool EnsureDir(const std::string& path) {
  if (!plat::DirExists(path)) plat::CreateDir(path);
  return plat::DirExists(path);
}

// Entries of every attribute, folders named "*.orv" included; an enumeration that fails finds none.
std::vector<std::string> Markers(const std::string& folder) {
  std::vector<std::string> names;
  if (!plat::ListEntries(folder + "\\*.orv", names)) names.clear();
  return names;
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
    case 0:
      if (!plat::FileExists(file)) return 0.0f;
      plat::DeleteFilePath(file);  // the mark counts as gone whether or not the deletion worked
      return 1.0f;
    case 1:
      if (plat::FileExists(file)) return 0.0f;
      try {
        WriteHostFile(file, MarkerBytes(price));
      } catch (const Failure&) {
        return 0.0f;
      }
      return 1.0f;
    case 2:
      return static_cast<float>(Markers(folder).size());
    case 3: {
      const std::vector<std::string> names = Markers(folder);
      for (const std::string& n : names) plat::DeleteFilePath(folder + "\\" + n);
      return static_cast<float>(names.size());
    }
    case 6:
      return plat::FileExists(file) ? 1.0f : 0.0f;
    default:
      return 0.0f;
  }
}

}  // namespace orv
