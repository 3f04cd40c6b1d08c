// Self-data series: one value per local trading day for a stock, in the host's "USERDATA\SelfData"
// folders, as 8-byte records the host reads as a user data series.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// Days and times in the market's local time, UTC+8.
std::int64_t LocalDay(std::int64_t t);      // (t + 28800) div 86400, rounded down
std::int64_t DayCloseTime(std::int64_t d);  // 15:00:00 at UTC+8 of local day d, in UTC seconds

struct TSelfDataRecord {
  std::int32_t Time;  // seconds since 1970-01-01 00:00:00 UTC
  float Value;        // as the formula passed it, bit for bit
};

// The whole records of a file, in file order; a partial record at the end is dropped.
std::vector<TSelfDataRecord> ParseRecords(const std::string& bytes);
std::string RecordBytes(const std::vector<TSelfDataRecord>& records);  // 8 little-endian bytes each

// The per-stock file name for the rounded code form p4 (-1 when absent). Throws Failure when
// p4 is 0 or 9 and the code is empty.
std::string SelfDataFileName(const std::string& code, std::int64_t p4);

// One OrvSAVE call on plain values; the result that goes into the last result slot.
struct SelfDataCall {
  std::string hostDir;
  std::string code;  // trimmed
  std::int32_t barTime = 0;
  float series = 0;  // Param1
  float value = 0;   // Param2; exactly 8888 asks for the stored value
  float history = 0; // Param3, 0 when absent
  bool hasCodeForm = false;
  float codeForm = 0;  // Param4
};
float RunSelfData(const SelfDataCall& c);

}  // namespace orv
