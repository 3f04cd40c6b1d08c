// OrvBLK: the byte scanner, normalisation, the rewrite grid, each operation and the file names.
#include <gtest/gtest.h>

#include "frame/exports.h"
#include "hostfiles/BlockFile.h"
#include "hostfiles_fixture.h"

namespace {

const char kExample[] = "A5 00 51 FF 53 48 36 30 30 30 30 30 00 00 00 00 53 5A 30 30 30 30 30 31 00 00 00 00";
const std::string kMine = "C:\\Host\\USERDATA\\block\\\xD7\xD4\xD1\xA1\xB9\xC9";      // 自选股
const std::string kOwn = "C:\\Host\\USERDATA\\block\\\xCE\xD2\xB5\xC4\xD7\xD4\xD1\xA1";  // 我的自选

class Block : public HostFilesTest {
 protected:
  void SetUp() override {
    HostFilesTest::SetUp();
    MakeDirs("C:\\Host\\USERDATA\\block");
  }
  // Operation op on block 0 of the 自选股 family for the code.
  static float Blk(float op, const std::string& code = "600000") {
    return HostCall().P(1, op).P(2, 0).Code(code).Run(OrvBLK);
  }
  const std::string kFile = kMine + ".BLK";
};

TEST_F(Block, ExampleBlockScansReadsAndWritesBack) {
  EXPECT_EQ(orv::ScanBlock(Bytes(kExample)), "SH600000SZ000001");
  EXPECT_EQ(Hex(orv::BlockBytes("SH600000SZ000001")), kExample);
  PutFile(kFile, Bytes(kExample));
  EXPECT_EQ(Blk(2), 2.0f);
  EXPECT_EQ(Blk(6, "000001"), 1.0f);
  EXPECT_EQ(Blk(6, "600001"), 0.0f);
}

// The file bytes as they were built before, one byte at a time: the reference for BlockBytes.
std::string BlockBytesByteByByte(const std::string& list) {
  std::string out("\xA5\x00\x51\xFF", 4);
  if (list.size() < 8) return out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    out.push_back(list[i]);
    if (i % 8 == 7) out.append(4, '\0');
  }
  return out;
}

TEST_F(Block, BytesBuiltInOneGoMatchTheByteByByteReference) {
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (std::size_t n = 0; n <= 100; ++n)
    for (int round = 0; round < 5; ++round) {
      std::string list(n, '\0');
      for (char& c : list) c = static_cast<char>(next() & 0xFF);
      EXPECT_EQ(orv::BlockBytes(list), BlockBytesByteByByte(list)) << n;
    }
}

TEST_F(Block, ScannerOnMalformedBytes) {
  struct { const char* what; std::string bytes; std::string list; } cases[] = {
      {"an S without H or Z waits for the next letter", Bytes("A5 00 51 FF") + "SX600000" + std::string(4, '\0') +
                                                          "SH600001" + std::string(4, '\0'), "SH600001"},
      {"letter before S", "ZS123456", "SS123456"},
      {"S and letter apart", "S..H123456", "SH123456"},
      {"spaces in a code field", "SH60 000", "SH60 000"},
      {"short code at the end", "SZ0001", "SZ0001"},
      {"an S and a letter inside a code start the next code", "SHSHSH", "SHSSHSSH"},
      {"an S inside a code is copied and starts nothing", "SH6S0000" + std::string(4, '\0'), "SH6S0000"},
  };
  for (auto& c : cases) EXPECT_EQ(orv::ScanBlock(c.bytes), c.list) << c.what;
  EXPECT_EQ(orv::NormaliseList(" \x01SH60 000 SZ\x01" "00\t"), "SH60000SZ\x01" "00");
}

TEST_F(Block, RewriteDropsStrayBytesAndSpacesAndKeepsTheGrid) {
  // Operations 4, 5 and -1 change no entry but rewrite the normalised list: the stray bytes go,
  // the space goes, and the 15 characters left put the zero bytes after the eighth.
  for (float op : {4.0f, 5.0f, -1.0f}) {
    PutFile(kFile, Bytes("A5 00 51 FF") + "xx SH60 000" + std::string(4, '\0') + "SX1" + "SZ000001zz");
    EXPECT_EQ(Blk(op), 1.0f) << op;
    EXPECT_EQ(Hex(GetFile(kFile)), "A5 00 51 FF 53 48 36 30 30 30 30 53 00 00 00 00 5A 30 30 30 30 30 31") << op;
  }
  // A list of fewer than eight characters leaves the header alone.
  PutFile(kFile, Bytes("A5 00 51 FF") + "SH6000");
  EXPECT_EQ(Blk(4), 1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), "A5 00 51 FF");
}

