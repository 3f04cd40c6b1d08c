/*
 * Edits the host's stock lists as one string of 8-character codes. RunBlock takes the file's lock,
 * has ScanBlock pull the codes out of the raw bytes, changes the list in memory and has BlockBytes
 * lay it out again for a whole-file write. Counting and testing return before that write and leave
 * the file as it was.
 */
#include "hostfiles/BlockFile.h"

#include <algorithm>
#include <cstring>

#include "frame/QualifyCode.h"
#include "frame/convert.h"
#include "frame/error.h"
#include "frame/textparse.h"
#include "hostfiles/HostFile.h"
#include "platform/platform.h"

namespace orv {

const char kBlockFamilyMine[] = "\xD7\xD4\xD1\xA1\xB9\xC9";
const char kBlockFamilyOwn[] = "\xCE\xD2\xB5\xC4\xD7\xD4\xD1\xA1";

namespace {

const char kHeader[] = "\xA5\x00\x51\xFF";

enum class BlockOp { Remove, Add, Count, Clear, Test, Rewrite };

BlockOp OpFor(std::int32_t op) {
  switch (op) {
    case 0: return BlockOp::Remove;
    case 1: return BlockOp::Add;
    case 2: return BlockOp::Count;
    case 3: return BlockOp::Clear;
    case 6: return BlockOp::Test;
    // Other numbers, 4 and 5 included, write the list back with only the clean-up applied; a
    // missing file is then created as a bare header.
    default: return BlockOp::Rewrite;
  }
}

}  // namespace

std::string BlockPath(const std::string& hostDir, bool ownFamily, std::int32_t number) {
  std::string path = hostDir + "USERDATA\\block\\" + (ownFamily ? kBlockFamilyOwn : kBlockFamilyMine);
  if (number > 0) path += WholeText(number);
  return path + ".BLK";
}

std::string ScanBlock(const std::string& bytes) {
  // A byte adds at most two characters (a code's "S" and the byte itself).
  std::string list(2 * bytes.size(), '\0');
  std::size_t n = 0;
  bool pendingS = false;
  char letter = 0;
  int copy = 0;
  for (char c : bytes) {
    if (c == 'S') pendingS = true;
    if (c == 'H' || c == 'Z') letter = c;
    // For "SH600000" the pair completes at "H": "S" goes out here, then "H" and the six digits
    // through the copy below. Clearing both marks makes the next code need a fresh pair.
    if (pendingS && letter != 0) {
      list[n++] = 'S';
      pendingS = false;
      letter = 0;
      copy = 7;
    }
    if (copy > 0) {
      list[n++] = c;
      --copy;
    }
  }
  list.resize(n);
  return list;
}

// A space is never the second byte of a double-byte character, so removing it byte by byte is the
// same as replacing it character by character.
std::string NormaliseList(const std::string& list) {
  std::string out = list;
  out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
  return Trim(out);
}

std::string BlockBytes(const std::string& list) {
  const std::size_t n = list.size() < 8 ? 0 : list.size();
  // A list of 20 characters takes 4 + 20 + 4 * 2 = 32 bytes; its last four characters get no zero
  // bytes after them.
  std::string out(4 + n + 4 * (n / 8), '\0');
  // Copied by length, because the header's second byte is zero and would end a C string.
  std::memcpy(&out[0], kHeader, 4);
  std::size_t at = 4;
  for (std::size_t i = 0; i < n; i += 8) {
    const std::size_t k = n - i < 8 ? n - i : 8;
    std::memcpy(&out[at], list.data() + i, k);
    at += k + (k == 8 ? 4 : 0);  // the zero bytes are there already
  }
  return out;
}

float RunBlock(const std::string& hostDir, std::int32_t op, std::int32_t number, bool ownFamily,
               const std::string& code) {
  if (!IsSafeCode(code)) throw Failure("stock code unfit for a block");
  const std::string path = BlockPath(hostDir, ownFamily, number);
  const std::string qualified = QualifyCode(code);
  const BlockOp what = OpFor(op);
  {
    HostFileLock lock(path);
    const FileContent before = ReadHostFile(path);
    std::string list = before ? ScanBlock(*before) : std::string();  // no file: an empty block
    switch (what) {
      case BlockOp::Remove: list = ReplaceAll(list, qualified, ""); break;
      // Appended only when missing, so repeating the call adds no duplicate.
      case BlockOp::Add: if (Pos(qualified, list) == 0) list += qualified; break;
      case BlockOp::Clear: list.clear(); break;
      case BlockOp::Count: case BlockOp::Test: case BlockOp::Rewrite: break;
    }
    list = NormaliseList(list);
    // A leftover part counts by rounding: 12 characters give 1.5, hence 2.
    if (what == BlockOp::Count) return static_cast<float>(RoundHalfEven(static_cast<double>(list.size()) / 8.0));
    if (what == BlockOp::Test) return Pos(qualified, list) > 0 ? 1.0f : 0.0f;
    WriteHostFile(path, BlockBytes(list), before);
  }
  AfterHostFileSave(path);
  return 1.0f;
}

}  // namespace orv
