// OrvMEMBLK: the operation table, the case-insensitive append test, the range test.
#include <gtest/gtest.h>

#include <random>

#include "frame/convert.h"
#include "memory_fixture.h"

namespace {

using namespace orv;
using Lines = std::vector<std::string>;

class MemBlkOps : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    // Loading has to follow the base SetUp, which releases the stores of an earlier test and sets
    // the folder and extension for this one.
    LoadMemoryStores();
  }
  // Runs one call on a store holding `before`, with savers refused so the pending counter shows
  // whether the call counted a change.
  struct Outcome {
    float result;
    Lines after;
    // True when the call raised the pending counter from 0 to exactly 1. This is apart from
    // whether the lines differ: operation 0 with n = 0 empties the store and leaves it false,
    // while operation 5 on an empty store sets it.
    bool changed;
  };
  // The number of values in params decides which parameters are present: {4} passes Param1 alone,
  // and Param2 reaches the export as null.
  Outcome Run(const Lines& before, std::vector<float> params, const std::string& code = "600000") {
    plat::native::RefuseThreads(true);
    SetLines(kMemBlk, before);
    SetPending(kMemBlk, 0);
    float r = Call(OrvMEMBLK, params, code);
    Outcome o{r, StoreLines(kMemBlk), Pending(kMemBlk) == 1};
    // Threads are allowed again because ChecksSave recognises the trigger by a thread that really
    // starts.
    plat::native::RefuseThreads(false);
    return o;
  }
  // Whether the call ends with the save trigger: with a save pending, the trigger starts a saver.
  bool ChecksSave(const Lines& before, std::vector<float> params) {
    plat::native::WaitForThreads();
    SetLines(kMemBlk, before);
    SetPending(kMemBlk, 1);
    // The thread count runs on across calls, so the trigger shows as a rise over this value and
    // not as a fixed number.
    const int started = plat::native::ThreadsStarted();
    Call(OrvMEMBLK, params);
    plat::native::WaitForThreads();
    return plat::native::ThreadsStarted() > started;
  }
};

// A key is Orv, the list number, Orv, the market and the code. The second Orv closes the number:
// Orv1Orv does not occur in Orv11Orv, so list 1 is never found in a line of list 11.
const std::string k1 = "Orv1OrvSH600000", k2 = "Orv2OrvSH600000", k3 = "Orv3OrvSH600000";

