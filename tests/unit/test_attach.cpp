// The attach step: the store-file extension, the host and data folders, the decimal separator.
#include <gtest/gtest.h>

#include "frame/HostFunc.h"
#include "frame/attach.h"
#include "frame/convert.h"
#include "native_fixture.h"

namespace {

TEST(MemFileExt, FromTheLibrarysFileName) {
  // The length is 165 bytes (3 + 140 + 1 + 20 + 1), so a cut at 128 would fall inside the folder
  // of d's and lose the file name that the extension is taken from.
  const std::string deep = "C:\\" + std::string(140, 'd') + "\\" + std::string(20, 'e') + "\\";
  struct {
    std::string path;
    const char* ext;
  } cases[] = {
      {"C:\\Stock\\OrvDll.dll", ".OrvDll"},
      {"C:\\Stock\\OrvDll", ".OrvDll"},
      {"C:\\Stock\\m.b.dll", ".m.b"},
      {"C:\\Stock\\x.dll.dll", ".x.dll"},
      {"C:\\Stock\\OrvDll .dll", ".OrvDll"},
      {"C:\\Stock\\Test.dll", ".Test"},
      {"D:Orv.dll", ".Orv"},
      {"C:\\a.b\\Orv", ".Orv"},  // a period in a folder is no extension
      // Paths deeper than 128 bytes keep their whole name.
      {deep + "Test.dll", ".Test"},
      {deep + "OrvDll.dll", ".OrvDll"},
      // The second byte of a double-byte character is no backslash (0x5C) and no period.
      {"C:\\\x81\x5C" "Orv.dll", ".\x81\x5C" "Orv"},
      {"C:\\Stock\\\xB9\x2E.dll", ".\xB9\x2E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(orv::MemFileExtFor(c.path), c.ext);
  }
  // Guards the premise of the two deep rows: with shorter folders they would still pass but show
  // nothing about long paths.
  EXPECT_GT(deep.size(), 128u);
}

TEST(FolderOf, UpToTheLastBackslashOrColon) {
  EXPECT_EQ(orv::FolderOf("D:\\Stock\\Host.exe"), "D:\\Stock\\");
  EXPECT_EQ(orv::FolderOf("D:Host.exe"), "D:");
  EXPECT_EQ(orv::FolderOf("Host.exe"), "");
  // 0x5C is here the second byte of the character that 0x81 begins, so the last real backslash is
  // the one after the colon.
  EXPECT_EQ(orv::FolderOf("D:\\\x81\x5CHost.exe"), "D:\\");
}

class Attach : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    // Emptied so that the values a test finds afterwards must come from AttachStep and not from an
    // earlier test.
    orv::HostDir = orv::DataDir = orv::MemFileExt = "";
    orv::DecimalSeparator = '.';
    plat::native::SetModulePath("C:\\Stock\\OrvDll.dll");
    plat::native::SetHostExePath("C:\\Stock\\Host.exe");
    // USERDATA is left out on purpose; the tests that need it add it themselves.
    MakeDirs("C:\\Stock");
  }
  void TearDown() override {
    // The separator outlives the test, and the locale test leaves a comma in it.
    orv::DecimalSeparator = '.';
    NativeTest::TearDown();
  }
};

TEST_F(Attach, CreatesTheDataFolderUnderAnExistingUserData) {
  MakeDirs("C:\\Stock\\USERDATA");
  orv::AttachStep();
  EXPECT_EQ(orv::HostDir, "C:\\Stock\\");
  EXPECT_EQ(orv::DataDir, "C:\\Stock\\USERDATA\\OrvData");
  EXPECT_EQ(orv::MemFileExt, ".OrvDll");
  EXPECT_TRUE(plat::DirExists("C:\\Stock\\USERDATA\\OrvData"));
}

TEST_F(Attach, WithoutUserDataNothingIsCreated) {
  orv::AttachStep();
  // The path is set even where the folder is missing; USERDATA decides about creation alone.
  EXPECT_EQ(orv::DataDir, "C:\\Stock\\USERDATA\\OrvData");
  EXPECT_FALSE(Exists("C:\\Stock\\USERDATA"));
}

TEST_F(Attach, LeavesAnExistingDataFolderAsItIs) {
  MakeDirs("C:\\Stock\\USERDATA\\OrvData");
  PutFile("C:\\Stock\\USERDATA\\OrvData\\keep.txt", "kept");
  orv::AttachStep();
  EXPECT_EQ(GetFile("C:\\Stock\\USERDATA\\OrvData\\keep.txt"), "kept");
}

TEST_F(Attach, UnreadableModulePathFallsBackToTxtAndGoesOn) {
  MakeDirs("C:\\Stock\\USERDATA");
  // The host folder comes from the executable's path, which stays readable, so the data folder can
  // still be made.
  plat::native::SetModulePath("");
  orv::AttachStep();
  EXPECT_EQ(orv::MemFileExt, ".txt");
  EXPECT_TRUE(plat::DirExists("C:\\Stock\\USERDATA\\OrvData"));
}

TEST_F(Attach, FailedFolderCreationIsSilent) {
  MakeDirs("C:\\Stock\\USERDATA");
  // MakeDirs calls mkdir directly, so this switch is aimed at the attach step's own creation.
  plat::native::FailOp(plat::native::Op::CreateDir);
  orv::AttachStep();
  EXPECT_EQ(orv::DataDir, "C:\\Stock\\USERDATA\\OrvData");
  EXPECT_FALSE(Exists("C:\\Stock\\USERDATA\\OrvData"));
}

TEST_F(Attach, TakesTheLocalesDecimalSeparator) {
  plat::native::SetDecimalSeparator(',');
  orv::AttachStep();
  EXPECT_EQ(orv::DecimalSeparator, ',');
  EXPECT_EQ(orv::FixedText(10.5f, 3), "10,500");
}

}  // namespace

namespace {

// Older builds saw a path longer than 128 bytes cut there, by whole characters.
TEST(CutPath, KeepsTheFirst128BytesWithoutSplittingACharacter) {
  const std::string a127(127, 'a');
  EXPECT_EQ(orv::CutPath(a127), a127);
  EXPECT_EQ(orv::CutPath(a127 + "bc"), a127 + "b");
  // 127 + 2 bytes would pass 128, so the whole character goes. The literal is split because c is a
  // hex digit and would extend the escape.
  EXPECT_EQ(orv::CutPath(a127 + "\xB9\xC9" "c"), a127);              // the character would straddle
  // One byte less in front: 126 + 2 is exactly 128, so the character stays and c is cut.
  EXPECT_EQ(orv::CutPath(a127.substr(1) + "\xB9\xC9" "c"), a127.substr(1) + "\xB9\xC9");
}

}  // namespace
