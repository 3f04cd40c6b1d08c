// The memory stores: loading and writing their files, the save trigger, the saver thread and the
// detach step's bounded waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <new>
#include <dirent.h>
#include <utime.h>

#include <ctime>
#include <thread>

#include "frame/TempFiles.h"
#include "frame/attach.h"
#include "memory/DataMemory.h"
#include "memory/ThSaveMEM.h"
#include "memory_fixture.h"
#include "ops/Journal.h"

namespace {

using namespace orv;
using plat::native::FailOp;
using plat::native::Op;

TEST(MemNames, TagsKeysAndFilePaths) {
  EXPECT_EQ(MemTag(3), "Orv3Orv");
  EXPECT_EQ(MemTag(-2), "Orv-2Orv");
  EXPECT_EQ(MemTag(0), "Orv0Orv");
  EXPECT_EQ(MemKey(3, "600000"), "Orv3OrvSH600000");
  EXPECT_EQ(MemKey(1, "000001"), "Orv1OrvSZ000001");
  DataDir = "D:\\Stock\\USERDATA\\OrvData";
  MemFileExt = ".OrvDll";
  EXPECT_EQ(StoreFilePath(kMemBlk), "D:\\Stock\\USERDATA\\OrvData\\OrvMEMBLK.OrvDll");
  EXPECT_EQ(StoreFilePath(kMemData1), "D:\\Stock\\USERDATA\\OrvData\\OrvMEMDATA1.OrvDll");
  MemFileExt = ".Test";
  EXPECT_EQ(StoreFilePath(kMemData2), "D:\\Stock\\USERDATA\\OrvData\\OrvMEMDATA2.Test");
}

class Stores : public MemoryTest {
 protected:
  // The temporary files a save leaves behind in the data folder, if any.
  std::vector<std::string> TempFiles() {
    std::vector<std::string> out;
    DIR* d = opendir(plat::native::RealPath(kDataDir).c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.find(".tmp") != std::string::npos) out.push_back(n);
    }
    closedir(d);
    return out;
  }
};

TEST_F(Stores, FirstRunWithoutFiles) {
  LoadMemoryStores();
  EXPECT_TRUE(StoreLines(kMemBlk).empty());
  EXPECT_EQ(StoreLines(kMemData1), std::vector<std::string>(2000));
  EXPECT_TRUE(StoreLines(kMemData2).empty());
  EXPECT_TRUE(Idle(kMemBlk) && Idle(kMemData1) && Idle(kMemData2));
  ReleaseMemoryStores();
  EXPECT_EQ(GetFile(Path(kMemBlk)), "");
  std::string crlf2000;
  for (int i = 0; i < 2000; ++i) crlf2000 += "\r\n";
  EXPECT_EQ(GetFile(Path(kMemData1)), crlf2000);
  EXPECT_EQ(GetFile(Path(kMemData2)), "");
  EXPECT_FALSE(Present(kMemBlk) || Present(kMemData1) || Present(kMemData2));
}

TEST_F(Stores, LineEndsAndNulOfStoreFiles) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"LF", "a\nb\n\nc", {"a", "b", "", "c"}},
      {"CR", "a\rb\r\rc\r", {"a", "b", "", "c"}},
      {"CR LF", "a\r\nb\r\n\r\nc\r\n", {"a", "b", "", "c"}},
      {"mixed", "a\r\n\rb\n", {"a", "", "b"}},
      {"NUL in the third line", std::string("one\r\ntwo\r\nth\0ree\r\nfour\r\n", 23), {"one", "two", "th"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutFile(Path(kMemData2), c.bytes);
    LoadMemoryStores();
    EXPECT_EQ(StoreLines(kMemData2), c.lines);
    ReleaseMemoryStores();
    EXPECT_EQ(GetFile(Path(kMemData2)), JoinLines(c.lines));
  }
}

