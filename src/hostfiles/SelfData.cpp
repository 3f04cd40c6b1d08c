#include "hostfiles/SelfData.h"

#include <cstring>

#include "frame/QualifyCode.h"
#include "frame/convert.h"
#include "frame/error.h"
#include "hostfiles/HostFile.h"
#include "platform/platform.h"

namespace orv {

namespace {

constexpr float kReadRequest = 8888.0f;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

std::uint32_t Get32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(k)]);
  return v;
}

void Put32(std::string& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

std::int32_t AsInt32(std::uint32_t u) {
  std::int32_t v;
  std::memcpy(&v, &u, 4);
  return v;
}

// The close time as a stored 32-bit time: its low 32 bits (only the last hours before 2038
// would need more).
std::int32_t RecordTime(std::int64_t day) {
  return AsInt32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(DayCloseTime(day))));
}

// The local day of a stored record. A close time past 2^31 is stored as its low 32 bits and so
// reads as a time far before 1970; such a time is taken back as the unsigned value it came from.
std::int64_t RecordDay(std::int32_t time) {
  return LocalDay(time < -28800 ? static_cast<std::int64_t>(static_cast<std::uint32_t>(time)) : time);
}

}  // namespace

std::int64_t LocalDay(std::int64_t t) { return FloorDiv(t + 28800, 86400); }

std::int64_t DayCloseTime(std::int64_t d) { return d * 86400 + 25200; }

std::vector<TSelfDataRecord> ParseRecords(const std::string& bytes) {
  std::vector<TSelfDataRecord> out(bytes.size() / 8);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].Time = AsInt32(Get32(bytes, 8 * i));
    std::uint32_t bits = Get32(bytes, 8 * i + 4);
    std::memcpy(&out[i].Value, &bits, 4);
  }
  return out;
}

std::string RecordBytes(const std::vector<TSelfDataRecord>& records) {
  std::string out;
  out.reserve(records.size() * 8);
  for (const TSelfDataRecord& r : records) {
    std::uint32_t t, bits;
    std::memcpy(&t, &r.Time, 4);
    std::memcpy(&bits, &r.Value, 4);
    Put32(out, t);
    Put32(out, bits);
  }
  return out;
}

std::string SelfDataFileName(const std::string& code, std::int64_t p4) {
  if (p4 != 0 && p4 != 9) return QualifyCode(code) + ".dat";
  if (code.empty()) throw Failure("no stock code");
  if (code[0] == '0' || code[0] == '9') return "SH" + code + ".dat";
  // Other codes have no market of their own here; the code alone names the file, the same for
  // storing calls and read requests.
  return code;
}

float RunSelfData(const SelfDataCall& c) {
  if (!(c.series > 0) || !(c.value > -999999.0f)) return 0.0f;
  const bool read = c.value == kReadRequest;
  const bool keepHistory = c.history > 0;
  // The code form and the series number are 32-bit integers: the low 32 bits of the rounded values.
  const std::int64_t p4 = c.hasCodeForm ? RoundLow32(c.codeForm) : -1;

  if (!IsSafeCode(c.code)) throw Failure("stock code unfit for a file name");
  const std::string name = SelfDataFileName(c.code, p4);
  if (IsDeviceName(name)) throw Failure("stock code names a device");
  const std::string base = c.hostDir + "USERDATA\\SelfData\\orv" + WholeText(RoundLow32(c.series));
  std::string path;
  switch (plat::ProbePath(base)) {
    case plat::PathKind::Folder: path = base + "\\" + name; break;
    case plat::PathKind::Absent:
    case plat::PathKind::File: path = base + ".oth"; break;  // no series folder
    case plat::PathKind::Failed: throw Failure("cannot tell whether " + base + " exists");
  }

  const std::int64_t day = LocalDay(c.barTime);
  const TSelfDataRecord fresh{RecordTime(day), c.value};
  {
    HostFileLock lock(path);
    std::vector<TSelfDataRecord> records;
    FileContent before;
    if (keepHistory || read) {
      before = ReadHostFile(path);
      if (before) records = ParseRecords(*before);
      if (read) return records.empty() ? 0.0f : records.back().Value;
    }
    if (!keepHistory) {
      // The new record alone, whatever the file held: it is not read.
      WriteHostFile(path, RecordBytes({fresh}));
    } else {
      if (records.empty()) {
        records.push_back(fresh);
      } else {
        const std::int64_t lastDay = RecordDay(records.back().Time);
        if (day == lastDay) {
          records.back().Value = c.value;
        } else if (day > lastDay) {
          records.push_back(fresh);
        }
      }
      WriteHostFile(path, RecordBytes(records), before);
    }
  }
  AfterHostFileSave(path);
  return 1.0f;
}

}  // namespace orv
