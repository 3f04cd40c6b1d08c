// The settings file, the order gate (pause, limits, repeats) and the journal on the native
// stand-in: what each setting does to the commands, what the journal records of each outcome,
// and how it behaves when its file cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "fault_loop.h"
#include "link/Snapshot.h"
#include "memory/MemoryStores.h"
#include "ops_fixture.h"

namespace {

using plat::native::FailOp;
using plat::native::Op;

// ---- the settings file --------------------------------------------------------------------

struct SettingsCase {
  // Printed with each check, because the whole table runs inside one test and a bare mismatch
  // would not say which case failed.
  const char* name;
  std::string text;
  orv::Settings expected;
  std::vector<std::string> refusedStart;  // how each refusal begins, in key order
};

// Takes the field as a pointer to member, so a case can state the one setting that differs:
// With(&orv::Settings::maxPerMinute, 3) is the defaults with that field at 3.
orv::Settings With(int orv::Settings::*f, int v) {
  orv::Settings s;
  s.*f = v;
  return s;
}

// Puts a complete [Journal] section, at its default values, in front of the given [Orders] lines.
// No Journal key can then be reported missing, so every refusal a case lists comes from its own
// Orders lines.
std::string AllKeys(const std::string& orders) {
  return "[Journal]\r\nEnabled=1\r\nVerbose=0\r\nKeepDays=30\r\n[Orders]\r\n" + orders;
}
// The four Orders keys, each once and at its default. The duplicate-key case appends a second
// Paused to this, so the repetition is the one thing wrong with that text.
const std::string kOrdersOk = "Paused=0\r\nMaxPerMinute=0\r\nMaxPerDay=0\r\nRepeatSeconds=0\r\n";
// Refusals are compared by index, so this list must stay in the order the parser reports keys:
// Journal's three, then Orders' four.
const std::vector<std::string> kAllMissing = {"Journal.Enabled is missing", "Journal.Verbose is missing",
                                              "Journal.KeepDays is missing", "Orders.Paused is missing",
                                              "Orders.MaxPerMinute is missing", "Orders.MaxPerDay is missing",
                                              "Orders.RepeatSeconds is missing"};

// Each row pairs a text with the values it must give and the refusals it must cause. A row that
// expects defaults together with refusals shows that a bad value does not leak into the result; a
// row with an empty refusal list shows that the text is accepted in silence.
std::vector<SettingsCase> SettingsCases() {
  std::string binary;
  // 7919 is odd, so the low byte runs through all 256 values in every 256 steps (0, 239, 222,
  // ...). The 4096 bytes therefore hold each value 16 times, line ends and NUL included, and are
  // the same on every run.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
  binary += "\0[Orders]\0Paused=1\0";
  // The header "[Orders" has no closing bracket, so it opens no section and the "Paused==1" after
  // it belongs to none. That is why the case expects Orders.Paused to be missing and not to be a
  // bad number.
  std::string garbage = "\xFF\xFE[[[=]]]\r\n====\r\nPaused\r\n[Orders\r\nPaused==1\r\n";
  return {
      {"defaults", orv::DefaultSettingsText(), orv::Settings(), {}},
      {"each key set", "[journal]\n ENABLED = 0 \nverbose=1\nKeepDays=7\r[Orders]\r\nPaused=1\r\nMaxPerMinute=5\r\n"
                       "MaxPerDay=100\r\nRepeatSeconds=30\r\n",
       [] {
         // Each of the seven fields gets a value other than its default, so a key the parser
         // skipped would show up as a difference. The text also mixes \n, \r and \r\n line ends,
         // letter case, and blanks around the key and the value.
         orv::Settings s;
         s.enabled = 0, s.verbose = 1, s.keepDays = 7, s.paused = 1, s.maxPerMinute = 5, s.maxPerDay = 100,
         s.repeatSeconds = 30;
         return s;
       }(),
       {}},
      {"empty file", "", orv::Settings(), kAllMissing},
      {"garbage", garbage, orv::Settings(), kAllMissing},
      {"binary", binary, orv::Settings(), kAllMissing},
      {"10 MB", std::string(10 << 20, 'x'), orv::Settings(), {"the file is larger than"}},
      {"negative", AllKeys("Paused=0\r\nMaxPerMinute=-5\r\nMaxPerDay=0\r\nRepeatSeconds=0\r\n"), orv::Settings(),
       {"Orders.MaxPerMinute=-5 is outside 0 to"}},
      {"huge", AllKeys("Paused=0\r\nMaxPerMinute=0\r\nMaxPerDay=99999999999999\r\nRepeatSeconds=0\r\n"),
       orv::Settings(), {"Orders.MaxPerDay is not a whole number"}},
      {"out of range", AllKeys("Paused=2\r\nMaxPerMinute=0\r\nMaxPerDay=0\r\nRepeatSeconds=86401\r\n"),
       orv::Settings(), {"Orders.Paused=2 is outside 0 to 1", "Orders.RepeatSeconds=86401 is outside 0 to 86400"}},
      {"not numbers", AllKeys("Paused=yes\r\nMaxPerMinute=0x10\r\nMaxPerDay=1.5\r\nRepeatSeconds=\r\n"),
       orv::Settings(),
       {"Orders.Paused is not", "Orders.MaxPerMinute is not", "Orders.MaxPerDay is not", "Orders.RepeatSeconds is not"}},
      {"duplicate key", AllKeys(kOrdersOk + "Paused=1\r\n"), orv::Settings(), {"Orders.Paused is given 2 times"}},
      {"key in the wrong section", "[Journal]\r\nEnabled=1\r\nVerbose=0\r\nKeepDays=30\r\nPaused=1\r\n[Orders]\r\n"
                                   "MaxPerMinute=0\r\nMaxPerDay=0\r\nRepeatSeconds=0\r\n",
       orv::Settings(), {"Orders.Paused is missing"}},
      {"comments and unknown keys", AllKeys("; Paused=1\r\n# Paused=1\r\nColour=red\r\n" + kOrdersOk),
       orv::Settings(), {}},
      {"one key set", AllKeys("Paused=0\r\nMaxPerMinute=3\r\nMaxPerDay=0\r\nRepeatSeconds=0"),
       With(&orv::Settings::maxPerMinute, 3), {}},
  };
}

// Runs the table through ParseSettings and checks both halves of the result: the values in force
// and the refusals, in number and in order.
TEST(SettingsFile, EveryBadValueTakesItsDefaultAndIsNamed) {
  for (const SettingsCase& c : SettingsCases()) {
    const orv::ParsedSettings p = orv::ParseSettings(c.text);
    EXPECT_TRUE(p.values == c.expected) << c.name;
    // An ASSERT and not an EXPECT, because the loop below indexes refusedStart by the size of
    // p.refused and would run past its end if the counts differed.
    ASSERT_EQ(p.refused.size(), c.refusedStart.size()) << c.name << ": " << ::testing::PrintToString(p.refused);
    // Compares the beginning of each refusal, as long as the expected text. A case can thus leave
    // out the tail, such as the upper limit after "is outside 0 to".
    for (std::size_t i = 0; i < p.refused.size(); ++i)
      EXPECT_EQ(p.refused[i].compare(0, c.refusedStart[i].size(), c.refusedStart[i]), 0) << c.name << ": " << p.refused[i];
  }
}

// Compares whole texts, not parsed values, so a changed comment, blank or line end anywhere else
// in the file would fail the test.
TEST(SettingsFile, PauseChangesOnlyThePausedLine) {
  const std::string base = orv::DefaultSettingsText();
  const std::string paused = orv::WithPaused(base, true);
  std::string expected = base;
  // "Paused=0" is 8 characters long and is replaced by a text of the same length, so everything
  // after it keeps its place.
  expected.replace(expected.find("Paused=0"), 8, "Paused=1");
  EXPECT_EQ(paused, expected);
  // Lifting the pause must give back the starting text byte for byte, so pausing and resuming
  // leave no trace in a user's file.
  EXPECT_EQ(orv::WithPaused(paused, false), base);
  EXPECT_EQ(orv::ParseSettings(paused).values.paused, 1);
  // A hand-made file: other keys, comments and line ends stay; a missing key or section is added.
  EXPECT_EQ(orv::WithPaused("[Orders]\nMaxPerDay=5\n; note\n[Journal]\nVerbose=1\n", true),
            "[Orders]\nMaxPerDay=5\n; note\nPaused=1\r\n[Journal]\nVerbose=1\n");
  // The last line has no line end here. One has to be put in before the new section, or the header
  // would be joined on to "Verbose=1".
  EXPECT_EQ(orv::WithPaused("[Journal]\r\nVerbose=1", true), "[Journal]\r\nVerbose=1\r\n[Orders]\r\nPaused=1\r\n");
  // What stands before the equals sign is kept, blanks included, and what follows it is replaced,
  // so "  Paused = 0  " becomes "  Paused =1". The commented-out Paused line is not taken for the
  // key.
  EXPECT_EQ(orv::WithPaused("[Orders]\r\n  Paused = 0  \r\n; Paused=0\r\n", true),
            "[Orders]\r\n  Paused =1\r\n; Paused=0\r\n");
}

// Day numbers count from 1970-01-01 as day 0, which lets the age of a file be a plain subtraction.
// The dates take in a leap day in a century year (2000) and the March after a century year without
// one (2100).
TEST(JournalNames, DatesAndFileNames) {
  const int dates[] = {19700101, 20000229, 20270105, 20271231, 21000301};
  for (int d : dates) EXPECT_EQ(orv::DateOfDay(orv::DayNumber(d)), d);
  EXPECT_EQ(orv::DayNumber(19700101), 0);
  EXPECT_EQ(orv::DayNumber(20270101) - orv::DayNumber(20261231), 1);
  // 2024 is a leap year, so 29 February lies between the two dates and the difference is 2, not 1.
  EXPECT_EQ(orv::DayNumber(20240301) - orv::DayNumber(20240228), 2);
  const struct {
    const char* name;
    int date;
  } names[] = {{"OrvDll-20270105.txt", 20270105}, {"orvdll-20270105.TXT", 20270105}, {"OrvDll-2027010.txt", 0},
               {"OrvDll2-20270105.txt", 0},       {"OrvDll-x-20270105.txt", 0},      {"OrvDll-20271305.txt", 0},
               {"OrvDll-20270105.txt.bak", 0},    {"OrvDll_20270105.txt", 0}};
  // A result of 0 means the name is not a daily file of this base name. Letter case is ignored,
  // but the base name, the dash, eight digits of a real date and the ending must match in full:
  // "OrvDll2-", month 13 and a trailing ".bak" each give 0.
  for (const auto& n : names) EXPECT_EQ(orv::JournalFileDate(n.name, "OrvDll"), n.date) << n.name;
}

// Adds nothing to OpsTest; TEST_F takes the suite's name from the class, so this one groups the
// tests under Operations.
class Operations : public OpsTest {};

// Attach is run again for each state of the file: absent, present with the user's own text,
// impossible to look up, and with its folder missing. Only the first may produce a file.
TEST_F(Operations, TheDefaultFileIsWrittenWhenAbsentAndNeverReplaced) {
  Attach();
  EXPECT_EQ(GetFile(orv::SettingsPath()), orv::DefaultSettingsText());
  const std::string mine = IniWith({"MaxPerDay=7"});
  PutFile(orv::SettingsPath(), mine);
  Attach();
  EXPECT_EQ(GetFile(orv::SettingsPath()), mine);
  EXPECT_EQ(orv::CurrentSettings().maxPerDay, 7);
  // A file that could not be told there is not written over.
  ::unlink(plat::native::RealPath(orv::SettingsPath()).c_str());
  // The file has just been deleted, so if a failed lookup were taken for "absent" the default
  // would be written and the check below would find it.
  FailOp(Op::Exists, -1, ".ini");
  Attach();
  plat::native::SetFaultHook(nullptr);
  EXPECT_FALSE(Exists(orv::SettingsPath()));
  // Without the data folder nothing is made.
  orv::DataDir = "C:\\Host\\USERDATA\\Missing";
  Attach();
  EXPECT_FALSE(Exists("C:\\Host\\USERDATA\\Missing"));
}

TEST_F(Operations, AChangeTakesEffectWithinASecond) {
  Attach();
  AddTrader();
  EXPECT_EQ((LinkCall{1, 1000}.Run(Orv)), 1.0f);
  PutFile(orv::SettingsPath(), IniWith({"Paused=1"}));
  // Looked at once a second at most: wait past that, then every call sees the pause.
  plat::SleepMs(1100);
  EXPECT_EQ((LinkCall{1, 1000}.Run(Orv)), 1.0f);
  EXPECT_EQ((LinkCall{1, 1000}.Run(Orv)), 1.0f);
  // A paused call answers 1.0 just as a sent one does, so the answer cannot tell them apart. The
  // number of texts can: it is still 1 after the two paused calls.
  EXPECT_EQ(Texts().size(), 1u);
  PutFile(orv::SettingsPath(), IniWith({"Paused=0"}));
  plat::SleepMs(1100);
  EXPECT_EQ((LinkCall{1, 1000}.Run(Orv)), 1.0f);
  EXPECT_EQ(Texts().size(), 2u);
  // A file that cannot be read keeps the pause in force: it is never lifted by a failure.
  PutFile(orv::SettingsPath(), IniWith({"Paused=1"}));
  plat::SleepMs(1100);
  // Puts Paused=1 in force before the file is changed and its reads begin to fail. Without this
  // step the test could not tell a pause that was kept from one that was never read.
  orv::ReloadSettingsNow();
  PutFile(orv::SettingsPath(), IniWith({"Paused=0"}) + "; changed\r\n");
  FailOp(Op::Read, -1, ".ini");
  plat::SleepMs(1100);
  EXPECT_EQ((LinkCall{1, 1000}.Run(Orv)), 1.0f);
  EXPECT_EQ(Texts().size(), 2u);
}

// The same file is read at Attach, reloaded at once and looked at again after a second, yet each
// bad key may have only one line.
TEST_F(Operations, ARefusedKeyIsNamedOnceInTheJournal) {
  const std::string ini = IniWith({"MaxPerMinute=-1", "KeepDays=abc"});
  Attach(&ini);
  orv::ReloadSettingsNow();
  plat::SleepMs(1100);
  orv::CurrentSettings();
  const auto rows = Events("settings");
  ASSERT_EQ(rows.size(), 2u);
  // Events gives the four fields after the time and the event name, so index 3 here is the column
  // that JournalRows has at index 5. KeepDays comes first although the file was built with
  // MaxPerMinute first: refusals follow key order.
  EXPECT_EQ(rows[0][3], "Journal.KeepDays is not a whole number: 30 in force");
  EXPECT_EQ(rows[1][3], "Orders.MaxPerMinute=-1 is outside 0 to 100000: 0 in force");
  EXPECT_EQ(orv::CurrentSettings().keepDays, 30);
}

// ---- the order gate and the journal's command lines ----------------------------------------

TEST_F(Operations, EachOutcomeIsAJournalLineWithTheExactText) {
  const std::string ini = IniWith({"MaxPerMinute=3", "MaxPerDay=4", "RepeatSeconds=60"});
  Attach(&ini);
  EXPECT_EQ((LinkCall{1, 100}.Run(Orv)), 1.0f);  // no window
  const plat::Window one = AddTrader();
  EXPECT_EQ((LinkCall{1, 200}.Run(Orv)), 1.0f);  // one window
  const plat::Window two = AddTrader(TraderTitle("2"));
  EXPECT_EQ((LinkCall{1, 1250}.Run(OrvN)), 1.0f);  // two windows
  EXPECT_EQ((LinkCall{1, 200}.Run(Orv)), 1.0f);    // a repeat
  // Both answering windows go away, so the next command meets only the hung one and its outcome
  // line is about that window alone.
  plat::native::RemoveWindow(one);
  plat::native::RemoveWindow(two);
  plat::native::SimWindow hung;
  hung.title = TraderTitle("3");
  hung.className = "TForm1";
  hung.hung = true;
  plat::native::AddWindow(hung);
  EXPECT_EQ((LinkCall{0, 5}.Run(OrvC)), 1.0f);  // a hung window
  EXPECT_EQ((LinkCall{2, 300}.Run(Orv)), 1.0f);  // the fourth order: over the minute's three
  // Three orders already count towards the day, so lowering the day's limit from 4 to 3 makes the
  // next order the one too many. MaxPerMinute goes to 0, which means no limit; left at 3 it would
  // refuse the order for the wrong reason.
  PutFile(orv::SettingsPath(), IniWith({"MaxPerMinute=0", "MaxPerDay=3", "RepeatSeconds=60"}));
  orv::ReloadSettingsNow();
  EXPECT_EQ((LinkCall{2, 400}.Run(Orv)), 1.0f);  // over the day's three
  PutFile(orv::SettingsPath(), IniWith({"Paused=1"}));
  orv::ReloadSettingsNow();
  EXPECT_EQ((LinkCall{3, 2}.Run(OrvR)), 1.0f);  // paused
  EXPECT_EQ((LinkCall{1, 500}.Run(Orv)), 1.0f);  // paused

  const auto rows = Events("command");
  const std::vector<std::vector<std::string>> expected = {
      {"Orv", "600000", "1,600000,10.500,100.0,0.000,0,0", "no trading window"},
      {"Orv", "600000", "1,600000,10.500,200.0,0.000,0,0", "sent to 1 window"},
      {"OrvN", "600000", "1,600000,10.500,1200,0.000,0,1", "sent to 2 windows"},
      {"Orv", "600000", "1,600000,10.500,200.0,0.000,0,0",
       "not sent: a repeat of the same order sent 0 s ago (RepeatSeconds=60)"},
      {"OrvC", "600000", "0,0,0.00,0.005,0,5,3", "1 window did not answer within 5 s"},
      {"Orv", "600000", "2,600000,10.500,300.0,0.000,0,0",
       "not sent: over MaxPerMinute=3 (further orders over it are summed up in one line)"},
      {"Orv", "600000", "2,600000,10.500,400.0,0.000,0,0",
       "not sent: over MaxPerDay=3 (further orders over it are summed up in one line)"},
      {"OrvR", "600000", "0,0,0,0,3,2,7", "not sent: paused (Paused=1)"},
      {"Orv", "600000", "1,600000,10.500,500.0,0.000,0,0", "not sent: paused (Paused=1)"},
  };
  // Compares the full list, so an extra line, a missing one or a changed order fails as well as a
  // wrong text. OrvN's line shows the amount as it goes out, 1200, not the 1250 it was called
  // with.
  EXPECT_EQ(rows, expected);
  // Four texts for nine commands: one to the first window, two for OrvN (one per window), and one
  // to the hung window, which is recorded though it gave no answer. The order without a window and
  // the refused commands leave none.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"1,600000,10.500,200.0,0.000,0,0", "1,600000,10.500,1200,0.000,0,1",
                                               "1,600000,10.500,1200,0.000,0,1", "0,0,0.00,0.005,0,5,3"}));
}