TEST_F(Stores, MemData1IsFilledUpTo2000AndNeverShortened) {
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(std::to_string(i) + ".000");
  PutFile(Path(kMemData1), JoinLines(ten));
  LoadMemoryStores();
  std::vector<std::string> want = ten;
  want.resize(2000);
  EXPECT_EQ(StoreLines(kMemData1), want);
  ReleaseMemoryStores();

  std::vector<std::string> many(2500, "x");
  many[2499] = "last";
  PutFile(Path(kMemData1), JoinLines(many));
  LoadMemoryStores();
  EXPECT_EQ(StoreLines(kMemData1).size(), 2500u);
  ReleaseMemoryStores();
  EXPECT_EQ(GetFile(Path(kMemData1)), JoinLines(many));
}

// A store file that could not be read, or could not be told there or not, is never replaced: the
// store stays absent, its calls answer failure, and the other stores work as usual.
TEST_F(Stores, AFileThatCouldNotBeReadIsNeverOverwritten) {
  const struct {
    const char* what;
    Op op;
  } faults[] = {{"the read fails", Op::Read}, {"the existence test fails", Op::Exists}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    PutFile(Path(kMemBlk), "Orv1OrvSH600000\r\n");
    PutFile(Path(kMemData2), "Orv1OrvSH600000=1.000\r\n");
    ::unlink(plat::native::RealPath(Path(kMemData1)).c_str());
    FailOp(f.op, -1, "OrvMEMBLK");
    LoadMemoryStores();
    plat::native::SetFaultHook(nullptr);
    if (!Present(kMemBlk)) {
      // The unread store answers failure, so a formula never believes a value was kept.
      EXPECT_EQ(Call(OrvMEMBLK, {4, 1}), -1.0f);
      EXPECT_EQ(Call(OrvMEMBLK, {1, 2}), -1.0f);
    } else {
      EXPECT_EQ(StoreLines(kMemBlk), std::vector<std::string>{"Orv1OrvSH600000"});
    }
    EXPECT_EQ(Call(OrvMEMDATA2, {2, 1}), 1.0f);
    EXPECT_EQ(Call(OrvMEMDATA1, {1, 5, 2.5f}), 1.0f);
    plat::native::WaitForThreads();
    EXPECT_EQ(GetFile(Path(kMemData1)).substr(0, 17), "\r\n\r\n\r\n\r\n\r\n2.500\r\n");
    ReleaseMemoryStores();
    EXPECT_EQ(GetFile(Path(kMemBlk)), "Orv1OrvSH600000\r\n");
    EXPECT_EQ(GetFile(Path(kMemData2)), "Orv1OrvSH600000=1.000\r\n");
  }
}

TEST_F(Stores, AFailedWriteAtDetachDoesNotStopTheOthers) {
  LoadMemoryStores();
  plat::native::RefuseThreads(true);
  EXPECT_EQ(Call(OrvMEMBLK, {1, 1}), 1.0f);
  EXPECT_EQ(Call(OrvMEMDATA1, {1, 0, 7}), 1.0f);
  EXPECT_EQ(Call(OrvMEMDATA2, {1, 1, 8}), 1.0f);
  FailOp(Op::Write, -1, "OrvMEMBLK");
  ReleaseMemoryStores();
  EXPECT_EQ(GetFile(Path(kMemBlk)), "<missing>");
  EXPECT_EQ(GetFile(Path(kMemData1)).substr(0, 7), "7.000\r\n");
  EXPECT_EQ(GetFile(Path(kMemData2)), "Orv1OrvSH600000=8.000\r\n");
  EXPECT_FALSE(Present(kMemBlk));
}

TEST_F(Stores, AChangeReachesItsFileInTheBackgroundAndARepeatStartsNoSave) {
  LoadMemoryStores();
  EXPECT_EQ(Call(OrvMEMBLK, {1, 3}), 1.0f);
  EXPECT_FALSE(Idle(kMemBlk));
  plat::native::WaitForThreads();
  EXPECT_EQ(plat::native::ThreadsStarted(), 1);
  EXPECT_EQ(Pending(kMemBlk), 0);
  EXPECT_TRUE(Idle(kMemBlk));
  EXPECT_EQ(GetFile(Path(kMemBlk)), "Orv3OrvSH600000\r\n");
  EXPECT_EQ(Call(OrvMEMBLK, {1, 3}), 0.0f);
  EXPECT_EQ(Call(OrvMEMBLK, {2, 3}), 1.0f);
  plat::native::WaitForThreads();
  EXPECT_EQ(plat::native::ThreadsStarted(), 1);
}

