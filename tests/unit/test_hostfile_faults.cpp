// The host files under file faults: a probe or read that could not tell is no "no file", a direct
// write that fails part-way puts the old bytes back, and no call reports a change that is not on
// disk.
#include <gtest/gtest.h>

#include "frame/exports.h"
#include "hostfiles/BlockFile.h"
#include "hostfiles/HostFile.h"
#include "hostfiles_fixture.h"

namespace {

using plat::native::Op;

constexpr std::int32_t kJan2Open = 1704159000;  // 2024-01-02 09:30 at UTC+8
constexpr std::int32_t kJan3Open = 1704245400;  // 2024-01-03 09:30
const char kJan2Record[] = "70 B4 93 65 00 00 50 40";
const char kExample[] = "A5 00 51 FF 53 48 36 30 30 30 30 30 00 00 00 00 53 5A 30 30 30 30 30 31 00 00 00 00";

const std::string kSeriesDir = "C:\\Host\\USERDATA\\SelfData\\orv1";
const std::string kSeries = kSeriesDir + "\\SH600000.dat";
const std::string kOth = "C:\\Host\\USERDATA\\SelfData\\orv1.oth";
const std::string kBlockDir = "C:\\Host\\USERDATA\\block";
const std::string kBlock = kBlockDir + "\\\xD7\xD4\xD1\xA1\xB9\xC9.BLK";
const std::string kSet5 = "C:\\Host\\USERDATA\\OrvData\\5";
const std::string kMark = kSet5 + "\\SH600000.orv";

class HostFileFaults : public HostFilesTest {
 protected:
  void SetUp() override {
    HostFilesTest::SetUp();
    MakeDirs(kSeriesDir);
    MakeDirs(kBlockDir);
    MakeDirs(kSet5);
    LayOut();
  }
  void LayOut() {
    PutFile(kSeries, Bytes(kJan2Record));
    PutFile(kBlock, Bytes(kExample));
    PutFile(kMark, Bytes("00 00 20 41") + std::string(16, '\0'));
    std::remove(plat::native::RealPath(kOth).c_str());
  }
  // Every way of looking at path fails: its probe, its read, a listing of it.
  static void CannotTell(const std::string& path) {
    plat::native::SetFaultHook([path](Op op, const std::string& p) {
      if (op == Op::List) return p.compare(0, path.size() + 1, path + "\\") == 0;
      return (op == Op::Exists || op == Op::Read) && p == path;
    });
  }
  std::string Snapshot() { return GetFile(kSeries) + "|" + GetFile(kBlock) + "|" + GetFile(kMark) + "|" + GetFile(kOth); }
};

TEST_F(HostFileFaults, CouldNotTellEndsInMinusOneAndWritesNothing) {
  struct Case {
    const char* what;
    std::string unknown;  // the path that cannot be looked at
    HostCall call;
    std::int32_t (*fn)(TFormulaArgs*);
  } cases[] = {
      {"OrvSAVE: series folder", kSeriesDir, HostCall().P(1, 1).P(2, 2).Time(kJan3Open), OrvSAVE},
      {"OrvSAVE history: series file", kSeries, HostCall().P(1, 1).P(2, 2).P(3, 1).Time(kJan3Open), OrvSAVE},
      {"OrvSAVE read: series file", kSeries, HostCall().P(1, 1).P(2, 8888).Time(kJan3Open), OrvSAVE},
      {"OrvSAVE read: series folder", kSeriesDir, HostCall().P(1, 1).P(2, 8888).Time(kJan3Open), OrvSAVE},
      {"OrvBLK add", kBlock, HostCall().P(1, 1).P(2, 0).Code("300750"), OrvBLK},
      {"OrvBLK remove", kBlock, HostCall().P(1, 0).P(2, 0).Code("300750"), OrvBLK},
      {"OrvBLK rewrite", kBlock, HostCall().P(1, 4).P(2, 0), OrvBLK},
      {"OrvBLK count", kBlock, HostCall().P(1, 2).P(2, 0), OrvBLK},
      {"OrvBLK test", kBlock, HostCall().P(1, 6).P(2, 0), OrvBLK},
      {"OrvDIR mark", kMark, HostCall().P(1, 5).P(2, 1).Price(12.5f), OrvDIR},
      {"OrvDIR unmark", kMark, HostCall().P(1, 5).P(2, 0), OrvDIR},
      {"OrvDIR test", kMark, HostCall().P(1, 5).P(2, 6), OrvDIR},
      {"OrvDIR count", kSet5, HostCall().P(1, 5).P(2, 2), OrvDIR},
      {"OrvDIR clear", kSet5, HostCall().P(1, 5).P(2, 3), OrvDIR},
      {"OrvDIR mark: set folder", kSet5, HostCall().P(1, 5).P(2, 1).Code("000001"), OrvDIR},
      {"OrvDIR mark: data folder", orv::DataDir, HostCall().P(1, 5).P(2, 1).Code("000001"), OrvDIR},
  };
  const std::string before = Snapshot();
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayOut();
    CannotTell(c.unknown);
    EXPECT_EQ(c.call.Run(c.fn), -1.0f);
    plat::native::SetFaultHook(nullptr);
    EXPECT_EQ(Hex(Snapshot()), Hex(before));
    EXPECT_FALSE(Exists(kSet5 + "\\SZ000001.orv"));
  }
}

