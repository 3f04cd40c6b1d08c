// The account snapshot block the trading application publishes per window and block number, and
// the copy a reader takes of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "link/TextEnd.h"
#include "platform/platform.h"

namespace orv {

#pragma pack(push, 1)
struct TAccountSnapshot {
  std::uint32_t Reserved;
  std::int32_t ReaderCount;  // readers copying the block at this moment
  float Value0;
  float Value1;
  float Value2;
  float Value3;
  float Value4;
  float BlockNumber;
  char RecordText[40961];
  char CodeText1[2049];
  char CodeText2[2049];
};
#pragma pack(pop)

static_assert(sizeof(TAccountSnapshot) == 45091, "the block is 45091 bytes");
static_assert(offsetof(TAccountSnapshot, Reserved) == 0, "Reserved at 0");
static_assert(offsetof(TAccountSnapshot, ReaderCount) == 4, "ReaderCount at 4");
static_assert(offsetof(TAccountSnapshot, Value0) == 8, "Value0 at 8");
static_assert(offsetof(TAccountSnapshot, Value1) == 12, "Value1 at 12");
static_assert(offsetof(TAccountSnapshot, Value2) == 16, "Value2 at 16");
static_assert(offsetof(TAccountSnapshot, Value3) == 20, "Value3 at 20");
static_assert(offsetof(TAccountSnapshot, Value4) == 24, "Value4 at 24");
static_assert(offsetof(TAccountSnapshot, BlockNumber) == 28, "BlockNumber at 28");
static_assert(offsetof(TAccountSnapshot, RecordText) == 32, "RecordText at 32");
static_assert(offsetof(TAccountSnapshot, CodeText1) == 40993, "CodeText1 at 40993");
static_assert(offsetof(TAccountSnapshot, CodeText2) == 43042, "CodeText2 at 43042");

constexpr std::uint32_t kSnapshotSize = sizeof(TAccountSnapshot);
// A block that is being replaced may be missing for a moment: the open is tried this many times.
constexpr int kSnapshotAttempts = 11;

// "Orv" + the window handle's 32 bits as an unsigned decimal + the block number.
std::string SnapshotName(plat::Window w, std::int64_t blockNumber);

// Copies the block of window w and block number n into out, counted in and out as a reader.
// False when none of the attempts could open and map it.
bool ReadSnapshot(plat::Window w, std::int64_t blockNumber, TAccountSnapshot& out);

// A text area up to its first zero byte; an area without one is taken whole, never read past.
template <std::size_t N>
std::string_view AreaText(const char (&area)[N]) {
  return std::string_view(area, TextEnd(area, N));
}

}  // namespace orv