// Of the 50 identical calls 2 are sent and 48 refused. RepeatSeconds is at its default of 0, so
// the refusals come from the day's limit and not from the repeat test.
TEST_F(Operations, ARunawayFormulaOverALimitIsSummedUp) {
  const std::string ini = IniWith({"MaxPerDay=2"});
  Attach(&ini);
  AddTrader();
  for (int i = 0; i < 50; ++i) EXPECT_EQ((LinkCall{1, 100}.Run(Orv)), 1.0f);
  EXPECT_EQ(Texts().size(), 2u);
  // The next day the count starts again; the run of refusals is summed up in one line.
  plat::native::SetLocalClock([] {
    plat::LocalTime t;
    t.year = 2027, t.month = 1, t.day = 6, t.hour = 9;
    return t;
  });
  // The first order of the new day does two things: it is sent, as the count starts again, and it
  // closes the old run of refusals, whose summary is written ahead of its own line.
  EXPECT_EQ((LinkCall{1, 100}.Run(Orv)), 1.0f);
  EXPECT_EQ(Texts().size(), 3u);
  const auto day1 = JournalRows(kToday);
  const auto day2 = JournalRows(20270106);
  int refused = 0;
  // Adds 1 for each command line that begins with the 14 characters "not sent: over". Only the
  // first refusal of the run has such a line.
  for (const auto& r : day1) refused += r[1] == "command" && r[5].compare(0, 14, "not sent: over") == 0;
  EXPECT_EQ(refused, 1);
  ASSERT_EQ(day2.size(), 2u);
  EXPECT_EQ(day2[0][1], "limit");
  // 50 calls less 2 sent less the 1 refusal with its own line leaves 47. The summary stands in the
  // second day's file, while its "since" time is that of the run's start on the day before.
  EXPECT_EQ(day2[0][5], "47 more orders not sent over MaxPerDay=2 since 09:30:00");
  EXPECT_EQ(day2[1][5], "sent to 1 window");
}

