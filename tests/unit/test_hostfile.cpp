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
  // Everything under USERDATA, one line per entry.
  std::string Tree() {
    std::string cmd = "cd '" + root_ + "/C/Host/USERDATA' && find . | sort";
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
                          "60\"00", "60|00", "60?00", "60*00", "60\t00", "60\x1F" "00", "600000\x81"};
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
  const std::string codes[] = {"600000", "600000.1", "ABC", "\xD6\xD0", "6\x95\x5C", "6\x81\x7C"};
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

TEST_F(HostFile, WriteFallsBackToADirectWriteWhenTheRenameIsRefused) {
  const std::string path = "C:\\Host\\USERDATA\\block\\a.BLK";
  PutFile(path, "old");
  plat::native::FailOp(plat::native::Op::Rename);
  orv::WriteHostFile(path, "new content");
  EXPECT_EQ(GetFile(path), "new content");

  // A temporary file that cannot be written: no fallback, the old file stays.
  plat::native::FailOp(plat::native::Op::Write, 1);
  EXPECT_THROW(orv::WriteHostFile(path, "lost"), orv::Failure);
  EXPECT_EQ(GetFile(path), "new content");

  // Rename refused and the direct write refused too: a failure.
  int writes = 0;
  plat::native::SetFaultHook([&writes](plat::native::Op op, const std::string&) {
    return op == plat::native::Op::Rename || (op == plat::native::Op::Write && ++writes == 2);
  });
  EXPECT_THROW(orv::WriteHostFile(path, "lost"), orv::Failure);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(GetFile(path), "new content");
  plat::native::SetFaultHook(nullptr);
  EXPECT_EQ(Tree().find(".tmp"), std::string::npos);  // no temporary file left behind
}

}  // namespace
