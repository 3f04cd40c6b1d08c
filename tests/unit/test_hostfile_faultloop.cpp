// The fault loop over the host-file calls: every file operation of each call failed in turn and
// every write cut short, with and without the host holding the file open. Each run must answer
// the success or the failure value and leave every file with exactly its old or its new bytes,
// and no temporary file behind.
#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>

#include <iostream>

#include "fault_loop.h"
#include "frame/TempFiles.h"
#include "frame/exports.h"
#include "hostfiles/BlockFile.h"
#include "hostfiles/MarkerDir.h"
#include "hostfiles_fixture.h"

namespace {

using faultloop::Holds;
using faultloop::Scenario;
using plat::native::Op;

constexpr std::int32_t kJan2Open = 1704159000;  // 2024-01-02 09:30 at UTC+8
constexpr std::int32_t kJan3Open = 1704245400;  // 2024-01-03 09:30
// Eight bytes each, little-endian: a 32-bit time, then a 32-bit float. In the 2 January record, 70
// B4 93 65 is 0x6593B470 = 1704178800, which is kJan2Open plus 19800 seconds (five and a half
// hours), and 00 00 50 40 is 0x40500000 = 3.25. The calls pass the opening time, yet the expected
// record carries 15:00 of that day.
const char kJan1Record[] = "70 62 92 65 00 00 80 3F";  // 2024-01-01 15:00, 1
const char kJan2Record[] = "70 B4 93 65 00 00 50 40";  // 2024-01-02 15:00, 3.25
const char kJan2Five[] = "70 B4 93 65 00 00 A0 40";    // the same day, 5
const char kJan3Record[] = "F0 05 95 65 00 00 00 C0";  // 2024-01-03 15:00, -2

// Each path is built from the ones above it. Initialisation within one source file runs top to
// bottom, so moving a line above the one it uses would read an unconstructed string.
const std::string kSelfData = "C:\\Host\\USERDATA\\SelfData";
const std::string kSeriesDir = kSelfData + "\\orv1";
const std::string kSeries = kSeriesDir + "\\SH600000.dat";
const std::string kOth = kSelfData + "\\orv1.oth";
const std::string kBlockDir = "C:\\Host\\USERDATA\\block";
// The block with number 0, whose name has no digit before the extension. The dot ends the last hex
// escape; a hex digit there would be swallowed by it and need a split literal.
const std::string kBlock = kBlockDir + "\\\xD7\xD4\xD1\xA1\xB9\xC9.BLK";
const std::string kDataDir = "C:\\Host\\USERDATA\\OrvData";
const std::string kSet5 = kDataDir + "\\5";

// Base gives the folders, a test adds the files, the call and the permitted answers, and RunAll
// hands each scenario to the fault loop. The lambdas capture the fixture, so a scenario must not
// outlive its test.
class HostFileFaultLoop : public HostFilesTest {
 protected:
  // An installed host: its data folder, series folder and block folder.
  Scenario Base(const std::string& name, bool seriesFolder = true) {
    Scenario s;
    s.name = name;
    s.setUp = [this, seriesFolder] {
      MakeDirs(kDataDir);
      MakeDirs(seriesFolder ? kSeriesDir : kSelfData);
      MakeDirs(kBlockDir);
      // Takes no argument, so what it resets lies outside any one scenario; a setUp that replaces
      // this one has to call it too.
      orv::ForgetTemporarySweeps();
    };
    // The set folder is listed although it is not made here: the marker scenarios either make it
    // in their setUp or leave that to the call.
    s.watch = {kSelfData, kSeriesDir, kBlockDir, kDataDir, kSet5};
    return s;
  }
  // The same scenario with the host holding the file open: every rename over it is refused.
  static Scenario Held(Scenario s, const std::string& file) {
    // Works on a copy, so the caller can queue both the plain scenario and the held one.
    s.name += ", held by the host";
    // Refuses renames for this one path and lets the other operations through, which leaves
    // writing in place open to the call.
    s.standing = [file](Op op, const std::string& path) { return op == Op::Rename && path == file; };
    return s;
  }
  static std::function<double()> Call(HostCall c, std::int32_t (*fn)(TFormulaArgs*)) {
    // Owns its copy of the call, because the builder at the call site is a temporary. The answers
    // used here, such as 3.25 and -1, are exact in a float, so widening to double keeps them
    // comparable.
    return [c, fn]() mutable { return static_cast<double>(c.Run(fn)); };
  }
  void RunAll(const std::vector<Scenario>& scenarios) {
    faultloop::Tally sum;
    for (const Scenario& s : scenarios) {
      const faultloop::Tally t = faultloop::Run(s);
      // A scenario that performed no file operation would have nothing to fail and would pass
      // without testing anything.
      EXPECT_GT(t.operations, 0) << s.name;
      sum.operations += t.operations;
      sum.faultPoints += t.faultPoints;
      sum.cutPoints += t.cutPoints;
    }
    std::cout << "fault loop: " << scenarios.size() << " scenarios, " << sum.faultPoints << " failed operations, "
              << sum.cutPoints << " cut writes" << std::endl;
  }
  static std::string B(const std::string& hex) { return Bytes(hex); }
};

TEST_F(HostFileFaultLoop, SelfData) {
  // Without P(3, 1) a save leaves just the new record, so 16 bytes shrink to 8. With it, a record
  // of the same day is replaced (3.25 becomes 5) and a later day is appended. Without the series
  // folder the value goes to the .oth file instead.
  struct Save {
    const char* name;
    bool seriesFolder, dataFolder;
    std::string file;
    faultloop::Content before, after;
    HostCall call;
  } saves[] = {
      {"OrvSAVE single record", true, true, kSeries, B(kJan1Record) + B(kJan2Record), B(kJan3Record),
       HostCall().P(1, 1).P(2, -2).Time(kJan3Open)},
      {"OrvSAVE history, same day", true, true, kSeries, B(kJan1Record) + B(kJan2Record),
       B(kJan1Record) + B(kJan2Five), HostCall().P(1, 1).P(2, 5).P(3, 1).Time(kJan2Open)},
      {"OrvSAVE history, later day", true, true, kSeries, B(kJan2Record), B(kJan2Record) + B(kJan3Record),
       HostCall().P(1, 1).P(2, -2).P(3, 1).Time(kJan3Open)},
      {"OrvSAVE history, no file yet", true, true, kSeries, std::nullopt, B(kJan3Record),
       HostCall().P(1, 1).P(2, -2).P(3, 1).Time(kJan3Open)},
      {"OrvSAVE .oth file", false, true, kOth, B(kJan2Record), B(kJan3Record),
       HostCall().P(1, 1).P(2, -2).Code("000001").Time(kJan3Open)},
      {"OrvSAVE .oth file, no data folder", false, false, kOth, B(kJan2Record), B(kJan2Record) + B(kJan3Record),
       HostCall().P(1, 1).P(2, -2).P(3, 1).Time(kJan3Open)},
  };
  std::vector<Scenario> all;
  for (const Save& v : saves) {
    Scenario s = Base(v.name, v.seriesFolder);
    if (!v.dataFolder)
      s.setUp = [this] {
        // Replaces the setUp from Base instead of extending it, since that one would make the data
        // folder.
        MakeDirs(kSelfData);
        orv::ForgetTemporarySweeps();
      };
    s.files = {{v.file, v.before, v.after}};
    s.action = Call(v.call, OrvSAVE);
    // Each answer is tied to the bytes it promises: 1 with the old bytes still there is as wrong
    // as -1 with the new ones.
    s.answers = {{1.0, Holds::New}, {-1.0, Holds::Old}};
    all.push_back(s);
    all.push_back(Held(s, v.file));
  }
  {
    Scenario s = Base("OrvSAVE read");
    // Before and after are the same, since a read must not alter the file. The expected 3.25 is
    // the value of the later record.
    s.files = {{kSeries, B(kJan1Record) + B(kJan2Record), B(kJan1Record) + B(kJan2Record)}};
    s.action = Call(HostCall().P(1, 1).P(2, 8888), OrvSAVE);
    s.answers = {{3.25, Holds::Old}, {-1.0, Holds::Old}};
    all.push_back(s);
    all.push_back(Held(s, kSeries));
  }
  RunAll(all);
}

TEST_F(HostFileFaultLoop, Block) {
  const std::string example = orv::BlockBytes("SH600000SZ000001");
  const std::vector<faultloop::Answer> stores = {{1.0, Holds::New}, {-1.0, Holds::Old}};
  // Hides plat::native::Op within this test. The op field is passed as P(1): 1 adds, 0 removes, 3
  // clears, 2 counts and 6 tests.
  struct Op {
    const char* name;
    float op;
    const char* code;
    std::string after;
    std::vector<faultloop::Answer> answers;
  } ops[] = {
      {"OrvBLK add", 1, "300750", orv::BlockBytes("SH600000SZ000001SZ300750"), stores},
      {"OrvBLK add to no file", 1, "300750", orv::BlockBytes("SZ300750"), stores},
      {"OrvBLK remove", 0, "000001", orv::BlockBytes("SH600000"), stores},
      {"OrvBLK clear", 3, "600000", orv::BlockBytes(""), stores},
      {"OrvBLK count", 2, "600000", example, {{2.0, Holds::Old}, {-1.0, Holds::Old}}},
      {"OrvBLK test", 6, "000001", example, {{1.0, Holds::Old}, {-1.0, Holds::Old}}},
  };
  std::vector<Scenario> all;
  {
    // Old temporary files beside the block and in the data folder: the save removes them, and a
    // failed listing or deletion of them changes nothing the call answers or writes.
    Scenario s = Base("OrvBLK add, old temporary files about");
    // Copied before setUp is overwritten, so the new function calls the old one and not itself.
    auto base = s.setUp;
    s.setUp = [this, base] {
      base();
      for (const std::string& f : {kBlockDir + "\\x.BLK.12-34.tmp", kDataDir + "\\~orv.56-78.tmp"}) {
        PutFile(f, "stale");
        struct utimbuf t;
        // Set after PutFile, as writing would renew the time. The files are dated two hours back
        // so that they count as old.
        t.actime = t.modtime = std::time(nullptr) - 7200;
        ::utime(plat::native::RealPath(f).c_str(), &t);
      }
    };
    s.files = {{kBlock, example, orv::BlockBytes("SH600000SZ000001SZ300750")}};
    s.action = Call(HostCall().P(1, 1).P(2, 0).Code("300750"), OrvBLK);
    s.answers = stores;
    s.check = [this](double answer) {
      if (answer == 1.0) {
        // One injected fault may keep one of the two files from being removed, so a successful
        // save fails the check only when both are left.
        EXPECT_FALSE(Exists(kBlockDir + "\\x.BLK.12-34.tmp") && Exists(kDataDir + "\\~orv.56-78.tmp"));
      }
    };
    all.push_back(s);
  }
  for (const Op& o : ops) {
    Scenario s = Base(o.name);
    // The row's name decides whether the block exists beforehand; renaming that row would change
    // what it tests.
    const bool fresh = std::string(o.name).find("no file") != std::string::npos;
    s.files = {{kBlock, fresh ? faultloop::Content() : faultloop::Content(example), o.after}};
    s.action = Call(HostCall().P(1, o.op).P(2, 0).Code(o.code), OrvBLK);
    s.answers = o.answers;
    all.push_back(s);
    all.push_back(Held(s, kBlock));
  }
  RunAll(all);
}

TEST_F(HostFileFaultLoop, Marker) {
  const std::string mark = orv::MarkerBytes(10.0f);
  const std::string marks[] = {kSet5 + "\\SH600000.orv", kSet5 + "\\SZ000001.orv", kSet5 + "\\SZ300750.orv"};
  // Wraps the setUp it is given, so the set folder is made after the folders of Base.
  auto withSet = [this](Scenario s) {
    auto base = s.setUp;
    s.setUp = [this, base] {
      base();
      MakeDirs(kSet5);
    };
    return s;
  };
  std::vector<Scenario> all;
  {
    Scenario s = withSet(Base("OrvDIR mark"));
    s.files = {{marks[0], std::nullopt, mark}};
    s.action = Call(HostCall().P(1, 5).P(2, 1).Price(10.0f), OrvDIR);
    // A mark that cannot be written gives 0; a probe that cannot tell, -1.
    s.answers = {{1.0, Holds::New}, {0.0, Holds::Old}, {-1.0, Holds::Old}};
    all.push_back(s);
  }
  {
    Scenario s = Base("OrvDIR mark, set folder to be made");
    s.files = {{marks[0], std::nullopt, mark}};
    // The call may create the folder and then fail to write the mark, so the folder may remain
    // even when the answer is a failure.
    s.mayAppear = {kSet5};
    s.action = Call(HostCall().P(1, 5).P(2, 1).Price(10.0f), OrvDIR);
    s.answers = {{1.0, Holds::New}, {0.0, Holds::Old}, {-1.0, Holds::Old}};
    all.push_back(s);
  }
  {
    Scenario s = withSet(Base("OrvDIR mark, marked already"));
    // The stored price, 7, differs from the 10 of the call, so overwriting an existing mark would
    // show in the bytes.
    s.files = {{marks[0], orv::MarkerBytes(7.0f), orv::MarkerBytes(7.0f)}};
    s.action = Call(HostCall().P(1, 5).P(2, 1).Price(10.0f), OrvDIR);
    s.answers = {{0.0, Holds::Old}, {-1.0, Holds::Old}};
    all.push_back(s);
  }
  {
    Scenario s = withSet(Base("OrvDIR unmark"));
    s.files = {{marks[0], mark, std::nullopt}};
    s.action = Call(HostCall().P(1, 5).P(2, 0), OrvDIR);
    // A refused deletion still counts.
    s.answers = {{1.0, Holds::OldOrNew}, {-1.0, Holds::Old}};
    all.push_back(s);
  }
  {
    Scenario s = withSet(Base("OrvDIR clear"));
    for (const std::string& m : marks) s.files.push_back({m, mark, std::nullopt});
    s.action = Call(HostCall().P(1, 5).P(2, 3), OrvDIR);
    // The answer counts the three marks found, whether or not each deletion succeeded, so some may
    // remain. After -1 all three must still be there.
    s.answers = {{3.0, Holds::OldOrNew}, {-1.0, Holds::Old}};
    all.push_back(s);
  }
  {
    Scenario s = withSet(Base("OrvDIR count"));
    for (const std::string& m : marks) s.files.push_back({m, mark, mark});
    s.action = Call(HostCall().P(1, 5).P(2, 2), OrvDIR);
    s.answers = {{3.0, Holds::Old}, {-1.0, Holds::Old}};
    all.push_back(s);
  }
  {
    Scenario s = withSet(Base("OrvDIR test"));
    s.files = {{marks[0], mark, mark}};
    s.action = Call(HostCall().P(1, 5).P(2, 6), OrvDIR);
    s.answers = {{1.0, Holds::Old}, {-1.0, Holds::Old}};
    all.push_back(s);
  }
  RunAll(all);
}

}  // namespace