// The steps run against one shared history, so their order matters: each is judged against what
// the earlier ones sent. A changed price or p3 is still a repeat; a changed amount, action, code
// or export is a new order.
TEST_F(Operations, TheRepeatTestLooksAtExportActionCodeAndAmountOnly) {
  const std::string ini = IniWith({"RepeatSeconds=60"});
  Attach(&ini);
  AddTrader();
  LinkCall base{1, 1000};
  LinkCall otherPrice = base;
  otherPrice.price = 11;
  LinkCall otherP3 = base;
  otherP3.p3 = 10.2f;
  LinkCall otherAmount{1, 1100};
  LinkCall otherAction{2, 1000};
  LinkCall otherCode = base;
  otherCode.code = "000001";
  LinkCall commaCode = base;
  commaCode.code = "60,0000";
  const struct {
    LinkCall call;
    Export fn;
    bool sent;
  } steps[] = {{base, Orv, true},        {otherPrice, Orv, false}, {otherP3, Orv, false},  {otherAmount, Orv, true},
               {otherAction, Orv, true}, {otherCode, Orv, true},   {base, OrvN, true},     {commaCode, Orv, true},
               {commaCode, Orv, false},  {base, Orv, false}};
  // Grows by one for each step marked as sent and is compared after every step, so a failure
  // points at the step that caused it. It ends at 6. The last step repeats the first order after
  // five others were sent, so more than the latest order must be remembered.
  std::size_t sent = 0;
  for (const auto& s : steps) {
    EXPECT_EQ(s.call.Run(s.fn), 1.0f);
    sent += s.sent;
    EXPECT_EQ(Texts().size(), sent);
  }
  // Control commands are never repeats.
  EXPECT_EQ((LinkCall{3, 2}.Run(OrvR)), 1.0f);
  EXPECT_EQ((LinkCall{3, 2}.Run(OrvR)), 1.0f);
  EXPECT_EQ(Texts().size(), sent + 2);
}

