// OrvMEMDATA1 and OrvMEMDATA2: operations, index rules and which calls end with the save check.
#include <gtest/gtest.h>

#include "memory_fixture.h"

namespace {

using namespace orv;
using Strs = std::vector<std::string>;

// Runs OrvMEMDATA1 and OrvMEMDATA2 on stores that are loaded anew for each test. Run judges a call
// by its result, the lines it leaves, the change it counts and the save trigger.
class DataMem : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    LoadMemoryStores();
  }
  struct Outcome {
    float result;
    Strs after;
    bool changed;  // the call counted a change
    bool checked;  // the call ended with the save trigger
  };
  // Runs the call twice on a store holding `before`: once with savers refused, to see the result,
  // the lines and whether a change was counted; once with a save pending, to see whether the call
  // ran the trigger (which then starts a saver).
  Outcome Run(std::int32_t kind, ExportFn fn, const Strs& before, std::vector<float> params,
              const std::string& code = "600000") {
    plat::native::RefuseThreads(true);
    SetLines(kind, before);
    SetPending(kind, 0);
    // The braces evaluate left to right, so the call is done before the lines and the pending
    // count are read. With threads refused no saver can take the count back, so 1 means that this
    // call counted a change; checked is filled in below.
    Outcome o{Call(fn, params, code), StoreLines(kind), Pending(kind) == 1, false};
    plat::native::RefuseThreads(false);
    // The first call may have changed the lines, so they are put back. The pending change set by
    // hand lets the trigger start a saver even when the call itself changes nothing, as with a
    // read.
    SetLines(kind, before);
    SetPending(kind, 1);
    const int started = plat::native::ThreadsStarted();
    Call(fn, params, code);
    // The saver has to end before the next case refills the same store.
    plat::native::WaitForThreads();
    o.checked = plat::native::ThreadsStarted() > started;
    return o;
  }
};

Strs Slots(std::initializer_list<std::pair<int, std::string>> set, std::size_t n = 2000) {
  Strs s(n);
  // The index is not checked here, so a slot has to be below n.
  for (const auto& p : set) s[p.first] = p.second;
  return s;
}

TEST_F(DataMem, OneOperations) {
  const float nan = NAN;
  // Writes compare text, not numbers: 1.5 is stored as 1.500, so a slot holding 1.5 changes and
  // one holding 1.500 does not. A result of 0 can mean an unchanged text, an empty slot or the
  // refused slot 2001, while -1 marks a failed call, which also skips the save check. Slot 2000
  // passes the index limit but needs a store of at least 2001 lines.
  const struct {
    const char* what;
    Strs before;
    std::vector<float> params;
    float result;
    Strs after;
    bool changed, checked;
  } cases[] = {
      {"write 1.5 into slot 7", Slots({}), {1, 7, 1.5f}, 1, Slots({{7, "1.500"}}), true, true},
      {"the same text again", Slots({{7, "1.500"}}), {1, 7, 1.5f}, 0, Slots({{7, "1.500"}}), false, true},
      {"another text of the same number", Slots({{7, "1.5"}}), {1, 7, 1.5f}, 1, Slots({{7, "1.500"}}), true, true},
      {"read slot 7", Slots({{7, "1.500"}}), {0, 7}, 1.5f, Slots({{7, "1.500"}}), false, true},
      {"read trims", Slots({{7, " 12.5\t"}}), {5, 7}, 12.5f, Slots({{7, " 12.5\t"}}), false, true},
      {"read an empty slot", Slots({}), {0, 3}, 0, Slots({}), false, true},
      {"read text that is no number", Slots({{3, "abc"}}), {0, 3}, 0, Slots({{3, "abc"}}), false, true},
      {"operation 1 without a value reads", Slots({{3, "2.000"}}), {1, 3}, 2, Slots({{3, "2.000"}}), false, true},
      {"value -1000000 reads", Slots({{3, "2.000"}}), {1, 3, -1000000.0f}, 2, Slots({{3, "2.000"}}), false, true},
      {"a NaN value reads", Slots({{3, "2.000"}}), {1, 3, nan}, 2, Slots({{3, "2.000"}}), false, true},
      {"value -999999.5 writes", Slots({}), {1, 0, -999999.5f}, 1, Slots({{0, "-999999.500"}}), true, true},
      {"slot 1999", Slots({}), {1, 1999, 4}, 1, Slots({{1999, "4.000"}}), true, true},
      {"slot 2000 of 2000 fails", Slots({}), {0, 2000}, -1, Slots({}), false, false},
      {"slot 2000 of 2500 reads", Slots({{2000, "9"}}, 2500), {0, 2000}, 9, Slots({{2000, "9"}}, 2500), false, true},
      {"slot 2001 is refused quietly", Slots({}, 2500), {1, 2001, 1}, 0, Slots({}, 2500), false, false},
      {"slot -1 fails", Slots({}), {0, -1}, -1, Slots({}), false, false},
      {"a NaN operation fails", Slots({}), {nan, 1}, -1, Slots({}), false, false},
      {"a NaN slot fails", Slots({}), {0, nan}, -1, Slots({}), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = Run(kMemData1, OrvMEMDATA1, c.before, c.params);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.after, c.after);
    EXPECT_EQ(o.changed, c.changed);
    EXPECT_EQ(o.checked, c.checked);
  }
}