// Counts the writes of one store's file (temporary files included) without failing any.
class WriteCounter {
 public:
  explicit WriteCounter(const std::string& part) {
    plat::native::SetFaultHook([this, part](Op op, const std::string& path) {
      if (op == Op::Write && path.find(part) != std::string::npos) ++writes_;
      return false;
    });
  }
  int writes() const { return writes_.load(); }

 private:
  std::atomic<int> writes_{0};
};

// A burst of changes is written a few times by one saver, not once per change.
TEST_F(Stores, ABurstOfChangesIsWrittenByOneSaverAFewTimes) {
  LoadMemoryStores();
  WriteCounter writes("OrvMEMDATA1");
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(Call(OrvMEMDATA1, {1, static_cast<float>(i % 2000), static_cast<float>(i)}), 1.0f);
  plat::native::WaitForThreads();
  EXPECT_LE(plat::native::ThreadsStarted(), 3);
  EXPECT_GE(writes.writes(), 1);
  EXPECT_LT(writes.writes(), 50);
  EXPECT_EQ(Pending(kMemData1), 0);
  EXPECT_EQ(GetFile(Path(kMemData1)), JoinLines(StoreLines(kMemData1)));
}

// Holds the first write of one store's file until opened; later writes pass.
class WriteGate {
 public:
  explicit WriteGate(const std::string& part) {
    plat::native::SetFaultHook([this, part](Op op, const std::string& path) {
      if (op != Op::Write || path.find(part) == std::string::npos) return false;
      std::unique_lock<std::mutex> g(mu_);
      if (++writers_ > 1) return false;
      cv_.notify_all();
      cv_.wait(g, [this] { return open_; });
      return false;
    });
  }
  void WaitForWriter() {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [this] { return writers_ > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int writers_ = 0;
  bool open_ = false;
};

// Changes made while the saver writes are counted as pending and written by the same saver once
// its write is done: no second thread, and no call needed.
TEST_F(Stores, ChangesDuringAWriteAreWrittenByTheSameSaver) {
  LoadMemoryStores();
  WriteGate gate("OrvMEMBLK");
  EXPECT_EQ(Call(OrvMEMBLK, {1, 1}), 1.0f);
  gate.WaitForWriter();
  EXPECT_FALSE(Idle(kMemBlk));
  EXPECT_EQ(Call(OrvMEMBLK, {1, 2}), 1.0f);
  EXPECT_EQ(Call(OrvMEMBLK, {1, 3}), 1.0f);
  EXPECT_EQ(Pending(kMemBlk), 3);
  gate.Open();
  plat::native::WaitForThreads();
  EXPECT_EQ(plat::native::ThreadsStarted(), 1);
  EXPECT_EQ(Pending(kMemBlk), 0);
  EXPECT_EQ(GetFile(Path(kMemBlk)), "Orv1OrvSH600000\r\nOrv2OrvSH600000\r\nOrv3OrvSH600000\r\n");
}

// A file held open by another program for a moment (the rename over it refused) is written once it
// is let go, by the saver's own retries.
TEST_F(Stores, ASaveRefusedForAMomentIsRetried) {
  PutFile(Path(kMemData2), "old\r\n");
  LoadMemoryStores();
  FailOp(Op::Rename, 3, "OrvMEMDATA2");
  EXPECT_EQ(Call(OrvMEMDATA2, {1, 1, 3}), 1.0f);
  plat::native::WaitForThreads();
  EXPECT_EQ(plat::native::ThreadsStarted(), 1);
  EXPECT_EQ(GetFile(Path(kMemData2)), "old\r\nOrv1OrvSH600000=3.000\r\n");
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(Pending(kMemData2), 0);
}

// A save that fails for good leaves its change pending and the old file in place; no saver starts
// again for a second, and then a pure read starts the one that writes it.
TEST_F(Stores, ASaveThatStillFailsStaysPendingForALaterCall) {
  const int journalWriters = orv::JournalWritersStarted();
  PutFile(Path(kMemBlk), "old\r\n");
  LoadMemoryStores();
  FailOp(Op::Rename, -1, "OrvMEMBLK");
  EXPECT_EQ(Call(OrvMEMBLK, {1, 1}), 1.0f);
  plat::native::WaitForThreads();
  EXPECT_EQ(GetFile(Path(kMemBlk)), "old\r\n");
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(Pending(kMemBlk), 1);
  EXPECT_TRUE(Idle(kMemBlk));
  plat::native::SetFaultHook(nullptr);
  EXPECT_EQ(Call(OrvMEMBLK, {4, 0}), 2.0f);
  plat::native::WaitForThreads();
  // The savers alone: the journal's writer records the failure and, later, the save.
  EXPECT_EQ(plat::native::ThreadsStarted() - (orv::JournalWritersStarted() - journalWriters), 1);  // too soon after the failure
  plat::SleepMs(static_cast<unsigned>(kRetryAfterFailureMs) + 50);
  EXPECT_EQ(Call(OrvMEMBLK, {4, 0}), 2.0f);
  plat::native::WaitForThreads();
  EXPECT_EQ(plat::native::ThreadsStarted() - (orv::JournalWritersStarted() - journalWriters), 2);
  EXPECT_EQ(Pending(kMemBlk), 0);
  EXPECT_EQ(GetFile(Path(kMemBlk)), "old\r\nOrv1OrvSH600000\r\n");
}

TEST_F(Stores, WithTheDataFolderDeletedNothingIsWrittenAndChangesStayPending) {
  LoadMemoryStores();
  ASSERT_EQ(std::system(("rm -rf '" + plat::native::RealPath(kDataDir) + "'").c_str()), 0);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Call(OrvMEMDATA1, {1, 1, static_cast<float>(i)}), 1.0f);
    plat::native::WaitForThreads();
    EXPECT_EQ(Pending(kMemData1), i);
    EXPECT_TRUE(Idle(kMemData1));
  }
  // Not a saver per call: after one finds the folder gone, the next waits a while.
  EXPECT_EQ(plat::native::ThreadsStarted(), 1);
  ReleaseMemoryStores();
  EXPECT_FALSE(Exists(kDataDir));
}

