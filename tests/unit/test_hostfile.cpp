// What the host-file exports share: codes that must not reach a path, and the whole-file write
// with its fallback when the host holds the file open.
#include <gtest/gtest.h>

#include "frame/error.h"
#include "frame/exports.h"
#include "hostfiles/HostFile.h"
#include "hostfiles_fixture.h"

namespace {

class HostFile : public HostFilesTest {
 protected:
  void SetUp() override {
    HostFilesTest::SetUp();
    MakeDirs("C:\\Host\\USERDATA\\SelfData\\orv1");
    MakeDirs("C:\\Host\\USERDATA\\block");
  }
  // Everything under USERDATA (or a folder of it), one line per entry.
  std::string Tree(const std::string& below = "") {
    std::string cmd = "cd '" + root_ + "/C/Host/USERDATA" + below + "' && find . | sort";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) ::pclose(p);
    return out;
  }
};

TEST_F(HostFile, UnsafeCodesReadAndWriteNothing) {
  const char* unsafe[] = {"..\\..\\x", "..", "60..00", "60\\0000", "60/0000", "C:600000", "60<00", "60>00",
                          "60\"00", "60|00", "60?00", "60*00", "60\t00", "60\x1F" "00", "600000\x81",
                          // DEL, and lead bytes without a valid second byte: the separator or colon
                          // after them is no part of a character.
                          "60\x7F" "00", "0\x81/x", "\x81:x", "6\x81\x7F", "6\x81\x30", "6\xFE\xFF", "\x81\x5C\x81"};
  PutFile("C:\\Host\\USERDATA\\SelfData\\orv1\\SH600000.dat", Bytes("70 B4 93 65 00 00 50 40"));
  const std::string before = Tree();
  for (const char* code : unsafe) {
    SCOPED_TRACE(Hex(code));
    EXPECT_FALSE(orv::IsSafeCode(code));
    EXPECT_EQ(HostCall().P(1, 1).P(2, 3).Code(code).Run(OrvSAVE), -1.0f);
    EXPECT_EQ(HostCall().P(1, 1).P(2, 8888).Code(code).Run(OrvSAVE), -1.0f);
    EXPECT_EQ(HostCall().P(1, 1).P(2, 0).Code(code).Run(OrvBLK), -1.0f);
    EXPECT_EQ(HostCall().P(1, 3).P(2, 0).Code(code).Run(OrvBLK), -1.0f);
    EXPECT_EQ(HostCall().P(1, 5).P(2, 1).Code(code).Run(OrvDIR), -1.0f);
    EXPECT_EQ(HostCall().P(1, 5).P(2, 3).Code(code).Run(OrvDIR), -1.0f);
  }
  EXPECT_EQ(Tree(), before);
}

TEST_F(HostFile, OrdinaryAndDoubleByteCodesWork) {
  // 中, and two GBK characters whose second byte is "\" (5C) and "|" (7C).
  const std::string codes[] = {"600000", "600000.1", "ABC", "\xD6\xD0", "6\x95\x5C", "6\x81\x7C", "\x81\x40", "\xFE\xFE"};
  for (const std::string& code : codes) {
    SCOPED_TRACE(Hex(code));
    EXPECT_TRUE(orv::IsSafeCode(code));
    EXPECT_EQ(HostCall().P(1, 1).P(2, 3).P(4, 0).Code(code).Run(OrvSAVE), 1.0f);
    EXPECT_EQ(HostCall().P(1, 1).P(2, 8888).P(4, 0).Code(code).Run(OrvSAVE), 3.0f);
    EXPECT_EQ(HostCall().P(1, 5).P(2, 1).Code(code).Run(OrvDIR), 1.0f);
    EXPECT_EQ(HostCall().P(1, 5).P(2, 0).Code(code).Run(OrvDIR), 1.0f);
  }
  // The file name of a double-byte code stays one name inside the series folder.
  EXPECT_EQ(GetFile("C:\\Host\\USERDATA\\SelfData\\orv1\\6\x95\x5C").size(), 8u);
  EXPECT_EQ(GetFile("C:\\Host\\USERDATA\\SelfData\\orv1\\6\x81\x7C").size(), 8u);
  HostCall().P(1, 5).P(2, 1).Code("6\x95\x5C").Run(OrvDIR);
  EXPECT_EQ(GetFile("C:\\Host\\USERDATA\\OrvData\\5\\SH6\x95\x5C.orv").size(), 20u);
}