const std::string e1 = "Orv1OrvSH600000=12.500";

TEST_F(DataMem, TwoOperations) {
  const float nan = NAN;
  const struct {
    const char* what;
    Strs before;
    std::vector<float> params;
    float result;
    Strs after;
    bool changed, checked;
  } cases[] = {
      {"set appends", {"a"}, {1, 1, 12.5f}, 1, {"a", e1}, true, true},
      {"set to the same value", {"a", e1}, {1, 1, 12.5f}, 0, {"a", e1}, false, true},
      {"set replaces in place", {"a", e1, "b"}, {1, 1, 13}, 1, {"a", "Orv1OrvSH600000=13.000", "b"}, true, true},
      {"set replaces the first differing line", {e1, "x Orv1OrvSH600000", e1 + " "}, {1, 1, 12.5f}, 1,
       {e1, e1, e1 + " "}, true, true},
      {"set below -999999", {"a"}, {1, 1, -999999.5f}, 0, {"a"}, false, false},
      {"set -999999", {}, {1, 1, -999999.0f}, 1, {"Orv1OrvSH600000=-999999.000"}, true, true},
      {"set without a value", {"a"}, {1, 1}, 0, {"a"}, false, false},
      {"set NaN", {"a"}, {1, 1, nan}, 0, {"a"}, false, false},
      {"get", {"a", e1}, {2, 1}, 12.5f, {"a", e1}, false, true},
      {"get the first line holding the key", {"Orv1OrvSH600000= 3 ", e1}, {2, 1}, 3, {"Orv1OrvSH600000= 3 ", e1},
       false, true},
      {"get a key not stored", {"Orv2OrvSH600000=1.000"}, {2, 1}, 0, {"Orv2OrvSH600000=1.000"}, false, true},
      {"get from an empty store", {}, {2, 1}, 0, {}, false, false},
      {"get a value that is no number", {"Orv1OrvSH600000 12"}, {2, 1}, -1, {"Orv1OrvSH600000 12"}, false, false},
      // Not an entry's own line: every key "=" is removed and what is left trimmed and read.
      {"get after a blank", {" Orv1OrvSH600000=3"}, {2, 1}, 3, {" Orv1OrvSH600000=3"}, false, true},
      {"get the key twice", {"Orv1OrvSH600000=Orv1OrvSH600000=-4"}, {2, 1}, -4,
       {"Orv1OrvSH600000=Orv1OrvSH600000=-4"}, false, true},
      {"get with text left before", {"x Orv1OrvSH600000=5"}, {2, 1}, -1, {"x Orv1OrvSH600000=5"}, false, false},
      {"get from a line of many places", {"Orv1Orv1Orv1OrvSH600000=2"}, {2, 1}, -1, {"Orv1Orv1Orv1OrvSH600000=2"},
       false, false},
      {"get a separator first", {"\tOrv1OrvSH600000=.5"}, {2, 1}, 0.5f, {"\tOrv1OrvSH600000=.5"}, false, true},
      {"remove adjacent lines of the key", {"a", e1, e1, "b", e1}, {3, 1}, 1, {"a", "b"}, true, true},
      {"remove a key not stored", {"a"}, {3, 1}, 0, {"a"}, false, true},
      {"remove from an empty store", {}, {3, 1}, 0, {}, false, false},
      {"remove memory 2 of every stock",
       {"Orv2OrvSH600000=1", "Orv2OrvSZ000001=2", "Orv12OrvSH600000=3", "Orv2OrvSZ300001=4"}, {4, 2}, 1,
       {"Orv12OrvSH600000=3"}, true, true},
      {"remove memory 2 when none is stored", {"Orv12OrvSH600000=3"}, {4, 2}, 1, {"Orv12OrvSH600000=3"}, false, true},
      {"remove memory 2 from an empty store", {}, {4, 2}, 0, {}, false, false},
      {"remove everything", {"a", "b"}, {5, 0}, 1, {}, true, true},
      {"remove everything from an empty store", {}, {5, 0}, 1, {}, true, true},
      {"operation 0", {"a"}, {0, 1}, 0, {"a"}, false, true},
      {"operation 6", {"a"}, {6, 1}, 0, {"a"}, false, true},
      {"operation -1", {"a"}, {-1, 1}, 0, {"a"}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = Run(kMemData2, OrvMEMDATA2, c.before, c.params);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.after, c.after);
    EXPECT_EQ(o.changed, c.changed);
    EXPECT_EQ(o.checked, c.checked);
  }
}

