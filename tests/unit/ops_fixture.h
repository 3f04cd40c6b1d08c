// The journal, the settings file and the order gate on the native stand-in: a host installed in
// C:\Host with its data folder, the settings read at an attach, and the journal's lines read back.
#pragma once

#include <string>
#include <vector>

#include "frame/exports.h"
#include "link_fixture.h"
#include "ops/Journal.h"
#include "ops/OrderGate.h"
#include "ops/Settings.h"

namespace orv {
extern std::string HostDir;
extern std::string DataDir;
extern std::string MemFileExt;
}  // namespace orv

class OpsTest : public LinkTest {
 protected:
  static constexpr const char* kDataDir = "C:\\Host\\USERDATA\\OrvData";
  static constexpr int kToday = 20270105;

  void SetUp() override {
    LinkTest::SetUp();
    orv::HostDir = "C:\\Host\\";
    orv::DataDir = kDataDir;
    orv::MemFileExt = ".OrvDll";
    SetClock();
    MakeDirs(kDataDir);
  }
  // The local clock stands at 2027-01-05 09:30.
  static void SetClock() {
    plat::native::SetLocalClock([] {
      plat::LocalTime t;
      t.year = 2027;
      t.month = 1;
      t.day = 5;
      t.hour = 9;
      t.minute = 30;
      return t;
    });
  }
  void TearDown() override {
    orv::WaitJournalIdle(2000);
    plat::native::WaitForThreads();
    // The next test starts from the defaults, whatever this one left in force.
    orv::DataDir.clear();
    orv::StartOperations();
    LinkTest::TearDown();
  }

  // The attach step's part: the settings file (written when absent) and the journal afresh.
  void Attach(const std::string* ini = nullptr) {
    if (ini) PutFile(orv::SettingsPath(), *ini);
    orv::StartOperations();
  }
  // A settings file of the defaults with some lines replaced ("Key=Value").
  static std::string IniWith(const std::vector<std::string>& lines) {
    std::string text = orv::DefaultSettingsText();
    for (const std::string& l : lines) {
      const std::string key = l.substr(0, l.find('=') + 1);
      const std::size_t at = text.find("\r\n" + key);
      if (at == std::string::npos) {
        text += l + "\r\n";
        continue;
      }
      const std::size_t end = text.find("\r\n", at + 2);
      text = text.substr(0, at + 2) + l + text.substr(end);
    }
    return text;
  }

  std::string JournalText(int date = kToday) {
    EXPECT_TRUE(orv::WaitJournalIdle(3000));
    plat::native::WaitForThreads();
    return GetFile(orv::JournalFilePath(date));
  }
  // The journal's lines as fields, without the header.
  std::vector<std::vector<std::string>> JournalRows(int date = kToday) {
    std::vector<std::vector<std::string>> rows;
    const std::string text = JournalText(date);
    if (text == "<missing>") return rows;
    std::size_t i = 0;
    bool header = true;
    while (i < text.size()) {
      std::size_t e = text.find("\r\n", i);
      EXPECT_NE(e, std::string::npos) << "every line ends in CRLF";
      if (e == std::string::npos) break;
      const std::string line = text.substr(i, e - i);
      i = e + 2;
      if (header) {
        EXPECT_EQ(line, orv::kJournalHeader);
        header = false;
        continue;
      }
      std::vector<std::string> f;
      std::size_t p = 0;
      for (;;) {
        std::size_t t = line.find('\t', p);
        f.push_back(line.substr(p, t == std::string::npos ? std::string::npos : t - p));
        if (t == std::string::npos) break;
        p = t + 1;
      }
      EXPECT_EQ(f.size(), 6u) << line;
      rows.push_back(f);
    }
    return rows;
  }
  // Rows of one event kind: (export, code, text, outcome).
  std::vector<std::vector<std::string>> Events(const std::string& kind) {
    std::vector<std::vector<std::string>> out;
    for (auto& r : JournalRows())
      if (r.size() == 6 && r[1] == kind) out.push_back({r[2], r[3], r[4], r[5]});
    return out;
  }
};