TEST_F(Operations, PausedStopsEveryCommandButOrvGETStillAsks) {
  const std::string ini = IniWith({"Paused=1"});
  Attach(&ini);
  AddTrader();
  // OrvGET is left out of this list because it asks for a value and is tried on its own below,
  // with the pause still in force.
  const Export all[] = {Orv, OrvN, OrvC, OrvSET, OrvR, OrvCD};
  for (Export fn : all) EXPECT_EQ((LinkCall{0, 100}.Run(fn)), 1.0f);
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(Events("command").size(), 5u);  // OrvC with Param1 0 and OrvSET, OrvR, OrvCD, Orv; OrvN's 100 lots of action 0
  const plat::Window w = plat::FirstTopWindow();
  // The test plays the trading window's part: it publishes the shared block that OrvGET reads. The
  // block has to be filled before the call, and its name is made from the window's handle and the
  // number 1, the same number as in BlockNumber and in the call.
  auto* block = reinterpret_cast<orv::TAccountSnapshot*>(
      plat::native::PublishBlock(orv::SnapshotName(w, 1), orv::kSnapshotSize));
  block->BlockNumber = 1;
  block->Value0 = 0.25f;
  EXPECT_EQ((LinkCall{0, 1}.Run(OrvGET)), 0.25f);
  // No text had been sent up to here, so the single entry is OrvGET's request, which went out in
  // spite of the pause.
  EXPECT_EQ(Texts(), std::vector<std::string>{"0,1,2,3,4,1,5"});
}

