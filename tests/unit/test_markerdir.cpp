// OrvDIR: marker files, set folders, counting and clearing with every kind of entry.
#include <gtest/gtest.h>

#include "frame/exports.h"
#include "hostfiles/MarkerDir.h"
#include "hostfiles_fixture.h"

namespace {

// Drives OrvDIR one host call at a time and checks both the number returned and the files left on
// the simulated disk. The first parameter picks the set, a numbered folder under the data folder;
// the second picks the operation: 0 unmarks, 1 marks, 2 counts, 3 clears and 6 asks whether the
// stock is marked. Calls within a test share those folders, so their order matters.
class Marker : public HostFilesTest {
 protected:
  static float Dir(float set, float op, const std::string& code = "600000", float price = 10.0f) {
    return HostCall().P(1, set).P(2, op).Code(code).Price(price).Run(OrvDIR);
  }
  const std::string kSet5 = "C:\\Host\\USERDATA\\OrvData\\5";
};

TEST_F(Marker, MarkTwiceKeepsTheFirstFile) {
  EXPECT_EQ(Dir(5, 1, "600000", 10.0f), 1.0f);
  // A marker is 20 bytes: the price as a little-endian 32-bit float, here 10.0 = 0x41200000, then
  // 16 zero bytes. Had the second marking replaced it, the file would begin with 00 00 48 41 for
  // 12.5.
  EXPECT_EQ(GetFile(kSet5 + "\\SH600000.orv"), Bytes("00 00 20 41") + std::string(16, '\0'));
  EXPECT_EQ(Dir(5, 1, "600000", 12.5f), 0.0f);
  EXPECT_EQ(Hex(GetFile(kSet5 + "\\SH600000.orv").substr(0, 4)), "00 00 20 41");
  EXPECT_EQ(Dir(5, 6), 1.0f);
  EXPECT_EQ(Dir(5, 6, "000001"), 0.0f);
  EXPECT_EQ(Dir(5, 1, "000001", 12.5f), 1.0f);
  EXPECT_EQ(Hex(GetFile(kSet5 + "\\SZ000001.orv").substr(0, 4)), "00 00 48 41");
}

TEST_F(Marker, UnmarkReportsWhetherTheMarkExisted) {
  EXPECT_EQ(Dir(5, 0), 0.0f);
  EXPECT_TRUE(Exists(kSet5));  // the folders are made even for an unmarked stock
  Dir(5, 1);
  EXPECT_EQ(Dir(5, 0), 1.0f);
  EXPECT_FALSE(Exists(kSet5 + "\\SH600000.orv"));
  Dir(5, 1);
  plat::native::FailOp(plat::native::Op::Delete);
  EXPECT_EQ(Dir(5, 0), 1.0f);  // a refused deletion still counts
  EXPECT_TRUE(Exists(kSet5 + "\\SH600000.orv"));
}

TEST_F(Marker, SetNumbersAndOperationsThatDoNothing) {
  EXPECT_EQ(Dir(-2, 1), 1.0f);
  EXPECT_TRUE(Exists("C:\\Host\\USERDATA\\OrvData\\-2\\SH600000.orv"));
  EXPECT_EQ(Dir(2.5f, 1), 1.0f);
  EXPECT_TRUE(Exists("C:\\Host\\USERDATA\\OrvData\\2\\SH600000.orv"));
  // An operation without a meaning still makes the set's folder, but no marker in it.
  for (float op : {4.0f, 5.0f, -1.0f, 7.0f}) EXPECT_EQ(Dir(9, op), 0.0f) << op;
  EXPECT_TRUE(Exists("C:\\Host\\USERDATA\\OrvData\\9"));
  EXPECT_FALSE(Exists("C:\\Host\\USERDATA\\OrvData\\9\\SH600000.orv"));
}

TEST_F(Marker, CountAndClearSeeEntriesOfEveryKind) {
  EXPECT_EQ(Dir(5, 2), 0.0f);
  EXPECT_EQ(Dir(5, 3), 0.0f);
  for (const char* code : {"600000", "000001", "300750"}) Dir(5, 1, code);
  MakeDirs(kSet5 + "\\x.orv");
  PutFile(kSet5 + "\\notes.txt", "keep");
  // Three markers and the folder x.orv give 4; notes.txt lacks the extension and is left out.
  EXPECT_EQ(Dir(5, 2), 4.0f);
  plat::native::FailOp(plat::native::Op::Delete, -1, "SZ000001");
  EXPECT_EQ(Dir(5, 3), 4.0f);
  EXPECT_FALSE(Exists(kSet5 + "\\SH600000.orv"));
  EXPECT_FALSE(Exists(kSet5 + "\\SZ300750.orv"));
  EXPECT_TRUE(Exists(kSet5 + "\\SZ000001.orv"));  // refused, yet counted
  EXPECT_TRUE(Exists(kSet5 + "\\x.orv"));         // a folder is no file to delete
  EXPECT_EQ(GetFile(kSet5 + "\\notes.txt"), "keep");
  plat::native::FailOp(plat::native::Op::List);
  EXPECT_EQ(Dir(5, 2), -1.0f);  // a listing that fails cannot tell how many there are
  EXPECT_EQ(Dir(5, 3), -1.0f);
  plat::native::SetFaultHook(nullptr);
  // The refused SZ000001.orv and the folder x.orv remain, which makes 2.
  EXPECT_EQ(Dir(5, 2), 2.0f);   // and deletes nothing
}

TEST_F(Marker, FolderThatCannotBeMadeGivesZero) {
  // The base fixture is set up again by itself, so that the parent of the data folder is missing.
  NativeTest::TearDown();
  NativeTest::SetUp();  // a host folder without USERDATA
  orv::DataDir = "C:\\Host\\USERDATA\\OrvData";
  // Counting and clearing give 0 here, not the -1 of a failed listing.
  for (float op : {0.0f, 1.0f, 2.0f, 3.0f, 6.0f, 4.0f}) EXPECT_EQ(Dir(5, op), 0.0f) << op;
  EXPECT_FALSE(Exists("C:\\Host\\USERDATA"));

  MakeDirs("C:\\Host\\USERDATA\\OrvData");
  plat::native::FailOp(plat::native::Op::CreateDir);
  EXPECT_EQ(Dir(5, 1), 0.0f);
  EXPECT_FALSE(Exists(kSet5));
}

TEST_F(Marker, FailedMarkingIsSwallowed) {
  plat::native::FailOp(plat::native::Op::Write);
  // The same 0 as for a stock already marked, so only operation 6 or the file itself tells the two
  // apart.
  EXPECT_EQ(Dir(5, 1), 0.0f);
  EXPECT_FALSE(Exists(kSet5 + "\\SH600000.orv"));
  plat::native::SetFaultHook(nullptr);
  MakeDirs(kSet5 + "\\SH600000.orv");  // a folder in the marker file's place
  EXPECT_EQ(Dir(5, 1), 0.0f);
}

}  // namespace