TEST_F(Block, AddRemoveAndClear) {
  EXPECT_EQ(Blk(1), 1.0f);  // a missing file: header and one entry
  EXPECT_EQ(Hex(GetFile(kFile)), "A5 00 51 FF 53 48 36 30 30 30 30 30 00 00 00 00");
  EXPECT_EQ(Blk(1, "000001"), 1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), kExample);
  PutFile(kFile, Bytes(kExample) + "junk");
  EXPECT_EQ(Blk(1), 1.0f);  // already listed: unchanged, still rewritten
  EXPECT_EQ(Hex(GetFile(kFile)), kExample);

  PutFile(kFile, orv::BlockBytes("SH600000SZ000001SH600000"));
  EXPECT_EQ(Blk(0), 1.0f);  // every occurrence goes
  EXPECT_EQ(Hex(GetFile(kFile)), "A5 00 51 FF 53 5A 30 30 30 30 30 31 00 00 00 00");
  EXPECT_EQ(Blk(3), 1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), "A5 00 51 FF");
}

TEST_F(Block, CodeOfOtherLengthShiftsLaterEntriesAgainstTheGrid) {
  PutFile(kFile, orv::BlockBytes("SH600000"));
  EXPECT_EQ(Blk(1, "6000001"), 1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)),
            "A5 00 51 FF 53 48 36 30 30 30 30 30 00 00 00 00 53 48 36 30 30 30 30 30 00 00 00 00 31");
  EXPECT_EQ(Blk(2), 2.0f);  // 17 characters: 2.125 rounds to 2
}

TEST_F(Block, CountAndTestNeverWrite) {
  EXPECT_EQ(Blk(2), 0.0f);
  EXPECT_EQ(Blk(6), 0.0f);
  EXPECT_FALSE(Exists(kFile));
  PutFile(kFile, Bytes(kExample) + "SH60");  // 20 characters: 2.5 rounds to 2
  plat::native::FailOp(plat::native::Op::Write);
  EXPECT_EQ(Blk(2), 2.0f);
  EXPECT_EQ(Blk(6), 1.0f);
  EXPECT_EQ(Blk(6, "000002"), 0.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), std::string(kExample) + " 53 48 36 30");
  EXPECT_EQ(Blk(1, "000002"), -1.0f);  // a refused write of an editing call
  EXPECT_EQ(Hex(GetFile(kFile)), std::string(kExample) + " 53 48 36 30");
}

TEST_F(Block, FileNamesOfBothFamilies) {
  struct { float p2; bool hasP3; float p3; std::string path; } cases[] = {
      {3, false, 0, kMine + "3.BLK"},
      {2.5f, false, 0, kMine + "2.BLK"},
      {0, false, 0, kMine + ".BLK"},
      {-2, false, 0, kMine + ".BLK"},
      {0, true, 0, kOwn + ".BLK"},       // present counts, whatever the value
      {12, true, -7, kOwn + "12.BLK"},
  };
  for (auto& c : cases) {
    HostCall call;
    call.P(1, 1).P(2, c.p2);
    if (c.hasP3) call.P(3, c.p3);
    EXPECT_EQ(call.Run(OrvBLK), 1.0f) << c.path;
    EXPECT_EQ(Hex(GetFile(c.path)), "A5 00 51 FF 53 48 36 30 30 30 30 30 00 00 00 00") << c.path;
  }
}

TEST_F(Block, FailuresEndWithMinusOne) {
  orv::HostDir = "C:\\Other\\";  // no block folder: nothing can be written
  EXPECT_EQ(Blk(1), -1.0f);
  EXPECT_EQ(Blk(2), 0.0f);       // counting needs no file
  orv::HostDir = "C:\\Host\\";
  PutFile(kFile, Bytes(kExample));
  plat::native::FailOp(plat::native::Op::Read);
  EXPECT_EQ(Blk(2), -1.0f);
  EXPECT_EQ(Blk(0), -1.0f);
  EXPECT_EQ(Hex(GetFile(kFile)), kExample);
}

}  // namespace
