#include "hostfiles/HostFile.h"

#include <cstring>

#include "frame/error.h"
#include "platform/platform.h"

namespace orv {

bool IsSafeCode(const std::string& code) {
  if (code.find("..") != std::string::npos) return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(code[i]);
    if (plat::IsLeadByte(c)) {
      // A lead byte with no second byte would swallow the next byte of the path.
      if (i + 1 >= code.size() || code[i + 1] == 0) return false;
      ++i;
      continue;
    }
    if (c < 32 || std::strchr("\\/:<>\"|?*", c) != nullptr) return false;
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

void WriteHostFile(const std::string& path, const std::string& data) {
  switch (plat::TryWriteFileAtomic(path, data)) {
    case plat::AtomicWrite::Written:
      return;
    case plat::AtomicWrite::RenameRefused:
      if (plat::WriteFileDirect(path, data)) return;
      break;
    case plat::AtomicWrite::Failed:
      break;
  }
  throw Failure("cannot write " + path);
}

}  // namespace orv