TEST_F(HostFile, DeviceNamesAreRefused) {
  for (const char* name : {"CON", "con", "NUL", "Aux", "PRN", "COM1", "lpt9", "CON.dat", "NUL .x"})
    EXPECT_TRUE(orv::IsDeviceName(name)) << name;
  for (const char* name : {"CONX", "COM", "COM10", "SHCON.dat", "600000"})
    EXPECT_FALSE(orv::IsDeviceName(name)) << name;
  // With code form 0 or 9 the code alone names the file, so "CON" would open the console.
  EXPECT_EQ(HostCall().P(1, 1).P(2, 3).P(4, 9).Code("CON").Run(OrvSAVE), -1.0f);
  EXPECT_EQ(HostCall().P(1, 1).P(2, 3).Code("CON").Run(OrvSAVE), 1.0f);  // SH.dat
}

TEST_F(HostFile, WriteGoesThroughATemporaryFileInTheDataFolderOrBesideTheFile) {
  using plat::native::Op;
  const std::string path = "C:\\Host\\USERDATA\\block\\a.BLK";
  MakeDirs(orv::DataDir);
  int writes = 0;
  plat::native::SetShortWrite([&writes](const std::string&, std::size_t size) {
    ++writes;
    return size;
  });
  PutFile(path, "old");
  orv::WriteHostFile(path, "new", std::string("old"));
  EXPECT_EQ(GetFile(path), "new");
  EXPECT_EQ(writes, 1);

  // A temporary file that cannot be made in the data folder is made beside the file.
  plat::native::FailOp(Op::Write, 1);
  orv::WriteHostFile(path, "newer", std::string("new"));
  EXPECT_EQ(GetFile(path), "newer");
  EXPECT_EQ(writes, 2);

  // Nowhere: a failure, and the old file stays.
  plat::native::FailOp(Op::Write);
  EXPECT_THROW(orv::WriteHostFile(path, "lost", std::string("newer")), orv::Failure);
  EXPECT_EQ(GetFile(path), "newer");

  // A data folder on another volume cannot take the temporary file across: beside the file.
  plat::native::SetFaultHook(nullptr);
  orv::DataDir = "D:\\Data";
  MakeDirs("D:\\Data");
  writes = 0;
  orv::WriteHostFile(path, "newest", std::string("newer"));
  EXPECT_EQ(GetFile(path), "newest");
  EXPECT_EQ(writes, 2);
  plat::native::SetShortWrite(nullptr);
  EXPECT_EQ(Tree().find(".tmp"), std::string::npos);
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + plat::native::RealPath("D:\\Data") + "')\"").c_str()), 0);
}