TEST_F(HostFileFaults, NotThereStillMeansNoFile) {
  // The system's "not found" keeps every answer of a missing file or folder.
  NativeTest::TearDown();
  NativeTest::SetUp();
  MakeDirs("C:\\Host\\USERDATA\\SelfData");
  MakeDirs(kBlockDir);
  EXPECT_EQ(HostCall().P(1, 1).P(2, 8888).Run(OrvSAVE), 0.0f);
  EXPECT_EQ(HostCall().P(1, 1).P(2, 3.25f).Time(kJan2Open).Run(OrvSAVE), 1.0f);
  EXPECT_EQ(Hex(GetFile(kOth)), kJan2Record);  // no series folder: the .oth file
  EXPECT_EQ(HostCall().P(1, 2).P(2, 0).Run(OrvBLK), 0.0f);
  EXPECT_EQ(HostCall().P(1, 6).P(2, 0).Run(OrvBLK), 0.0f);
  EXPECT_EQ(HostCall().P(1, 1).P(2, 0).Run(OrvBLK), 1.0f);
  EXPECT_EQ(HostCall().P(1, 6).P(2, 0).Code("000001").Run(OrvDIR), 0.0f);
  EXPECT_EQ(HostCall().P(1, 0).P(2, 0).Code("000001").Run(OrvDIR), 0.0f);
  EXPECT_EQ(HostCall().P(1, 5).P(2, 2).Run(OrvDIR), 0.0f);
}

// The host holds the file open, so the rename over it is refused and the content is written
// straight into it; that write stops part-way (a full disk).
TEST_F(HostFileFaults, DirectWriteThatFailsPartWayPutsTheOldBytesBack) {
  struct Case {
    const char* what;
    std::string file;
    HostCall call;
    std::int32_t (*fn)(TFormulaArgs*);
  } cases[] = {
      {"OrvSAVE history", kSeries, HostCall().P(1, 1).P(2, -2).P(3, 1).Time(kJan3Open), OrvSAVE},
      {"OrvSAVE single record", kSeries, HostCall().P(1, 1).P(2, -2).Time(kJan3Open), OrvSAVE},
      {"OrvBLK add", kBlock, HostCall().P(1, 1).P(2, 0).Code("300750"), OrvBLK},
      {"OrvBLK remove", kBlock, HostCall().P(1, 0).P(2, 0).Code("000001"), OrvBLK},
      {"OrvBLK clear", kBlock, HostCall().P(1, 3).P(2, 0), OrvBLK},
  };
  for (Case& c : cases) {
    for (int cut : {0, 1, 3}) {
      SCOPED_TRACE(std::string(c.what) + ", cut at " + std::to_string(cut));
      LayOut();
      const std::string before = GetFile(c.file);
      const std::string file = c.file;
      plat::native::SetFaultHook([file](Op op, const std::string& p) { return op == Op::Rename && p == file; });
      bool cutOnce = false;
      // The temporary file's write goes through; the direct write into the file is cut.
      int writes = 0;
      plat::native::SetShortWrite([&](const std::string& p, std::size_t size) -> std::size_t {
        if (p != file) return size;
        if (++writes == 1 || cutOnce) return size;
        cutOnce = true;
        return static_cast<std::size_t>(cut);
      });
      EXPECT_EQ(c.call.Run(c.fn), -1.0f);
      plat::native::SetFaultHook(nullptr);
      plat::native::SetShortWrite(nullptr);
      EXPECT_TRUE(cutOnce);
      EXPECT_EQ(Hex(GetFile(c.file)), Hex(before));
    }
  }
}

}  // namespace
