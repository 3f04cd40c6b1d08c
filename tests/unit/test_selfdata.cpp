// OrvSAVE: the record bytes, local days, the file it picks, the history modes and read requests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "frame/exports.h"
#include "hostfiles/SelfData.h"
#include "hostfiles_fixture.h"

namespace {

constexpr std::int32_t kJan2Open = 1704159000;   // 2024-01-02 09:30 at UTC+8
constexpr std::int32_t kJan3Open = 1704245400;   // 2024-01-03 09:30
constexpr std::int32_t kJan1Open = 1704072600;   // 2024-01-01 09:30
const char kJan2Record[] = "70 B4 93 65 00 00 50 40";  // 2024-01-02 15:00, 3.25

class SelfData : public HostFilesTest {
 protected:
  void SetUp() override {
    HostFilesTest::SetUp();
    MakeDirs(kFolder);
  }
  static float Save(float series, float value, std::int32_t time, float history = 0, bool withHistory = false,
                    const std::string& code = "600000") {
    HostCall c;
    c.P(1, series).P(2, value).Time(time).Code(code);
    if (withHistory) c.P(3, history);
    return c.Run(OrvSAVE);
  }
  static float Keep(float value, std::int32_t time) { return Save(1, value, time, 1, true); }

  const std::string kFolder = "C:\\Host\\USERDATA\\SelfData\\orv1";
  const std::string kFile = kFolder + "\\SH600000.dat";
};

TEST_F(SelfData, RecordOfTheDayCloseInEightLittleEndianBytes) {
  EXPECT_EQ(orv::LocalDay(kJan2Open), 19724);
  EXPECT_EQ(orv::DayCloseTime(19724), 1704178800);
  EXPECT_EQ(Save(1, 3.25f, kJan2Open), 1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), kJan2Record);
}

TEST_F(SelfData, LocalDayChangesAtMidnightUtcPlus8) {
  struct { std::int64_t t, day; } cases[] = {
      {1704124800, 19724},  // 2024-01-02 00:00:00 at UTC+8
      {1704124799, 19723},
      {1704211199, 19724},
      {-28800, 0},
      {-28801, -1},         // before the epoch's local midnight: days keep counting down
  };
  for (auto& c : cases) EXPECT_EQ(orv::LocalDay(c.t), c.day) << c.t;
}

TEST_F(SelfData, HistoryReplacesTheSameDayAppendsALaterOneAndKeepsAnEarlierOne) {
  // A first record of 2024-01-02 whose time is not the close: a same-day value keeps that time.
  PutFile(kFile, Bytes("00 00 00 00 00 00 80 3F") + Bytes("00 6B 93 65 00 00 80 3F"));
  EXPECT_EQ(Keep(3.25f, kJan2Open), 1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), "00 00 00 00 00 00 80 3F 00 6B 93 65 00 00 50 40");

  EXPECT_EQ(Keep(-2.0f, kJan3Open), 1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), "00 00 00 00 00 00 80 3F 00 6B 93 65 00 00 50 40 F0 05 95 65 00 00 00 C0");

  const std::string before = GetFile(kFile);
  EXPECT_EQ(Keep(9.0f, kJan1Open), 1.0f);
  EXPECT_EQ(GetFile(kFile), before);

  // Without the history flag the file becomes the one new record.
  EXPECT_EQ(Save(1, 3.25f, kJan2Open, 0, true), 1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), kJan2Record);
}

TEST_F(SelfData, CloseTimePast2To31KeepsItsLowBitsAndItsDay) {
  // The last local day a 32-bit bar time reaches closes at 2147497200, which the record holds as
  // its low 32 bits; a second value of that day still replaces the first.
  constexpr std::int32_t kLastBar = 2147483647;  // 2038-01-19 11:14:07 at UTC+8
  EXPECT_EQ(Keep(3.25f, kLastBar), 1.0f);
  EXPECT_EQ(Keep(4.0f, kLastBar - 3600), 1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), "F0 34 00 80 00 00 80 40");
  EXPECT_EQ(Keep(9.0f, kJan2Open), 1.0f);  // an earlier day leaves it
  EXPECT_EQ(Hex(GetFile(kFile)), "F0 34 00 80 00 00 80 40");
}

TEST_F(SelfData, FirstHistoryCallCreatesOneRecord) {
  EXPECT_EQ(Keep(3.25f, kJan2Open), 1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), kJan2Record);
}

TEST_F(SelfData, PartialTailIsNeitherReadNorWrittenBack) {
  PutFile(kFile, Bytes(kJan2Record) + Bytes("01 02 03"));
  EXPECT_EQ(Save(1, 8888, kJan2Open), 3.25f);
  EXPECT_EQ(Keep(-2.0f, kJan3Open), 1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), std::string(kJan2Record) + " F0 05 95 65 00 00 00 C0");

  PutFile(kFile, Bytes("01 02 03 04 05"));  // no whole record: nothing to read, a fresh start
  EXPECT_EQ(Save(1, 8888, kJan2Open), 0.0f);
  EXPECT_EQ(Keep(3.25f, kJan2Open), 1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), kJan2Record);
}