// The operations match lines in different ways: 1 looks for the key anywhere and ignores case, 0
// takes the first line holding it, 2 compares the trimmed whole line with case, and 3 counts lines
// holding the tag. For list 1, operation 3 finds Orv1Orv in three of its four lines, as Orv11Orv
// does not hold it.
TEST_F(MemBlkOps, OperationTable) {
  const float nan = NAN;
  const struct {
    const char* what;
    Lines before;
    std::vector<float> params;
    float result;
    Lines after;
    bool changed;
    // Last and with a default, so that rows for the usual Shanghai code can leave it out.
    std::string code = "600000";
  } cases[] = {
      {"1 appends the key", {}, {1, 3}, 1, {k3}, true},
      {"1 appends a Shenzhen key", {k3}, {1, 3}, 1, {k3, "Orv3OrvSZ000001"}, true, "000001"},
      {"1 finds the key present", {k3}, {1, 3}, 0, {k3}, false},
      {"1 ignores letter case", {"orv3orvsh600000"}, {1, 3}, 0, {"orv3orvsh600000"}, false},
      {"1 finds it inside a longer line", {"x Orv3OrvSH600000 y"}, {1, 3}, 0, {"x Orv3OrvSH600000 y"}, false},
      {"1 sees list 1 inside list 11's line? no", {"Orv11OrvSH600000"}, {1, 1}, 1, {"Orv11OrvSH600000", k1}, true},
      {"0 removes the first line holding the key", {"a", k2 + "x", "b", k2}, {0, 2}, 1, {"a", "b", k2}, true},
      {"0 with no such line", {"a"}, {0, 2}, 0, {"a"}, false},
      {"0 with n = 0 empties without a change", {"a", "b"}, {0, 0}, 1, {}, false},
      {"2 trims the line", {" " + k3 + " \t"}, {2, 3}, 1, {" " + k3 + " \t"}, false},
      {"2 wants the whole line", {k3 + "x"}, {2, 3}, 0, {k3 + "x"}, false},
      {"2 is case-sensitive", {"orv3orvsh600000"}, {2, 3}, 0, {"orv3orvsh600000"}, false},
      {"3 counts lines holding the tag", {k1, "Orv1OrvSZ000001", "Orv11OrvSH600000", "zOrv1Orv"}, {3, 1}, 3,
       {k1, "Orv1OrvSZ000001", "Orv11OrvSH600000", "zOrv1Orv"}, false},
      {"4 counts the lines", {"", "a", ""}, {4, 9}, 3, {"", "a", ""}, false},
      {"5 empties as a change", {"a"}, {5, 0}, 1, {}, true},
      {"5 on an empty store", {}, {5, 0}, 1, {}, true},
      {"7 does nothing", {"a"}, {7, 1}, 0, {"a"}, false},
      {"-1 does nothing", {"a"}, {-1, 1}, 0, {"a"}, false},
      {"2.5 rounds to 2", {k2}, {2.5f, 2}, 1, {k2}, false},
      {"an unused NaN parameter", {}, {1, 1, nan, nan}, 1, {k1}, true},
      {"a NaN operation fails", {"a"}, {nan, 1}, -1, {"a"}, false},
      {"a NaN list number fails", {"a"}, {1, nan}, -1, {"a"}, false},
      {"range with a NaN last list fails", {"a"}, {6, 1, nan}, -1, {"a"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = Run(c.before, c.params, c.code);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.after, c.after);
    EXPECT_EQ(o.changed, c.changed);
  }
}

// Counts the lines that equal a key of the stock for a list from n to the last list, and compares
// that with the number needed. Lists 1 to 3 need three lines, and a window of 2 lowers this to
// two, so k1 and k3 suffice; windows of 3 and 9 leave it at three. Lines are counted, not distinct
// lists, so k1 twice and k3 also make three.
TEST_F(MemBlkOps, RangeTest) {
  // The same list number as k1 but another stock, to show that a matching list alone is not
  // enough.
  const std::string s1 = "Orv1OrvSZ000001";
  const struct {
    const char* what;
    Lines lines;
    std::vector<float> params;  // 6, n, last list, window
    float result;
  } cases[] = {
      {"one line on each list", {k1, "x", k2, k3}, {6, 1, 3}, 1},
      {"list 2 missing", {k1, k3}, {6, 1, 3}, 0},
      {"duplicates make up the count", {k1, k1, k3}, {6, 1, 3}, 1},
      {"window 2 of 3", {k1, k3}, {6, 1, 3, 2}, 1},
      {"window 2 with one line", {k3}, {6, 1, 3, 2}, 0},
      {"window 3 is ignored", {k1, k3}, {6, 1, 3, 3}, 0},
      {"window 9 is ignored", {k1, k2, k3}, {6, 1, 3, 9}, 1},
      {"negative last list and window count by magnitude", {k1, k3}, {6, 1, -3, -2}, 1},
      {"whole lines only", {k1 + " ", " " + k2, k3}, {6, 1, 3}, 0},
      {"no leading zeros", {"Orv01OrvSH600000", k2, k3}, {6, 1, 3}, 0},
      {"other stocks do not count", {k1, s1, k3}, {6, 1, 3}, 0},
      {"lists outside the range do not count", {"Orv0OrvSH600000", k1, k2, "Orv4OrvSH600000"}, {6, 1, 3}, 0},
      {"last list below n: any store", {"x"}, {6, 5}, 1},
      {"negative lists", {"Orv-2OrvSH600000", "Orv-1OrvSH600000"}, {6, -2, 1, 2}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = Run(c.lines, c.params);
    EXPECT_EQ(o.result, c.result);
    // The range test only reads: the store must hold the seeded lines, and no change may be
    // counted.
    EXPECT_EQ(o.after, c.lines);
    EXPECT_FALSE(o.changed);
  }
  // The same parameters answer 1 on a store holding x, so an empty store is a case of its own and
  // gives 0 even for an empty range.
  EXPECT_EQ(Run({}, {6, 5}).result, 0.0f);
}

TEST_F(MemBlkOps, WhichCallsEndWithTheSaveCheck) {
  EXPECT_TRUE(ChecksSave({"a"}, {4, 0}));
  // An operation that does nothing still reaches the save check, so a pending save can be started
  // by any such call.
  EXPECT_TRUE(ChecksSave({"a"}, {7, 0}));
  EXPECT_TRUE(ChecksSave({"a"}, {6, 1, 3}));
  EXPECT_FALSE(ChecksSave({}, {6, 1, 3}));   // the range test on an empty store
  EXPECT_FALSE(ChecksSave({"a"}, {NAN, 1}));  // a failure
  EXPECT_FALSE(ChecksSave({"a"}, {4}));       // Param2 absent: the guard fails
}

TEST_F(MemBlkOps, AnAbsentStoreFailsOperationsZeroToSix) {
  // Undoes the load from SetUp. The calls below go straight to the export, since Run would first
  // put lines into the store.
  ReleaseMemoryStores();
  for (float op : {0, 1, 2, 3, 4, 5, 6}) EXPECT_EQ(Call(OrvMEMBLK, {op, 1}), -1.0f) << op;
  EXPECT_EQ(Call(OrvMEMBLK, {7, 1}), 0.0f);
  EXPECT_EQ(Call(OrvMEMBLK, {-1, 1}), 0.0f);
}

// The append test searches line by line; its answer must be the whole store text's.
TEST_F(MemBlkOps, AppendTestAnswersAsTheWholeText) {
  // A code holding CR LF makes a key that spans two stored lines of the whole text.
  EXPECT_EQ(Run({"Orv1OrvSH60", "0000"}, {1, 1}, "60\r\n0000").result, 0.0f);
  // The second line differs from the key in its last digit, so the joined text does not hold the
  // key and it is appended.
  EXPECT_EQ(Run({"Orv1OrvSH60", "0001"}, {1, 1}, "60\r\n0000").result, 1.0f);
  EXPECT_EQ(Run({"Orv1OrvSH60\r\n0000"}, {1, 1}, "60\r\n0000").result, 0.0f);
  // A line ending in a lead byte pairs it with the CR of the whole text.
  EXPECT_EQ(Run({"a\x81", "ORV1ORVSH600000"}, {1, 1}).result, 0.0f);
  // A hit on the second byte of a double-byte character does not count: 0x81 'O' is one character.
  EXPECT_EQ(Run({"\x81Orv1OrvSH600000"}, {1, 1}).result, 1.0f);
  // The two 0x81 bytes form one character, so the O after them starts a new one and the hit
  // counts.
  EXPECT_EQ(Run({"\x81\x81Orv1OrvSH600000"}, {1, 1}).result, 0.0f);

  // A fixed seed gives the same rounds on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Letters of the key in both cases, a lead byte, and a backslash that can be its second byte:
  // random lines then often come close to a match.
  const std::string alphabet = std::string("OoRrVv1SsHh60\x81 ") + '\x5C';
  const std::vector<std::string> codes = {"600000", "6", "60\r\n0", "60\r0", "6\n0", "6\n"};
  for (int round = 0; round < 3000; ++round) {
    Lines lines(rng() % 5);
    for (auto& l : lines) {
      const std::size_t len = rng() % 12;
      // About a quarter of the lines begin with the start of the key, as purely random characters
      // would seldom form it.
      if (rng() % 4 == 0) l = "Orv1OrvSH6";
      for (std::size_t i = 0; i < len; ++i) l += alphabet[rng() % alphabet.size()];
      if (rng() % 5 == 0) l += '\x81';
    }
    const std::string code = codes[rng() % codes.size()];
    // The expected answer comes from one search of the joined text, the plain form of what the
    // line-by-line search must reproduce.
    const bool present = ContainsText(MemKey(1, Trim(code)), JoinLines(lines));
    std::string hex;
    // The trace shows store and code as hex, parted by a slash, because the bytes may be
    // unprintable. The unsigned type keeps 0x81 from becoming a negative index.
    for (unsigned char ch : JoinLines(lines) + "/" + code) hex += "0123456789abcdef"[ch >> 4], hex += "0123456789abcdef"[ch & 15];
    SCOPED_TRACE(hex);
    // A key already present answers 0 and a missing one is appended with 1. ASSERT stops at the
    // first failing round.
    ASSERT_EQ(Run(lines, {1, 1}, code).result, present ? 0.0f : 1.0f);
  }
}

}  // namespace