// A removal of most of a big store leaves the buffers it let go (megabytes to give back) to the
// store's saver, which frees them outside the lock and writes the lines kept.
TEST_F(Stores, TheBuffersABigRemovalLetsGoAreFreedByTheSaver) {
  LoadMemoryStores();
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) lines.push_back(MemKey(1, std::to_string(600000 + i)) + "=1.500");
  lines.push_back(MemKey(2, "600000") + "=2.000");
  SetLines(kMemData2, lines);
  Store& s = StoreOf(kMemData2);
  {
    std::lock_guard<plat::Lock> g(s.lock);
    const StoreOutcome o = DataMemory2Operation(s.lines, 4, 1, 0.0f, "600000");
    ASSERT_TRUE(o.changed);
    EXPECT_GT(s.lines.retiredBytes(), StoreLines::kRetireBytes);
    ScheduleStoreSave(kMemData2, true);
  }
  plat::native::WaitForThreads();
  EXPECT_EQ(GetFile(Path(kMemData2)), "Orv2OrvSH600000=2.000\r\n");
  std::lock_guard<plat::Lock> g(s.lock);
  EXPECT_EQ(s.lines.retiredBytes(), 0u);
  EXPECT_TRUE(s.lines.TakeRetired().empty());
}

// Temporary files that a host killed mid-save left beside the stores are removed by a later save
// once they are old enough that no save can still be writing them; a young one stays.
TEST_F(Stores, ASaveRemovesStaleTemporariesBesideTheStores) {
  ForgetTemporarySweeps();
  const std::string dir = std::string(kDataDir) + "\\";
  const std::string stale = dir + "OrvMEMBLK.OrvDll.4242-17.tmp", staleNew = dir + "~orv.4242-18.tmp";
  const std::string young = dir + "~orv.4243-1.tmp", other = dir + "notes.tmp";
  for (const std::string& f : {stale, staleNew, young, other}) PutFile(f, "x");
  const std::time_t twoHoursAgo = std::time(nullptr) - 2 * 3600;
  for (const std::string& f : {stale, staleNew, other}) {
    const struct utimbuf t = {twoHoursAgo, twoHoursAgo};
    ASSERT_EQ(::utime(plat::native::RealPath(f).c_str(), &t), 0);
  }
  LoadMemoryStores();
  EXPECT_TRUE(Exists(stale));  // the attach step leaves them
  EXPECT_EQ(Call(OrvMEMDATA1, {1, 3, 1}), 1.0f);
  plat::native::WaitForThreads();
  EXPECT_FALSE(Exists(stale));
  EXPECT_FALSE(Exists(staleNew));
  EXPECT_TRUE(Exists(young));
  EXPECT_TRUE(Exists(other));
}

