// Loading the memory stores off the attach step: the attach step returns while a store is still
// being read, a call waits for its own store only (and for a bounded time), a store no thread has
// begun is read by its first call, an unload or the process's end during the load writes nothing
// unread over a file, and a load for which memory runs out gives back all it took.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer run-time's count of the bytes allocated and not freed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#define ORV_SANITIZER_ALLOCATOR 1
#endif

#include "frame/attach.h"
#include "memory_fixture.h"

// ---- running out of memory on purpose --------------------------------------------------------
//
// On the thread that arms it, the allocation of the given number fails as an exhausted heap does;
// every allocation is counted. Everything else goes to the allocator that would have served it.

namespace {
thread_local long allocationCount = 0;
thread_local long failAllocation = 0;  // 0: none fails
}  // namespace

void* operator new(std::size_t n) {
  using New = void* (*)(std::size_t);
  static const New next = reinterpret_cast<New>(dlsym(RTLD_NEXT, "_Znwm"));
  if (failAllocation != 0 && ++allocationCount == failAllocation) throw std::bad_alloc();
  if (failAllocation == 0) ++allocationCount;
  return next(n);
}

namespace {

using namespace orv;
using plat::native::Op;
using namespace std::chrono_literals;

// The bytes the heap has handed out and not had back.
std::size_t LiveBytes() {
#ifdef ORV_SANITIZER_ALLOCATOR
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Makes every read of a file whose path contains part wait until Let(): a store file on a slow or
// unanswering drive.
class HeldRead {
 public:
  explicit HeldRead(std::string part) {
    plat::native::SetFaultHook([this, part](Op op, const std::string& path) {
      if (op != Op::Read || path.find(part) == std::string::npos) return false;
      std::unique_lock<std::mutex> g(mu_);
      ++held_;
      cv_.notify_all();
      cv_.wait(g, [this] { return let_; });
      return false;
    });
  }
  ~HeldRead() { Let(); }
  // Until a reader is held in the read.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, 10s, [this] { return held_ > 0; });
  }
  void Let() {
    std::lock_guard<std::mutex> g(mu_);
    let_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool let_ = false;
};

class StoreLoad : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    plat::native::SetModulePath("C:\\Host\\OrvDll.dll");
    plat::native::SetHostExePath("C:\\Host\\Host.exe");
    PutFile(Path(kMemBlk), kBlk);
    PutFile(Path(kMemData1), kData1);
    PutFile(Path(kMemData2), kData2);
  }
  void TearDown() override {
    LoadWaitLimitMs = 30000;
    MemoryTest::TearDown();
  }
  // The attach step, which must return however long the stores' reads take.
  static void Attach() {
    auto attached = std::async(std::launch::async, [] { AttachStep(); });
    ASSERT_EQ(attached.wait_for(10s), std::future_status::ready) << "the attach step waited for a store's read";
  }

  const std::string kBlk = "Orv3OrvSH600000\r\n";
  const std::string kData1 = "\r\n1.500\r\n";
  const std::string kData2 = "Orv1OrvSH600000=4.000\r\n";
};

// The tests of the loader thread with the calls, run under ThreadSanitizer too.
using StoreLoadConcurrency = StoreLoad;

TEST_F(StoreLoadConcurrency, TheAttachStepReturnsWhileAStoreIsReadAndOnlyThatStoresCallsWait) {
  HeldRead held("OrvMEMBLK");
  Attach();
  ASSERT_TRUE(held.WaitUntilHeld());
  EXPECT_FALSE(Present(kMemBlk));
  // The loader is held in MemBlk's read; the other stores' calls read their stores themselves.
  EXPECT_EQ(Call(OrvMEMDATA2, {2, 1}), 4.0f);
  EXPECT_EQ(Call(OrvMEMDATA1, {0, 1}), 1.5f);
  auto blk = std::async(std::launch::async, [] { return Call(OrvMEMBLK, {2, 3}); });
  EXPECT_EQ(blk.wait_for(200ms), std::future_status::timeout) << "a call of MemBlk did not wait for its load";
  EXPECT_FALSE(Present(kMemBlk));
  held.Let();
  EXPECT_EQ(blk.get(), 1.0f);
  EXPECT_EQ(Call(OrvMEMBLK, {4, 0}), 1.0f);
  plat::native::WaitForThreads();
  ReleaseMemoryStores();
  EXPECT_EQ(GetFile(Path(kMemBlk)), kBlk);
  EXPECT_EQ(GetFile(Path(kMemData2)), kData2);
}

