// Temporary files left behind by a writer killed mid-save: the old ones of the plug-in's own
// naming go, young ones and everything else stay; each folder is looked at once an hour.
#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>

#include "frame/TempFiles.h"
#include "frame/exports.h"
#include "hostfiles_fixture.h"

namespace {

using plat::native::Op;

class TempFiles : public HostFilesTest {
 protected:
  // A file last written `ageSeconds` ago.
  void PutAged(const std::string& winPath, long ageSeconds) {
    PutFile(winPath, "x");
    struct utimbuf t;
    t.actime = t.modtime = std::time(nullptr) - ageSeconds;
    ASSERT_EQ(::utime(plat::native::RealPath(winPath).c_str(), &t), 0);
  }
  int Lists(const std::function<void()>& body) {
    int lists = 0;
    plat::native::SetFaultHook([&lists](Op op, const std::string&) {
      if (op == Op::List) ++lists;
      return false;
    });
    body();
    plat::native::SetFaultHook(nullptr);
    return lists;
  }
  const std::string kDir = "C:\\Host\\USERDATA\\SelfData\\orv1";
};

TEST_F(TempFiles, OldTemporariesOfOurNamingGoTheRestStays) {
  MakeDirs(kDir);
  const long kHour = 3600;
  PutAged(kDir + "\\SH600000.dat.1234-5678.tmp", kHour + 60);   // the earlier naming, old
  PutAged(kDir + "\\~orv.99-100.tmp", 5 * kHour);               // the naming of today, old
  PutAged(kDir + "\\SZ000001.dat.1234-5679.tmp", kHour - 60);   // young: a save may be writing it
  PutAged(kDir + "\\~orv.1-2.tmp", -600);                       // from a clock ahead of ours
  PutAged(kDir + "\\notes.tmp", 9 * kHour);                     // not ours
  PutAged(kDir + "\\SH600000.dat", 9 * kHour);
  MakeDirs(kDir + "\\x.1-2.tmp");                               // a folder is no temporary file
  ASSERT_EQ(std::system(("touch -d '-2 hours' '" + plat::native::RealPath(kDir + "\\x.1-2.tmp") + "'").c_str()), 0);

  EXPECT_EQ(orv::SweepStaleTemporaries(kDir), 2);
  EXPECT_FALSE(Exists(kDir + "\\SH600000.dat.1234-5678.tmp"));
  EXPECT_FALSE(Exists(kDir + "\\~orv.99-100.tmp"));
  for (const char* kept : {"\\SZ000001.dat.1234-5679.tmp", "\\~orv.1-2.tmp", "\\notes.tmp", "\\SH600000.dat", "\\x.1-2.tmp"})
    EXPECT_TRUE(Exists(kDir + kept)) << kept;

  // A listing or a deletion that fails leaves the file for a later look.
  PutAged(kDir + "\\~orv.7-8.tmp", 2 * kHour);
  plat::native::FailOp(Op::List);
  EXPECT_EQ(orv::SweepStaleTemporaries(kDir), 0);
  plat::native::FailOp(Op::Delete);
  EXPECT_EQ(orv::SweepStaleTemporaries(kDir), 0);
  plat::native::SetFaultHook(nullptr);
  EXPECT_TRUE(Exists(kDir + "\\~orv.7-8.tmp"));
  EXPECT_EQ(orv::SweepStaleTemporaries(kDir), 1);
}

TEST_F(TempFiles, SavesLookAtTheirFoldersOnceAnHour) {
  MakeDirs(kDir);
  MakeDirs(orv::DataDir);
  MakeDirs("C:\\Host\\USERDATA\\block");
  PutAged(kDir + "\\SH600000.dat.1-2.tmp", 7200);
  PutAged(orv::DataDir + "\\~orv.3-4.tmp", 7200);
  PutAged(orv::DataDir + "\\~orv.5-6.tmp", 60);
  // The first save into a folder looks at it and at the data folder, where the temporary files
  // of host files are made.
  EXPECT_EQ(Lists([] { EXPECT_EQ(HostCall().P(1, 1).P(2, 3).Run(OrvSAVE), 1.0f); }), 2);
  EXPECT_FALSE(Exists(kDir + "\\SH600000.dat.1-2.tmp"));
  EXPECT_FALSE(Exists(orv::DataDir + "\\~orv.3-4.tmp"));
  EXPECT_TRUE(Exists(orv::DataDir + "\\~orv.5-6.tmp"));
  // Later saves into the same folders do not list them again; a save into a new folder does.
  EXPECT_EQ(Lists([] { EXPECT_EQ(HostCall().P(1, 1).P(2, 4).Run(OrvSAVE), 1.0f); }), 0);
  EXPECT_EQ(Lists([] { EXPECT_EQ(HostCall().P(1, 1).P(2, 0).Run(OrvBLK), 1.0f); }), 1);
  // Reads and calls that fail save nothing and look at nothing.
  EXPECT_EQ(Lists([] {
              orv::ForgetTemporarySweeps();
              EXPECT_EQ(HostCall().P(1, 1).P(2, 8888).Run(OrvSAVE), 4.0f);
              EXPECT_EQ(HostCall().P(1, 6).P(2, 0).Run(OrvBLK), 1.0f);
            }),
            0);
  EXPECT_EQ(Lists([] { orv::RemoveStaleTemporaries("C:\\HOST\\userdata\\SelfData\\ORV1"); }), 1);
  EXPECT_EQ(Lists([] { orv::RemoveStaleTemporaries("C:\\Host\\USERDATA\\SelfData\\orv1"); }), 0);  // any case
}

}  // namespace