// A saver whose body fails (memory ran out) ends like one whose save failed: nothing leaves its
// thread, the store is idle again and the change stays pending for a later call.
TEST_F(Stores, ASaverThatFailsLeavesTheStoreIdleAndTheChangePending) {
  LoadMemoryStores();
  auto thrown = std::make_shared<std::atomic<bool>>(false);
  plat::native::SetFaultHook([thrown](Op op, const std::string& path) -> bool {
    if (op == Op::Write && path.find("OrvMEMDATA2") != std::string::npos && !thrown->exchange(true))
      throw std::bad_alloc();
    return false;
  });
  EXPECT_EQ(Call(OrvMEMDATA2, {1, 1, 4}), 1.0f);
  plat::native::WaitForThreads();
  EXPECT_TRUE(thrown->load());
  EXPECT_TRUE(Idle(kMemData2));
  EXPECT_EQ(Pending(kMemData2), 1);
  plat::SleepMs(static_cast<unsigned>(kRetryAfterFailureMs) + 50);
  EXPECT_EQ(Call(OrvMEMDATA2, {2, 1}), 4.0f);
  plat::native::WaitForThreads();
  EXPECT_EQ(GetFile(Path(kMemData2)), "Orv1OrvSH600000=4.000\r\n");
}

TEST_F(Stores, ASaverOfAnUnknownKindOrWithNothingPendingChangesNothing) {
  LoadMemoryStores();
  TSMEM(0).Execute();
  TSMEM(4).Execute();
  TSMEM(kMemData2).Execute();
  EXPECT_EQ(GetFile(Path(kMemBlk)), "<missing>");
  EXPECT_EQ(GetFile(Path(kMemData2)), "<missing>");
  EXPECT_EQ(Pending(kMemData2), 0);
  EXPECT_TRUE(Idle(kMemData2));
}

// The detach step retries a refused write for a short while; a file held for longer keeps its
// old content, and the other stores are written all the same.
TEST_F(Stores, DetachRetriesARefusedWriteForAShortWhile) {
  PutFile(Path(kMemBlk), "old\r\n");
  PutFile(Path(kMemData2), "old\r\n");
  LoadMemoryStores();
  plat::native::RefuseThreads(true);
  EXPECT_EQ(Call(OrvMEMBLK, {1, 1}), 1.0f);
  EXPECT_EQ(Call(OrvMEMDATA2, {1, 1, 2}), 1.0f);
  auto blkRefusals = std::make_shared<std::atomic<int>>(0);
  plat::native::SetFaultHook([blkRefusals](Op op, const std::string& path) {
    if (op != Op::Rename) return false;
    if (path.find("OrvMEMBLK") != std::string::npos) return ++*blkRefusals <= 2;  // held a moment
    return path.find("OrvMEMDATA2") != std::string::npos;                          // held for good
  });
  ReleaseMemoryStores();
  EXPECT_EQ(GetFile(Path(kMemBlk)), "old\r\nOrv1OrvSH600000\r\n");
  EXPECT_EQ(GetFile(Path(kMemData2)), "old\r\n");
  EXPECT_EQ(GetFile(Path(kMemData1)).size(), 4000u);
  EXPECT_TRUE(TempFiles().empty());
}