TEST_F(DataMem, KeysArePerStockAndMemory) {
  EXPECT_EQ(Call(OrvMEMDATA2, {1, 1, 5}, "600000"), 1.0f);
  EXPECT_EQ(Call(OrvMEMDATA2, {1, 1, 6}, " 000001\t"), 1.0f);
  EXPECT_EQ(Call(OrvMEMDATA2, {1, 2, 7}, "600000"), 1.0f);
  EXPECT_EQ(Call(OrvMEMDATA2, {2, 1}, "600000"), 5.0f);
  // The plain code finds what the padded one stored, so blanks are trimmed before the key is made.
  EXPECT_EQ(Call(OrvMEMDATA2, {2, 1}, "000001"), 6.0f);
  EXPECT_EQ(Call(OrvMEMDATA2, {2, 2}, "600000"), 7.0f);
  EXPECT_EQ(StoreLines(kMemData2),
            (Strs{"Orv1OrvSH600000=5.000", "Orv1OrvSZ000001=6.000", "Orv2OrvSH600000=7.000"}));
}

TEST_F(DataMem, AbsentStoresFailEveryCall) {
  ReleaseMemoryStores();
  EXPECT_EQ(Call(OrvMEMDATA1, {0, 0}), -1.0f);
  EXPECT_EQ(Call(OrvMEMDATA1, {1, 0, 1}), -1.0f);
  EXPECT_EQ(Call(OrvMEMDATA1, {0, 2001}), 0.0f);  // refused before the store is looked at
  for (float op : {0, 1, 2, 3, 4, 5, 9}) EXPECT_EQ(Call(OrvMEMDATA2, {op, 1}), -1.0f) << op;
  // OrvMEMDATA2 looks for its store before it judges the value: the same kind of value gives 0
  // when the store is present.
  EXPECT_EQ(Call(OrvMEMDATA2, {1, 1, -2000000.0f}), -1.0f);
}

}  // namespace