TEST_F(SelfData, ReadRequestAnswersTheLastValueAndNeverWrites) {
  EXPECT_EQ(Save(1, 8888, kJan2Open), 0.0f);
  EXPECT_FALSE(Exists(kFile));
  PutFile(kFile, Bytes("00 00 00 00 00 00 80 3F") + Bytes("F0 05 95 65 01 00 C0 7F"));
  plat::native::FailOp(plat::native::Op::Write);
  HostCall c;
  c.P(1, 1).P(2, 8888).Time(kJan1Open);
  c.Run(OrvSAVE);
  std::uint32_t bits;
  std::memcpy(&bits, &c.result, 4);
  EXPECT_EQ(bits, 0x7FC00001u);  // a NaN payload comes back bit for bit
}

TEST_F(SelfData, OwnChecksAndSeriesNumbers) {
  MakeDirs("C:\\Host\\USERDATA\\SelfData\\orv0");
  MakeDirs("C:\\Host\\USERDATA\\SelfData\\orv2");
  EXPECT_EQ(Save(0, 1, kJan2Open), 0.0f);
  EXPECT_EQ(Save(-3, 1, kJan2Open), 0.0f);
  EXPECT_EQ(Save(1, -999999, kJan2Open), 0.0f);
  EXPECT_FALSE(Exists(kFile));
  EXPECT_EQ(Save(1, -999998.9f, kJan2Open), 1.0f);
  EXPECT_EQ(orv::ParseRecords(GetFile(kFile))[0].Value, -999998.9f);
  EXPECT_EQ(Save(0.4f, 1, kJan2Open), 1.0f);
  EXPECT_TRUE(Exists("C:\\Host\\USERDATA\\SelfData\\orv0\\SH600000.dat"));
  EXPECT_EQ(Save(2.5f, 1, kJan2Open), 1.0f);
  EXPECT_TRUE(Exists("C:\\Host\\USERDATA\\SelfData\\orv2\\SH600000.dat"));
}

TEST_F(SelfData, FileNameByCodeForm) {
  struct { const char* code; bool hasP4; float p4; const char* name; } cases[] = {
      {"000001", false, 0, "SZ000001.dat"},
      {"000001", true, 8.5f, "SZ000001.dat"},   // 8.5 counts as 8
      {"000001", true, 9.4f, "SH000001.dat"},   // 9.4 counts as 9
      {"000001", true, 0, "SH000001.dat"},
      {"900901", true, -0.4f, "SH900901.dat"},  // -0.4 counts as 0
      {"600000.1", false, 0, "SH600000.1.dat"},
      {"ABC", true, 9, "ABC"},                  // no market to add: the code alone
      {"600000", true, 0, "600000"},
  };
  for (auto& c : cases) {
    HostCall call;
    call.P(1, 1).P(2, 5).Time(kJan2Open).Code(c.code);
    if (c.hasP4) call.P(4, c.p4);
    EXPECT_EQ(call.Run(OrvSAVE), 1.0f) << c.code;
    EXPECT_EQ(GetFile(kFolder + "\\" + c.name).size(), 8u) << c.name;
  }
  HostCall empty;
  empty.P(1, 1).P(2, 5).P(4, 0).Time(kJan2Open).Code("");
  EXPECT_EQ(empty.Run(OrvSAVE), -1.0f);
}

TEST_F(SelfData, WithoutTheSeriesFolderAllStocksShareTheOthFile) {
  const std::string oth = "C:\\Host\\USERDATA\\SelfData\\orv5.oth";
  EXPECT_EQ(Save(5, 3.25f, kJan2Open, 0, false, "600000"), 1.0f);
  EXPECT_EQ(Save(5, -2.0f, kJan3Open, 0, false, "000001"), 1.0f);
  EXPECT_EQ(Hex(GetFile(oth)), "F0 05 95 65 00 00 00 C0");
  EXPECT_EQ(Save(5, 8888, kJan2Open, 0, false, "300750"), -2.0f);
  EXPECT_FALSE(Exists("C:\\Host\\USERDATA\\SelfData\\orv5"));
}

TEST_F(SelfData, FailuresEndWithMinusOneAndLeaveTheFile) {
  // No SelfData folder at all: the .oth file cannot be written.
  HostCall c;
  c.P(1, 1).P(2, 1).Time(kJan2Open);
  orv::HostDir = "C:\\Other\\";
  EXPECT_EQ(c.Run(OrvSAVE), -1.0f);
  orv::HostDir = "C:\\Host\\";

  PutFile(kFile, Bytes(kJan2Record));
  plat::native::FailOp(plat::native::Op::Write);
  EXPECT_EQ(Keep(1.0f, kJan3Open), -1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), kJan2Record);
  plat::native::FailOp(plat::native::Op::Read);
  EXPECT_EQ(Keep(1.0f, kJan3Open), -1.0f);
  EXPECT_EQ(Save(1, 8888, kJan3Open), -1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), kJan2Record);
  plat::native::SetFaultHook(nullptr);
  HostCall nan;
  nan.P(1, 1).P(2, 1).P(4, std::nanf("")).Time(kJan2Open);
  EXPECT_EQ(nan.Run(OrvSAVE), -1.0f);  // a code form that rounds to no integer
}

}  // namespace