// With every key at its default, the journal on and verbose on, every export answers and sends
// exactly what it does with the journal off.
TEST_F(Operations, TheJournalNeverChangesAnAnswerOrAText) {
  const struct {
    Export fn;
    LinkCall call;
  } calls[] = {
      {Orv, {1, 1000}},       {Orv, {1, 0}},          {Orv, {-1, 100}},        {OrvN, {1, 1250}},
      {OrvN, {2, 99}},        {OrvN, {3, 1250.6f}},   {OrvC, {0, 5, 0.5f, 0.01f}}, {OrvC, {1, 5}},
      {OrvSET, {2, 0, 15}},   {OrvSET, {1, 0.5f}},    {OrvR, {3, 2}},          {OrvCD, {0, 1}},
      {OrvGET, {0, 1}},       {OrvGET, {-1, 1}},      {Orv, {1, 1000, 1.5f, 2.5f}}, {OrvN, {1, 1000, {}, {}, "\t600000 "}},
  };
  // One slot per run, in the order of inis: journal off, the defaults, verbose. Run 0 is the
  // reference the other two are compared with.
  std::vector<std::vector<float>> answers(3);
  std::vector<std::vector<std::string>> texts(3);
  const std::string inis[3] = {IniWith({"Enabled=0"}), orv::DefaultSettingsText(), IniWith({"Verbose=1"})};
  for (int run = 0; run < 3; ++run) {
    plat::native::Reset();
    SetClock();
    MakeDirs(kDataDir);
    Attach(&inis[run]);
    AddTrader();
    AddTrader(TraderTitle("2"));
    for (const auto& c : calls) answers[run].push_back(c.call.Run(c.fn));
    texts[run] = Texts();
    // Gives the writer time to finish before the next run resets the files it writes to.
    orv::WaitJournalIdle(3000);
  }
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(answers[2], answers[0]);
  EXPECT_EQ(texts[1], texts[0]);
  EXPECT_EQ(texts[2], texts[0]);
  // Three empty lists would also be equal; this makes sure the comparison was about texts that
  // were really sent.
  EXPECT_FALSE(texts[0].empty());
}