TEST_F(HostFile, RefusedRenameWritesInPlaceAndPutsBackWhatItCut) {
  using plat::native::Op;
  const std::string path = "C:\\Host\\USERDATA\\block\\a.BLK";
  plat::native::FailOp(Op::Rename);  // the host holds the file open
  PutFile(path, "old");
  orv::WriteHostFile(path, "new content", std::string("old"));
  EXPECT_EQ(GetFile(path), "new content");
  // Written over the old bytes in place: a shorter content leaves no tail of the longer one.
  orv::WriteHostFile(path, "short", std::string("new content"));
  EXPECT_EQ(GetFile(path), "short");

  // A file the call did not read is read for the putting back; a read that fails writes nothing.
  plat::native::SetFaultHook([](Op op, const std::string&) { return op == Op::Rename || op == Op::Read; });
  EXPECT_THROW(orv::WriteHostFile(path, "lost"), orv::Failure);
  EXPECT_EQ(GetFile(path), "short");

  // The direct write cannot even open the file: nothing to put back.
  int writes = 0;
  plat::native::SetFaultHook([&writes](Op op, const std::string&) {
    return op == Op::Rename || (op == Op::Write && ++writes == 2);
  });
  EXPECT_THROW(orv::WriteHostFile(path, "lost", std::string("short")), orv::Failure);
  EXPECT_EQ(GetFile(path), "short");

  // Cut part-way into a file that was not there: it is removed again.
  const std::string fresh = "C:\\Host\\USERDATA\\block\\b.BLK";
  plat::native::FailOp(Op::Rename);
  writes = 0;
  plat::native::SetShortWrite([&writes](const std::string&, std::size_t size) -> std::size_t {
    return ++writes == 2 ? 2 : size;
  });
  EXPECT_THROW(orv::WriteHostFile(fresh, "lost", orv::FileContent()), orv::Failure);
  EXPECT_FALSE(Exists(fresh));
  plat::native::SetShortWrite(nullptr);
  plat::native::SetFaultHook(nullptr);
  EXPECT_EQ(Tree().find(".tmp"), std::string::npos);  // no temporary file left behind
}

// Temporary files made in the data folder and renamed across give the same answers and the same
// files as temporary files made beside each file (the data folder missing).
TEST_F(HostFile, TemporariesInTheDataFolderChangeNoAnswerAndNoFile) {
  auto run = [this](bool dataFolder) {
    NativeTest::TearDown();
    NativeTest::SetUp();
    MakeDirs("C:\\Host\\USERDATA\\SelfData\\orv1");
    MakeDirs("C:\\Host\\USERDATA\\block");
    if (dataFolder) MakeDirs(orv::DataDir);
    std::uint32_t seed = 99;
    auto next = [&seed](std::uint32_t n) { return (seed = seed * 1103515245u + 12345u) / 65536u % n; };
    std::string answers;
    for (int i = 0; i < 300; ++i) {
      const std::string code = std::to_string(600000 + next(6));
      HostCall c;
      c.Code(code).Time(1704159000 + 86400 * static_cast<std::int32_t>(next(20)));
      float r;
      if (next(2) == 0) {
        c.P(1, static_cast<float>(1 + next(2))).P(2, static_cast<float>(next(100)) / 4);  // orv2 has no folder: .oth
        if (next(2)) c.P(3, 1);
        if (next(4) == 0) c.P(2, 8888);
        r = c.Run(OrvSAVE);
      } else {
        r = c.P(1, static_cast<float>(next(8))).P(2, static_cast<float>(next(3))).Run(OrvBLK);
      }
      answers += std::to_string(r) + " ";
    }
    return answers + Tree("/SelfData") + Tree("/block") + GetFile("C:\\Host\\USERDATA\\SelfData\\orv1\\SH600003.dat") +
           GetFile("C:\\Host\\USERDATA\\SelfData\\orv2.oth") + GetFile("C:\\Host\\USERDATA\\block\\\xD7\xD4\xD1\xA1\xB9\xC9" "2.BLK");
  };
  const std::string inDataFolder = run(true);
  const std::string beside = run(false);
  EXPECT_EQ(inDataFolder, beside);
  EXPECT_NE(inDataFolder.find("1.000000"), std::string::npos);
}

TEST_F(HostFile, TemporaryNames) {
  for (const char* name : {"~orv.12-34.tmp", "SH600000.dat.1234-5678.tmp", "x.1-2.tmp",
                           "\xD7\xD4\xD1\xA1\xB9\xC9.BLK.4242-17.tmp"})
    EXPECT_TRUE(plat::IsTemporaryName(name)) << name;
  for (const char* name : {".1-2.tmp", "a.1-.tmp", "a.-2.tmp", "a.12.tmp", "a1-2.tmp", "a.1-2.tmp.x", "notes.tmp",
                           "a.1-2.TMP", "a.1x-2.tmp", ".tmp", "~orv.12-34.dat"})
    EXPECT_FALSE(plat::IsTemporaryName(name)) << name;
}

}  // namespace