TEST_F(StoreLoadConcurrency, TheLoaderThreadReadsEveryStoreWithoutACall) {
  Attach();
  plat::native::WaitForThreads();
  EXPECT_TRUE(Present(kMemBlk) && Present(kMemData1) && Present(kMemData2));
  EXPECT_EQ(JoinLines(StoreLines(kMemBlk)), kBlk);
  EXPECT_EQ(StoreLines(kMemData1)[1], "1.500");
  EXPECT_EQ(StoreLines(kMemData1).size(), kMemData1Slots);
  EXPECT_EQ(JoinLines(StoreLines(kMemData2)), kData2);
  EXPECT_EQ(plat::native::ThreadsStarted(), 1);
}

// A read that does not end (a network drive that stopped answering): the calls wait for it until
// the limit, then answer as for an absent store; once the read ends the store is there.
TEST_F(StoreLoadConcurrency, ACallWaitsForItsStoresLoadNoLongerThanTheLimit) {
  LoadWaitLimitMs = 300;
  HeldRead held("OrvMEMDATA2");
  Attach();
  ASSERT_TRUE(held.WaitUntilHeld());
  EXPECT_EQ(Call(OrvMEMDATA2, {2, 1}), -1.0f);
  EXPECT_EQ(Call(OrvMEMDATA2, {1, 1, 9}), -1.0f);  // nothing is changed in a store not there
  EXPECT_EQ(Call(OrvMEMBLK, {2, 3}), 1.0f);
  held.Let();
  plat::native::WaitForThreads();
  EXPECT_EQ(Call(OrvMEMDATA2, {2, 1}), 4.0f);
  ReleaseMemoryStores();
  EXPECT_EQ(GetFile(Path(kMemData2)), kData2);
}

TEST_F(StoreLoad, WithoutAThreadEachStoreIsReadByItsFirstCall) {
  plat::native::RefuseThreads(true);
  Attach();
  EXPECT_FALSE(Present(kMemBlk) || Present(kMemData1) || Present(kMemData2));
  EXPECT_EQ(Call(OrvMEMDATA2, {2, 1}), 4.0f);
  EXPECT_TRUE(Present(kMemData2));
  EXPECT_FALSE(Present(kMemBlk) || Present(kMemData1));
  EXPECT_EQ(Call(OrvMEMBLK, {1, 5}), 1.0f);
  EXPECT_EQ(Call(OrvMEMDATA1, {0, 1}), 1.5f);
  ReleaseMemoryStores();
  EXPECT_EQ(GetFile(Path(kMemBlk)), kBlk + "Orv5OrvSH600000\r\n");
}

// The detach step during the load: a plain unload (only by a test natively: on Windows the loader
// thread keeps the library loaded until it ends) or the process's end. The store being read and the
// one not begun are dropped and written nowhere; a store a call loaded and changed is written.
TEST_F(StoreLoadConcurrency, TheDetachStepDuringTheLoadWritesOnlyStoresThatWereLoaded) {
  for (const bool processEnding : {false, true}) {
    SCOPED_TRACE(processEnding ? "process ends" : "unload");
    {
      HeldRead held("OrvMEMBLK");
      Attach();
      ASSERT_TRUE(held.WaitUntilHeld());
      // No saver: at the process's end no thread but the one ending it runs, and one still holding
      // the store's lock would make the detach step leave that store to its file.
      plat::native::RefuseThreads(true);
      EXPECT_EQ(Call(OrvMEMDATA2, {1, 1, 6}), 1.0f);
      ReleaseMemoryStores(processEnding);
      held.Let();
      plat::native::WaitForThreads();
      plat::native::RefuseThreads(false);
    }
    EXPECT_FALSE(Present(kMemBlk) || Present(kMemData1) || Present(kMemData2));
    EXPECT_EQ(Call(OrvMEMBLK, {4, 0}), -1.0f);  // no load is asked for any more: nothing waits
    EXPECT_EQ(GetFile(Path(kMemBlk)), kBlk);
    EXPECT_EQ(GetFile(Path(kMemData1)), kData1);
    EXPECT_EQ(GetFile(Path(kMemData2)), "Orv1OrvSH600000=6.000\r\n");
    PutFile(Path(kMemData2), kData2);
  }
}