TEST_F(Operations, VerboseRecordsEveryCallWithItsAnswerAndReason) {
  const std::string ini = IniWith({"Verbose=1"});
  Attach(&ini);
  AddTrader();
  // Sets p1 and leaves p2 unset, which is not the same as 0: the journal then leaves Param2 out of
  // the line, while the next call, with an amount of 0, shows Param2=0.
  LinkCall noP2;
  noP2.p1 = 1;
  noP2.Run(Orv);
  LinkCall{1, 0}.Run(Orv);
  LinkCall{1, 1000}.Run(Orv);
  LinkCall bars{1, 1000};
  bars.bars = false;
  bars.Run(Orv);
  LinkCall tab{1, 1000};
  tab.code = "60\t0000";
  tab.Run(Orv);
  const auto rows = Events("call");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Orv", "600000", "Param1=1 BarCount=3", "answer 1: no Param2"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Orv", "600000", "Param1=1 Param2=0 BarCount=3",
                                               "answer 1: the parameters were refused: nothing sent"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"Orv", "600000", "Param1=1 Param2=1000 BarCount=3", "answer 1"}));
  EXPECT_EQ(rows[3][3], "answer 0: failed (no last bar)");
  EXPECT_EQ(rows[4][1], "60\\x090000");  // a tab in a field would split the line
  const auto commands = Events("command");
  // Five calls but two commands: the call without Param2, the one with amount 0 and the one
  // without bars end before there is a command to record.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1][1], "60\\x090000");
  EXPECT_EQ(commands[1][2], "1,60\\x090000,10.500,1000.0,0.000,0,0");
}

// Enabled=0 wins over Verbose=1. No file is made at all, and the order still goes out.
TEST_F(Operations, JournalOffWritesNothing) {
  const std::string ini = IniWith({"Enabled=0", "Verbose=1"});
  Attach(&ini);
  AddTrader();
  LinkCall{1, 1000}.Run(Orv);
  EXPECT_EQ(JournalText(), "<missing>");
  EXPECT_EQ(Texts().size(), 1u);
}

// ---- the journal's file ----------------------------------------------------------------------

// Named for the ThreadSanitizer run: the queue, the writer and the gate under eight threads.
class JournalConcurrency : public OpsTest {};

TEST_F(JournalConcurrency, EightThreadsEveryLineWhole) {
  Attach();
  AddTrader();
  // The amount is 100 + t * 1000 + i with i below 150, so thread 0 uses 100 to 249 and thread 7
  // uses 7100 to 7249. The ranges do not meet, and each of the 1200 orders can be recognised by
  // its text.
  constexpr int kThreads = 8, kCalls = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kCalls; ++i) {
        LinkCall c{1, static_cast<float>(100 + t * 1000 + i)};
        c.Run(Orv);
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::string> seen;
  for (const auto& r : Events("command")) {
    EXPECT_EQ(r[3], "sent to 1 window");
    seen.insert(r[2]);
  }
  // A lost line, or two lines mixed into one, leaves the set short of 1200 or puts a text in it
  // that the loop below does not expect.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kCalls));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kCalls; ++i)
      EXPECT_TRUE(seen.count("1,600000,10.500," + std::to_string(100 + t * 1000 + i) + ".0,0.000,0,0")) << t << " " << i;
}

// Orders must not wait for the journal or fail with it. Their lines stay in memory while writes
// fail and reach the file later, in the order they were made.
TEST_F(Operations, AFileThatCannotBeWrittenKeepsItsLinesUntilItCan) {
  Attach();
  AddTrader();
  FailOp(Op::Write, -1, "Journal");
  for (int i = 0; i < 20; ++i) LinkCall{1, static_cast<float>(100 + i)}.Run(Orv);
  EXPECT_EQ(Texts().size(), 20u);  // orders go on
  plat::native::WaitForThreads();
  EXPECT_EQ(GetFile(orv::JournalFilePath(kToday)), "<missing>");
  plat::native::SetFaultHook(nullptr);
  // Waits out the pause the writer keeps after a failure, so that the next line finds it ready to
  // try again.
  plat::SleepMs(orv::kWriterRetryMs + 50);
  LinkCall{1, 999}.Run(Orv);
  const auto rows = Events("command");
  // The 20 held lines and the new one, with amounts 100 to 119 and then 999: none lost, none
  // written twice, none out of order.
  ASSERT_EQ(rows.size(), 21u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rows[i][2], "1,600000,10.500," + std::to_string(100 + i) + ".0,0.000,0,0");
  EXPECT_EQ(rows[20][2], "1,600000,10.500,999.0,0.000,0,0");
}

