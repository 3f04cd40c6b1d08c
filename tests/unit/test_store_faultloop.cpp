// The memory stores under file faults, in the manner of the host-file fault loop: loading, a
// background save of each store and the detach step, each run once for every file operation
// failing in turn and every write cut short. A store file always holds its old bytes or its new
// ones, no temporary file is left, and no line a call answered as kept is lost: what a save could
// not write, the detach step writes.
#include <gtest/gtest.h>

#include <cstdio>

#include "fault_loop.h"
#include "frame/TempFiles.h"
#include "memory_fixture.h"

namespace {

using namespace orv;
using faultloop::Holds;
using faultloop::Scenario;

class StoreFaultLoop : public MemoryTest {
 protected:
  static std::string Old(std::int32_t kind) {
    if (kind == kMemData1) {
      std::string s;
      for (int i = 0; i < 2000; ++i) s += "0.500\r\n";
      return s;
    }
    return kind == kMemBlk ? "Orv1OrvSZ000001\r\n" : "Orv1OrvSZ000001=2.000\r\n";
  }
  static std::string New(std::int32_t kind) {
    if (kind == kMemData1) return "9.000\r\n" + Old(kind).substr(7);
    return Old(kind) + (kind == kMemBlk ? "Orv3OrvSH600000\r\n" : "Orv3OrvSH600000=9.000\r\n");
  }
  // The call that changes the store of kind: its answer (1, or -1 when the store is absent).
  static double Change(std::int32_t kind) {
    if (kind == kMemBlk) return Call(OrvMEMBLK, {1, 3});
    if (kind == kMemData1) return Call(OrvMEMDATA1, {1, 0, 9});
    return Call(OrvMEMDATA2, {1, 3, 9});
  }
  // An installed host whose stores are not loaded yet, with the three store files laid out.
  Scenario Base(const std::string& name) {
    Scenario s;
    s.name = name;
    s.setUp = [this] {
      DataDir = "C:\\nowhere";
      ReleaseMemoryStores();
      DataDir = kDataDir;
      ForgetTemporarySweeps();
      MakeDirs(kDataDir);
    };
    for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind) s.files.push_back({Path(kind), Old(kind), Old(kind)});
    s.watch = {kDataDir};
    // The journal's folder, where a store that could not be read or saved is recorded.
    s.mayAppear = {std::string(kDataDir) + "\\Journal"};
    return s;
  }
  static void Sum(faultloop::Tally& sum, const faultloop::Tally& t) {
    sum.operations += t.operations;
    sum.faultPoints += t.faultPoints;
    sum.cutPoints += t.cutPoints;
  }
};

TEST_F(StoreFaultLoop, LoadSaveAndDetach) {
  faultloop::Tally sum;

  // Loading reads and never writes; a store that could not be read stays absent, and the detach
  // step then leaves its file as it was.
  {
    Scenario s = Base("load");
    s.action = [] {
      LoadMemoryStores();
      int present = 0;
      for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind) present |= (Present(kind) ? 1 : 0) << (kind - 1);
      return static_cast<double>(present);
    };
    for (int mask = 7; mask >= 0; --mask) s.answers.push_back({static_cast<double>(mask), Holds::Old});
    s.check = [this](double present) {
      for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind)
        if (static_cast<int>(present) >> (kind - 1) & 1) {
          EXPECT_EQ(JoinLines(StoreLines(kind)), Old(kind));
        }
      ReleaseMemoryStores();
      for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind) EXPECT_EQ(GetFile(Path(kind)), Old(kind));
    };
    const faultloop::Tally t = faultloop::Run(s);
    EXPECT_GE(t.operations, 3);
    Sum(sum, t);
  }

  for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind) {
    SCOPED_TRACE(kind);
    // A change saved in the background: a failed write is tried again, a save that could not be
    // done leaves the change pending for the detach step.
    {
      Scenario s = Base("background save of store " + std::to_string(kind));
      s.files[static_cast<std::size_t>(kind - 1)].after = New(kind);
      s.action = [kind] {
        LoadMemoryStores();
        return Change(kind);
      };
      s.answers = {{1.0, Holds::OldOrNew}, {-1.0, Holds::Old}};
      s.check = [this, kind](double answer) {
        ReleaseMemoryStores();
        EXPECT_EQ(GetFile(Path(kind)), answer == 1.0 ? New(kind) : Old(kind));
      };
      const faultloop::Tally t = faultloop::Run(s);
      EXPECT_GE(t.writes, 1);
      Sum(sum, t);
    }
    // The detach step writes the pending change; one refused or cut write is retried.
    {
      Scenario s = Base("detach with store " + std::to_string(kind) + " changed");
      s.files[static_cast<std::size_t>(kind - 1)].after = New(kind);  // the others are written unchanged
      s.action = [kind] {
        LoadMemoryStores();
        plat::native::RefuseThreads(true);
        const double answer = Change(kind);
        plat::native::RefuseThreads(false);
        ReleaseMemoryStores();
        return answer;
      };
      s.answers = {{1.0, Holds::New}, {-1.0, Holds::Old}};
      const faultloop::Tally t = faultloop::Run(s);
      EXPECT_GE(t.writes, 3);
      Sum(sum, t);
    }
  }
  RecordProperty("fault_points", sum.faultPoints);
  RecordProperty("cut_points", sum.cutPoints);
  std::printf("store fault loop: %d operations, %d failed-operation runs, %d cut-write runs\n", sum.operations,
              sum.faultPoints, sum.cutPoints);
}

}  // namespace