// Memory that runs out at any allocation of a load: that store stays absent and answers failure,
// all that its load took is given back (the file it was reading is closed too), its file is never
// written, and the other stores load.
TEST_F(StoreLoad, ALoadForWhichMemoryRunsOutGivesBackAllItTookAndLeavesTheFileAlone) {
  std::string blk, data2;
  for (int i = 0; i < 2000; ++i) {
    const std::string code = std::to_string(600000 + i);
    blk += "Orv" + std::to_string(i % 7) + "OrvSH" + code + "\r\n";
    data2 += "Orv" + std::to_string(i % 30 + 1) + "OrvSH" + code + "=" + std::to_string(i) + ".000\r\n";
  }
  PutFile(Path(kMemBlk), blk);
  PutFile(Path(kMemData2), data2);
  const std::string data1 = JoinLines([] {
    std::vector<std::string> slots(kMemData1Slots);
    slots[1] = "1.500";
    return slots;
  }());
  PutFile(Path(kMemData1), data1);
  plat::native::RefuseThreads(true);  // no saver allocates meanwhile
  // A whole load once, to count its allocations and to pay for what a first load sets up.
  allocationCount = 0;
  LoadMemoryStores();
  const long allocations = allocationCount;
  ASSERT_TRUE(Present(kMemBlk) && Present(kMemData1) && Present(kMemData2));
  ReleaseMemoryStores();
  ASSERT_GT(allocations, 200);  // enough points of failure to walk through the load
  const std::size_t before = LiveBytes();

  std::vector<long> points;
  for (long k = 1; k <= 40; ++k) points.push_back(k);
  for (long k = 1; k < 60; ++k) points.push_back(allocations * k / 60);
  points.push_back(allocations);
  for (const long k : points) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(allocations) + " fails");
    allocationCount = 0;
    failAllocation = k;
    LoadMemoryStores();
    failAllocation = 0;
    int absent = 0;
    for (std::int32_t kind = kMemBlk; kind <= kMemData2; ++kind) absent += Present(kind) ? 0 : 1;
    EXPECT_EQ(absent, 1);
    // An absent store's calls answer failure; a loaded one answers from its file.
    EXPECT_EQ(Call(OrvMEMBLK, {4, 0}), Present(kMemBlk) ? 2000.0f : -1.0f);
    EXPECT_EQ(Call(OrvMEMDATA1, {0, 1}), Present(kMemData1) ? 1.5f : -1.0f);
    EXPECT_EQ(Call(OrvMEMDATA2, {2, 6}, "600005"), Present(kMemData2) ? 5.0f : -1.0f);
    ReleaseMemoryStores();
    EXPECT_EQ(GetFile(Path(kMemBlk)), blk);
    EXPECT_EQ(GetFile(Path(kMemData1)), data1);
    EXPECT_EQ(GetFile(Path(kMemData2)), data2);
    EXPECT_LE(LiveBytes(), before + 4096) << "a failed load kept memory";
  }
}

// ---- store names -------------------------------------------------------------------------------

// GBK texts: 交易甲, 交易乙, 交, 易.
const std::string kJiao = "\xBD\xBB", kYi = "\xD2\xD7";
const std::string kCopyA = kJiao + kYi + "\xBC\xD7", kCopyB = kJiao + kYi + "\xD2\xD2";

// A folder path of exactly `bytes` bytes of double-byte characters (one letter first when the
// count is odd), on drive C:.
std::string GbkFolder(std::size_t bytes) {
  std::string f = "C:\\";
  if ((bytes - f.size()) % 2) f += "x";
  while (f.size() < bytes) f += kJiao;
  return f;
}