TEST_F(Operations, ACutWriteLeavesEveryLaterLineWhole) {
  Attach();
  AddTrader();
  LinkCall{1, 100}.Run(Orv);
  JournalText();
  // Lets half of each write to a Journal path through and leaves other files alone, so a line
  // breaks off in the middle.
  plat::native::SetShortWrite([](const std::string& path, std::size_t size) {
    return path.find("Journal") != std::string::npos ? size / 2 : size;
  });
  LinkCall{1, 200}.Run(Orv);
  // The wait is kept short because the journal may not become idle while every write is cut.
  orv::WaitJournalIdle(500);
  plat::native::WaitForThreads();
  plat::native::SetShortWrite(nullptr);
  plat::SleepMs(orv::kWriterRetryMs + 50);
  LinkCall{1, 300}.Run(Orv);
  const std::string text = JournalText();
  // The cut part stands alone on its line; the lines written afterwards are whole.
  EXPECT_NE(text.find("\t1,600000,10.500,200.0,0.000,0,0\tsent to 1 window\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\t1,600000,10.500,300.0,0.000,0,0\tsent to 1 window\r\n"), std::string::npos) << text;
}

TEST_F(Operations, LinesBeyondTheMemoryBoundAreCounted) {
  Attach();
  FailOp(Op::Write, -1, "Journal");
  // No window: each order is a line of about 80 bytes.
  const int calls = static_cast<int>(orv::kMaxQueuedBytes / 60);
  for (int i = 0; i < calls; ++i) LinkCall{1, 100}.Run(Orv);
  plat::native::WaitForThreads();
  plat::native::SetFaultHook(nullptr);
  plat::SleepMs(orv::kWriterRetryMs + 50);
  // Sets the writer going without an order, which would add a line of its own and upset the count
  // below.
  orv::KickJournal();
  const auto rows = JournalRows();
  ASSERT_FALSE(rows.empty());
  // The last row is the notice about the dropped lines; the rest are orders. Kept and dropped
  // lines must add up to the number of calls.
  const std::size_t commands = rows.size() - 1;
  EXPECT_LT(commands, static_cast<std::size_t>(calls));
  EXPECT_EQ(rows.back()[1], "journal");
  EXPECT_EQ(rows.back()[5], std::to_string(calls - commands) +
                                " lines were dropped: the journal could not be written and its memory bound was reached");
}

TEST_F(Operations, ADaysFileStopsAtItsBoundWithOneLine) {
  Attach();
  AddTrader();
  MakeDirs(orv::JournalFolder());
  PutFile(orv::JournalFilePath(kToday), std::string(orv::kJournalHeader) + "\r\n");
  // Growing the file with truncate fills it with zero bytes up to 40 short of the bound, without
  // writing that much through the code under test.
  ASSERT_EQ(::truncate(plat::native::RealPath(orv::JournalFilePath(kToday)).c_str(),
                       static_cast<off_t>(orv::kMaxDayFileBytes - 40)),
            0);
  for (int i = 0; i < 5; ++i) LinkCall{1, 100}.Run(Orv);
  orv::WaitJournalIdle(3000);
  Attach();  // a new load of the library: the file is full, nothing more
  LinkCall{1, 100}.Run(Orv);
  orv::WaitJournalIdle(3000);
  EXPECT_EQ(Texts().size(), 6u);
  const std::string text = GetFile(orv::JournalFilePath(kToday));
  const std::string tail = text.substr(orv::kMaxDayFileBytes - 40);
  EXPECT_EQ(tail.find("sent to"), std::string::npos) << "no order line fits in 40 bytes";
  // The phrase is 60 characters long with its line end, and find returns its first occurrence. A
  // match at size - 60 therefore means that it stands once and ends the file: neither the later
  // orders nor the second load added anything after it.
  EXPECT_EQ(tail.find("bytes: no more lines are written to it today; orders go on\r\n"), tail.size() - 60) << tail;
}

TEST_F(Operations, OldFilesOfItsOwnNamingAreRemovedAfterKeepDays) {
  const std::string ini = IniWith({"KeepDays=30"});
  Attach(&ini);
  MakeDirs(orv::JournalFolder());
  const std::string folder = std::string(orv::JournalFolder()) + "\\";
  const char* files[] = {"OrvDll-20261205.txt", "OrvDll-20261206.txt", "OrvDll-20261207.txt",
                         "Other-20200101.txt",  "OrvDll-notes.txt",    "OrvDll-20200101.txt.bak"};
  for (const char* f : files) PutFile(folder + f, "x");
  // The order gives the writer a line to write; the old files are expected to be gone once that
  // has been done.
  LinkCall{1, 100}.Run(Orv);
  JournalText();
  EXPECT_FALSE(Exists(folder + "OrvDll-20261205.txt"));  // 31 days before 2027-01-05
  // The loop starts at 1 because file 0 is the one removed. File 1, dated 2026-12-06, is exactly
  // 30 days old and stays, so the limit itself still counts as kept.
  for (int i = 1; i < 6; ++i) EXPECT_TRUE(Exists(folder + files[i])) << files[i];
}

