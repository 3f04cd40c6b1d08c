// Block files: the host's stock lists in "USERDATA\block", a 4-byte header and 12-byte entries of
// an 8-character market-qualified code and four zero bytes.
#pragma once

#include <cstdint>
#include <string>

namespace orv {

// The two block families, named in the ANSI code page (GBK).
extern const char kBlockFamilyMine[];   // "自选股", used when Param3 is absent
extern const char kBlockFamilyOwn[];    // "我的自选", used when Param3 is present

// HostDir + "USERDATA\block\" + family + number (only when above 0) + ".BLK".
std::string BlockPath(const std::string& hostDir, bool ownFamily, std::int32_t number);

// The code list of a block file's bytes: once an "S" and an "H" or "Z" have both been seen (in
// either order), a code of 8 characters starts: an "S", then the byte that completed the pair and
// the six bytes after it.
std::string ScanBlock(const std::string& bytes);

// Every space removed, then bytes 0 to 32 at both ends.
std::string NormaliseList(const std::string& list);

// The header, then the list's bytes with four zero bytes after every eighth; a list of fewer
// than 8 characters writes the header alone.
std::string BlockBytes(const std::string& list);

// One OrvBLK call on plain values; the result that goes into the last result slot.
float RunBlock(const std::string& hostDir, std::int32_t op, std::int32_t number, bool ownFamily,
               const std::string& code);

}  // namespace orv
