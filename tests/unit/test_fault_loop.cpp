// The fault loop itself: it counts the operations of a sound write, fails each in turn, cuts each
// write short, and catches an action that leaves a cut file or a stray one.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "fault_loop.h"
#include "native_fixture.h"
#include "platform/platform.h"

namespace {

using faultloop::Holds;

class FaultLoop : public NativeTest {
 protected:
  faultloop::Scenario Replace(std::function<double()> action) {
    faultloop::Scenario s;
    s.name = "replace a file";
    s.setUp = [this] { MakeDirs("C:\\d"); };
    s.files = {{kFile, std::string("old"), std::string("new content")}};
    s.action = std::move(action);
    s.answers = {{1.0, Holds::New}, {0.0, Holds::Old}};
    s.watch = {"C:\\d"};
    return s;
  }
  const std::string kFile = "C:\\d\\f.txt";
};

// The failures the loop reports for a scenario, caught instead of failing this test.
std::vector<std::string> Reported(const faultloop::Scenario& s) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter catcher(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    faultloop::Run(s);
  }
  std::vector<std::string> out;
  for (int i = 0; i < results.size(); ++i) out.push_back(results.GetTestPartResult(i).message());
  return out;
}

bool AnyHas(const std::vector<std::string>& messages, const std::string& part) {
  for (const std::string& m : messages)
    if (m.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(FaultLoop, AtomicWriteKeepsOldOrNewBytesUnderEveryFault) {
  faultloop::Tally t = faultloop::Run(Replace([this] { return plat::WriteFileAtomic(kFile, "new content") ? 1.0 : 0.0; }));
  // The temporary file's write and the rename; the one write is cut at 0, 1, 5 and 10 bytes.
  EXPECT_EQ(t.operations, 2);
  EXPECT_EQ(t.writes, 1);
  EXPECT_EQ(t.faultPoints, 2);
  EXPECT_EQ(t.cutPoints, 4);
}

TEST_F(FaultLoop, CatchesACutFileAStrayFileAndAnAnswerNotAllowed) {
  // A write straight into the file: a cut leaves part of the new bytes.
  EXPECT_TRUE(AnyHas(Reported(Replace([this] { return plat::WriteFileDirect(kFile, "new content") == plat::DirectWrite::Written ? 1.0 : 0.0; })),
                     "write 1 of 11 bytes cut at 5: answer 0 but C:\\d\\f.txt holds 5 bytes"));
  // A leftover beside the file.
  EXPECT_TRUE(AnyHas(Reported(Replace([this] {
                       PutFile("C:\\d\\f.txt.tmp", "x");
                       return plat::WriteFileAtomic(kFile, "new content") ? 1.0 : 0.0;
                     })),
                     "stray entry"));
  EXPECT_TRUE(AnyHas(Reported(Replace([this] { return plat::WriteFileAtomic(kFile, "new content") ? 1.0 : -1.0; })),
                     "operation 2 failed (Rename C:\\d\\f.txt): answer -1 is not one of the allowed answers"));
}

}  // namespace