// Stores whose library lies deeper than 128 bytes were named by older builds from the path cut
// there; such a file is loaded when the properly named one is missing, and saved under the proper
// name from then on.
TEST_F(Stores, AStoreNamedFromTheCutPathIsLoadedAndSavedUnderItsProperName) {
  // C:\Host\ppp...\OrvDll.dll, 150 bytes; cut at 128 it ends inside the folder's name.
  plat::native::SetModulePath("C:\\Host\\" + std::string(131, 'p') + "\\OrvDll.dll");
  const std::string cutExt = "." + std::string(120, 'p');
  const std::string cutBlk = std::string(kDataDir) + "\\OrvMEMBLK" + cutExt;
  const std::string cutData2 = std::string(kDataDir) + "\\OrvMEMDATA2" + cutExt;
  PutFile(cutBlk, "Orv1OrvSH600000\r\n");
  PutFile(cutData2, "Orv1OrvSH600000=1.000\r\n");
  PutFile(Path(kMemData2), "Orv1OrvSH600000=2.000\r\n");  // the proper one wins where it exists
  AttachStep();
  EXPECT_EQ(MemFileExt, ".OrvDll");
  EXPECT_EQ(CutPathMemFileExt, cutExt);
  EXPECT_EQ(Call(OrvMEMBLK, {2, 1}), 1.0f);
  EXPECT_EQ(Call(OrvMEMDATA2, {2, 1}), 2.0f);
  ReleaseMemoryStores();
  EXPECT_EQ(GetFile(Path(kMemBlk)), "Orv1OrvSH600000\r\n");
  EXPECT_EQ(GetFile(cutBlk), "Orv1OrvSH600000\r\n");  // left as it was
  CutPathMemFileExt.clear();
}

TEST_F(Stores, DetachWaitsForARunningSaverThenWrites) {
  LoadMemoryStores();
  WriteGate gate("OrvMEMDATA1");
  EXPECT_EQ(Call(OrvMEMDATA1, {1, 0, 1}), 1.0f);
  gate.WaitForWriter();
  EXPECT_EQ(Call(OrvMEMDATA1, {1, 0, 2}), 1.0f);
  std::thread opener([&] {
    plat::SleepMs(100);
    gate.Open();
  });
  ReleaseMemoryStores();
  opener.join();
  plat::native::WaitForThreads();
  // The saver's older copy did not land over the final write.
  EXPECT_EQ(GetFile(Path(kMemData1)).substr(0, 7), "2.000\r\n");
}

// A saver killed while writing (idle flag cleared for good) and a thread killed while holding a
// store's lock: the detach step neither waits for ever nor loses the other stores, whether the
// library is unloaded or the process ends (when every other thread is gone and nothing is waited
// for).
TEST_F(Stores, DetachNeverBlocksOnAKilledSaver) {
  for (const bool processEnding : {false, true}) {
    SCOPED_TRACE(processEnding ? "process ending" : "unloading");
    LoadMemoryStores();
    EXPECT_EQ(Call(OrvMEMBLK, {1, 1}), 1.0f);
    EXPECT_EQ(Call(OrvMEMDATA2, {1, 1, 5}), 1.0f);
    plat::native::WaitForThreads();
    ::unlink(plat::native::RealPath(Path(kMemData1)).c_str());
    {
      Store& s = StoreOf(kMemBlk);
      std::lock_guard<plat::Lock> g(s.lock);
      s.idle = false;
      s.lines.Append("later");
    }
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, done = false;
    std::thread holder([&] {
      Store& s = StoreOf(kMemData1);
      std::lock_guard<plat::Lock> g(s.lock);
      std::unique_lock<std::mutex> l(mu);
      held = true;
      cv.notify_all();
      cv.wait(l, [&] { return done; });
    });
    {
      std::unique_lock<std::mutex> l(mu);
      cv.wait(l, [&] { return held; });
    }
    ReleaseMemoryStores(processEnding);
    {
      std::lock_guard<std::mutex> l(mu);
      done = true;
      cv.notify_all();
    }
    holder.join();
    EXPECT_EQ(GetFile(Path(kMemBlk)), "Orv1OrvSH600000\r\nlater\r\n");
    EXPECT_EQ(GetFile(Path(kMemData1)), "<missing>");
    EXPECT_EQ(GetFile(Path(kMemData2)), "Orv1OrvSH600000=5.000\r\n");
    // The store whose lock could not be had is still present; free it now.
    StoreOf(kMemBlk).idle = true;
    ReleaseMemoryStores();
    ::unlink(plat::native::RealPath(Path(kMemBlk)).c_str());
    ::unlink(plat::native::RealPath(Path(kMemData2)).c_str());
  }
}

}  // namespace