// The library's whole file name names its stores, however deep its folder; the name an earlier
// release gave them (from the path as the code-page call read it, cut at 259 bytes under Wine when a
// double-byte character straddled its buffer's end) is known beside it.
TEST_F(StoreLoad, TheStoresAreNamedFromTheWholeNameAndTheNameEarlierReleasesGaveIsKnown) {
  const struct {
    std::size_t folder;
    std::string readCut;  // of 交易甲.dll
  } cases[] = {
      {250, ""}, {251, ""}, {252, ""}, {253, ""}, {254, "." + kJiao + kYi}, {255, ""},
      {256, "." + kJiao}, {257, ""}, {258, "."}, {259, ""}, {260, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("folder of " + std::to_string(c.folder) + " bytes");
    ASSERT_EQ(GbkFolder(c.folder).size(), c.folder);
    plat::native::SetModulePath(GbkFolder(c.folder) + "\\" + kCopyA + ".dll");
    Attach();
    plat::native::WaitForThreads();
    EXPECT_EQ(MemFileExt, "." + kCopyA);
    EXPECT_EQ(ReadCutMemFileExt, c.readCut);
    EXPECT_EQ(CutPathMemFileExt, MemFileExtFor(CutPath(GbkFolder(c.folder) + "\\" + kCopyA + ".dll")));
    plat::native::SetModulePath(GbkFolder(c.folder) + "\\" + kCopyB + ".dll");
    ReleaseMemoryStores();
    Attach();
    plat::native::WaitForThreads();
    EXPECT_EQ(MemFileExt, "." + kCopyB);
    EXPECT_EQ(ReadCutMemFileExt, c.readCut);  // the same for both copies: so their files were shared
    ReleaseMemoryStores();
  }
}

// Where the whole name's file is absent, the one an earlier release named from the path as it read
// it is loaded, then the one older builds named from the path cut at 128 bytes; a whole name's file
// there, or one that cannot be told there or not, is never passed over for them. What is loaded is
// saved under the whole name; the earlier files are left as they were.
TEST_F(StoreLoad, AFileUnderAnEarlierNameIsLoadedOnlyWhereTheWholeNamesFileIsAbsent) {
  const std::string whole = "." + kCopyA, readCut = "." + kJiao + kYi, cut128 = ".pppp";
  auto file = [](const std::string& ext) { return std::string(kDataDir) + "\\OrvMEMDATA2" + ext; };
  const struct {
    const char* what;
    bool wholeFile, readCutFile, cutFile, wholeUnreadable;
    float answer;  // of the value stored under the key
  } cases[] = {
      {"only the whole name's", true, false, false, false, 1},
      {"the whole name's wins", true, true, true, false, 1},
      {"the earlier release's", false, true, true, false, 2},
      {"the older builds'", false, false, true, false, 3},
      {"none", false, false, false, false, 0},
      {"the whole name's cannot be told there", false, true, true, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& ext : {whole, readCut, cut128}) ::unlink(plat::native::RealPath(file(ext)).c_str());
    if (c.wholeFile) PutFile(file(whole), "Orv1OrvSH600000=1.000\r\n");
    if (c.readCutFile) PutFile(file(readCut), "Orv1OrvSH600000=2.000\r\n");
    if (c.cutFile) PutFile(file(cut128), "Orv1OrvSH600000=3.000\r\n");
    MemFileExt = whole;
    ReadCutMemFileExt = readCut;
    CutPathMemFileExt = cut128;
    if (c.wholeUnreadable) plat::native::FailOp(Op::Read, -1, kCopyA);
    LoadMemoryStores();
    plat::native::SetFaultHook(nullptr);
    EXPECT_EQ(Call(OrvMEMDATA2, {2, 1}), c.answer);
    ReleaseMemoryStores();
    const std::string saved = "Orv1OrvSH600000=" + std::to_string(static_cast<int>(c.answer)) + ".000\r\n";
    EXPECT_EQ(GetFile(file(whole)), c.answer > 0 ? saved : c.answer < 0 ? "<missing>" : "");
    EXPECT_EQ(GetFile(file(readCut)), c.readCutFile ? "Orv1OrvSH600000=2.000\r\n" : "<missing>");
    EXPECT_EQ(GetFile(file(cut128)), c.cutFile ? "Orv1OrvSH600000=3.000\r\n" : "<missing>");
  }
  ReadCutMemFileExt.clear();
  CutPathMemFileExt.clear();
}

}  // namespace