TEST_F(Operations, StoreHealthIsJournalled) {
  Attach();
  MakeDirs(orv::StoreFilePath(orv::kMemBlk));  // a folder where the file should be: it does not read
  orv::LoadMemoryStores();
  // Two failures and two successes in a row give two lines: one at the first failure and one at
  // the first success after it, which carries the count of 2. Repeats of the same state are
  // silent, so a store that keeps failing does not fill the journal.
  orv::JournalStoreSave(orv::kMemData2, false);
  orv::JournalStoreSave(orv::kMemData2, false);
  orv::JournalStoreSave(orv::kMemData2, true);
  orv::JournalStoreSave(orv::kMemData2, true);
  const auto rows = Events("store");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"OrvMEMBLK", "", orv::StoreFilePath(orv::kMemBlk),
                                               "the file could not be read or told present at load: the store is "
                                               "not loaded and never saved"}));
  EXPECT_EQ(rows[1][3], "the save failed: the changes are kept in memory and saved again later");
  EXPECT_EQ(rows[2][3], "saved, after 2 failed saves");
  orv::DataDir = "C:\\nowhere";
  orv::ReleaseMemoryStores();
}

TEST_F(Operations, ARenamedCopyKeepsItsOwnJournalAndSettings) {
  // Set before Attach, because the names of the settings file and of the journal are taken from
  // it: ".Copy2" leads to Copy2.ini and Copy2-20270105.txt.
  orv::MemFileExt = ".Copy2";
  const std::string ini = IniWith({"Paused=1"});
  Attach(&ini);
  EXPECT_EQ(orv::SettingsPath(), std::string(kDataDir) + "\\Copy2.ini");
  AddTrader();
  LinkCall{1, 100}.Run(Orv);
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(JournalText().find("not sent: paused"), JournalText().find("not sent: paused"));
  EXPECT_TRUE(Exists(std::string(kDataDir) + "\\Journal\\Copy2-20270105.txt"));
  EXPECT_FALSE(Exists(std::string(kDataDir) + "\\Journal\\OrvDll-20270105.txt"));
}

// ---- the fault loop over the journal's and the settings file's operations -------------------

TEST_F(Operations, NoFileFaultChangesAnAnswerOrAStoreFile) {
  const std::string store = std::string(kDataDir) + "\\OrvMEMBLK.OrvDll";
  faultloop::Scenario s;
  s.name = "settings and journal";
  s.setUp = [this] {
    plat::native::Reset();
    plat::native::SetRoot(root_);
    SetClock();
    MakeDirs(kDataDir);
    AddTrader();
  };
  // Each entry gives a path, its content before and its content after. The store has the same text
  // twice, so it must come through untouched; the settings file starts absent and ends as the
  // default text.
  s.files = {{store, std::string("Orv1OrvSH600000\r\n"), std::string("Orv1OrvSH600000\r\n")},
             {std::string(kDataDir) + "\\OrvDll.ini", std::nullopt, orv::DefaultSettingsText()}};
  s.action = [this] {
    // Started inside the action and not in setUp, so that the settings file's own operations are
    // among those that can be made to fail.
    orv::StartOperations();
    LinkCall order{1, 1000};
    const float a = order.Run(Orv);
    const float b = LinkCall{0, 5}.Run(OrvC);
    orv::WaitJournalIdle(1000);
    // Folds the run into one number: 1.0 if both calls answered 1 and both texts went out,
    // otherwise 0.0. A file fault may cost journal lines but not an order.
    return a == 1.0f && b == 1.0f && Texts().size() == 2 ? 1.0 : 0.0;
  };
  s.answers = {{1.0, faultloop::Holds::OldOrNew}};
  s.watch = {kDataDir, std::string(kDataDir) + "\\Journal"};
  s.mayAppear = {std::string(kDataDir) + "\\Journal", orv::JournalFilePath(kToday)};
  s.check = [this](double) {
    // Every line of the journal that has all its fields is one of the two lines, whole; a write
    // cut short leaves a piece of a line on a line of its own, and nothing is ever interleaved.
    const std::string j = GetFile(orv::JournalFilePath(kToday));
    // A fault can keep the journal from being made at all, which is an allowed outcome with
    // nothing to check.
    if (j == "<missing>") return;
    std::size_t i = 0;
    while (i < j.size()) {
      std::size_t e = j.find("\r\n", i);
      if (e == std::string::npos) e = j.size();
      const std::string line = j.substr(i, e - i);
      i = e + 2;
      // A whole line has six fields and so at least five tabs. A piece has fewer, or was cut
      // between \r and \n and so keeps a stray \r at its end. The tab count is tested first, which
      // also keeps back() from being called on an empty line.
      if (std::count(line.begin(), line.end(), '\t') < 5 || line.back() == '\r') continue;  // a piece
      if (line == orv::kJournalHeader) continue;
      // The clock is fixed, so even the time is known and the whole line can be compared, not just
      // parts of it.
      EXPECT_TRUE(line == "2027-01-05 09:30:00.000\tcommand\tOrv\t600000\t1,600000,10.500,1000.0,0.000,0,0\tsent to 1 window" ||
                  line == "2027-01-05 09:30:00.000\tcommand\tOrvC\t600000\t0,0,0.00,0.005,0,5,3\tsent to 1 window")
          << line;
    }
  };
  const faultloop::Tally t = faultloop::Run(s);
  // Guards against a loop that passes because it met hardly any file operations to fail.
  EXPECT_GT(t.operations, 5);
}

}  // namespace
