// orvctl: tells a formula writer what is wrong with the plug-in on this computer, and pauses and
// resumes its commands. It uses the plug-in's own code (linked in): the path rules, the store
// files, the settings file, the journal, the trading-window test and the snapshot block.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/attach.h"
#include "link/RecordList.h"
#include "link/Snapshot.h"
#include "link/WindowLink.h"
#include "memory/MemoryStores.h"
#include "ops/Journal.h"
#include "ops/Settings.h"
#include "platform/platform.h"

#ifndef ORV_VERSION
// Fallback for a build that does not define ORV_VERSION; the --version option prints whichever
// value is in force.
#define ORV_VERSION "0.0.0"
#endif

namespace orv {
// These three belong to the plug-in's linked code. SetPaths assigns them before main runs a verb.
// HostDir ends in a backslash, so names are appended to it directly; DataDir has none, so a
// separator must be added.
extern std::string HostDir;
extern std::string DataDir;
extern std::string MemFileExt;
}  // namespace orv

namespace {

// Chooses the language T returns. main sets it from the system's language first and lets --lang
// override it, both before a verb prints anything.
bool g_zh = false;

// Texts are written in UTF-8 here and printed in the system's ANSI code page.
std::string Ansi(const std::string& utf8) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text returns before the
  // conversion.
  if (utf8.empty()) return utf8;
  // Each conversion runs twice: with a null buffer it returns the size needed, then it fills a
  // string of that size. The lengths are passed explicitly, so no terminating zero is counted or
  // written.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
  // A character that the ANSI code page lacks comes out as the system's default character, so
  // Chinese text can be lost on a system with a Western code page.
  int m = WideCharToMultiByte(CP_ACP, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(m), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), n, &out[0], m, nullptr, nullptr);
  return out;
}

// One text in both languages (UTF-8).
const char* T(const char* en, const char* zh) { return g_zh ? zh : en; }

// Prints a line: the fixed part (UTF-8, converted) and an ANSI part (paths, titles) as they are.
void Say(const std::string& utf8, const std::string& ansi = std::string()) {
  // Only the first part goes through Ansi. The second is already in the ANSI code page, and
  // reading it as UTF-8 would garble any non-ASCII path or title.
  std::string line = Ansi(utf8) + ansi + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

struct Problem {
  std::string what;  // UTF-8 + ANSI mixed is kept apart: what (UTF-8), detail (ANSI)
  std::string detail;
  std::string todo;  // UTF-8
};
// Filled by Report in the order the checks run and read at the end of Check, where an empty list
// means exit code 0.
std::vector<Problem> g_problems;

// Prints the problem at once, beneath the check that found it, and keeps it with its remedy for
// the closing list. T is applied here, so the stored texts are in the language chosen by then.
void Report(const char* en, const char* zh, const std::string& detail, const char* todoEn, const char* todoZh) {
  g_problems.push_back({T(en, zh), detail, T(todoEn, todoZh)});
  Say(std::string("  ! ") + T(en, zh) + (detail.empty() ? "" : ": "), detail);
}

const char kHelp[] =
    "orvctl - checks the OrvDll plug-in, its folders, settings, journal and trading windows\n"
    "\n"
    "usage:\n"
    "  orvctl.exe [--dll PATH] [--lang zh|en] check [--blocks LIST]\n"
    "  orvctl.exe [--dll PATH] [--lang zh|en] pause | resume | status\n"
    "  orvctl.exe [--dll PATH] [--lang zh|en] journal [--date YYYYMMDD] [--tail N]\n"
    "  orvctl.exe --help | --version\n"
    "\n"
    "--dll PATH   the plug-in's DLL (default: OrvDll.dll in the current folder). Its data folder is\n"
    "             USERDATA\\OrvData in the first folder from the DLL's up that holds USERDATA\n"
    "             (the host's folder), else beside the DLL.\n"
    "--lang       Chinese or English output (default: Chinese on a Chinese system)\n"
    "\n"
    "check        the plug-in's path and version, the folders, the store files, the settings in\n"
    "             force, today's journal, the trading windows and their snapshot blocks (block\n"
    "             numbers LIST, default 0-9, e.g. 1,3-5); ends with what to do about each\n"
    "             problem; exit code 0 only when there is none\n"
    "pause        sets Paused=1 in the settings file: the running plug-in sends no command\n"
    "             within a second\n"
    "resume       sets Paused=0\n"
    "status       whether commands are paused, the limits, today's counts\n"
    "journal      prints a day's journal (default today), or its last N lines\n";

std::string FolderOfPath(const std::string& p) { return orv::FolderOf(p); }

// Makes the DLL's path absolute so that SetPaths can climb its parent folders. GetFullPathNameA
// returns 0 on failure and the size needed when the buffer is too small; in both cases the path
// comes back as given. The file itself need not exist.
std::string FullPath(const std::string& p) {
  char buf[4096];
  DWORD n = GetFullPathNameA(p.c_str(), sizeof buf, buf, nullptr);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : p;
}

// The plug-in's paths, as its attach step computes them, from the DLL's path.
void SetPaths(const std::string& dll) {
  orv::MemFileExt = orv::MemFileExtFor(dll);
  std::string dir = FolderOfPath(dll);
  std::string host = dir;
  for (std::string d = dir; !d.empty();) {
    if (plat::ProbePath(d + "USERDATA") == plat::PathKind::Folder) {
      host = d;
      break;
    }
    // The trailing backslash has to go first: with it, FolderOf would give the same folder again
    // instead of its parent.
    std::string up = d.substr(0, d.size() - 1);
    std::string parent = FolderOfPath(up);
    // An empty or unchanged parent means the top is reached; without this test the loop could go
    // on for ever.
    if (parent.empty() || parent == d) break;
    d = parent;
  }
  orv::HostDir = host;
  // Set even when no USERDATA folder exists, so Check and SetPaused probe the folder before they
  // rely on it.
  orv::DataDir = host + "USERDATA\\OrvData";
}

std::string TimeText(std::int64_t utcMs) {
  ULARGE_INTEGER t;
  // A FILETIME counts units of 100 ns from the start of 1601, while utcMs counts milliseconds from
  // the start of 1970. The sum moves the origin and the factor 10000 turns milliseconds into those
  // units: utcMs 0 gives 116444736000000000.
  t.QuadPart = static_cast<ULONGLONG>(utcMs + 11644473600000LL) * 10000ULL;
  FILETIME ft{t.LowPart, t.HighPart}, lt;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&ft, &lt) || !FileTimeToSystemTime(&lt, &st)) return "?";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
  return buf;
}

// Reads the version resource from the file without loading the DLL, so none of its code runs. An
// empty result means that no version could be read, which Check prints as unknown.
std::string VersionOf(const std::string& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return std::string();
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return std::string();
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  // The backslash asks for the root block, the fixed file information. info then points into data,
  // so data must live until the numbers are formatted.
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &len) || info == nullptr) return std::string();
  char buf[48];
  // Each 32-bit half packs two numbers, the high word first: 0x00010002 and 0x00030004 give
  // 1.2.3.4.
  std::snprintf(buf, sizeof buf, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(info->dwFileVersionMS)),
                static_cast<unsigned long>(LOWORD(info->dwFileVersionMS)),
                static_cast<unsigned long>(HIWORD(info->dwFileVersionLS)),
                static_cast<unsigned long>(LOWORD(info->dwFileVersionLS)));
  return buf;
}

int Today() {
  const plat::LocalTime t = plat::LocalNow();
  // Packs the local date as decimal digits, the form --date takes: year 2000, month 3, day 5 gives
  // 20000305.
  return t.year * 10000 + t.month * 100 + t.day;
}

// Splits at line feeds and drops one carriage return before each. Empty lines in between are kept,
// a last line without a line feed counts, and a final line feed adds no extra line: "a\r\n\nb"
// gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t e = text.find('\n', i);
    if (e == std::string::npos) e = text.size();
    std::string l = text.substr(i, e - i);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
    i = e + 1;
  }
  return out;
}

// Keeps empty fields, so a field's index does not shift when one before it is blank: two tabs in a
// row still give three fields. An empty line gives one empty field.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  std::size_t i = 0;
  for (;;) {
    std::size_t t = line.find('\t', i);
    f.push_back(line.substr(i, t == std::string::npos ? std::string::npos : t - i));
    if (t == std::string::npos) break;
    i = t + 1;
  }
  return f;
}

bool StartsWith(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

// Today's journal counted: commands sent, not delivered, paused, over a limit, repeats; store lines.
struct JournalCounts {
  // Tells a journal that was read but holds nothing to count from one that was not read; the
  // counts are zero in both cases.
  bool present = false;
  int sent = 0, undelivered = 0, paused = 0, limited = 0, repeats = 0, store = 0, settings = 0;
};

JournalCounts CountJournal(int date) {
  JournalCounts c;
  std::string text;
  if (plat::ReadFileWhole(orv::JournalFilePath(date), text) != plat::ReadResult::Read) return c;
  c.present = true;
  for (const std::string& l : Lines(text)) {
    const std::vector<std::string> f = Fields(l);
    // The outcome is the sixth field, so a shorter line is skipped before f[5] is touched.
    if (f.size() < 6) continue;
    const std::string& outcome = f[5];
    if (f[1] == "command") {
      // A "sent to" outcome with a semicolon in it does not count as sent. It matches none of the
      // later prefixes either and so ends in undelivered, as does any other command outcome not
      // named here.
      if (StartsWith(outcome, "sent to") && outcome.find(';') == std::string::npos) ++c.sent;
      else if (StartsWith(outcome, "not sent: paused")) ++c.paused;
      else if (StartsWith(outcome, "not sent: over")) ++c.limited;
      else if (StartsWith(outcome, "not sent: a repeat")) ++c.repeats;
      else ++c.undelivered;
    } else if (f[1] == "limit") {
      // A limit line stands for several commands and its outcome starts with their number: "12
      // more" would add 12. Without a space the whole outcome is parsed, and text that does not
      // start with a number adds 0.
      const std::size_t sp = outcome.find(' ');
      c.limited += std::atoi(outcome.substr(0, sp).c_str());
    } else if (f[1] == "store") {
      ++c.store;
    } else if (f[1] == "settings") {
      ++c.settings;
    }
  }
  return c;
}

// Block numbers "0-9" or "1,3-5".
std::vector<int> BlockList(const std::string& spec) {
  std::vector<int> out;
  std::size_t i = 0;
  // For "1,3-5" the first pass takes "1", so a and b are both 1, and the second takes "3-5",
  // giving 1, 3, 4, 5. Order and duplicates are kept, so a number listed twice is read and shown
  // twice.
  while (i <= spec.size()) {
    std::size_t c = spec.find(',', i);
    std::string part = spec.substr(i, c == std::string::npos ? std::string::npos : c - i);
    std::size_t dash = part.find('-');
    int a = std::atoi(part.substr(0, dash).c_str());
    int b = dash == std::string::npos ? a : std::atoi(part.substr(dash + 1).c_str());
    // Each part adds at most 1000 numbers, which bounds the reads a mistyped range can cause. A
    // range that runs downwards, such as 5-3, adds none.
    for (int n = a; n <= b && n - a < 1000; ++n) out.push_back(n);
    if (c == std::string::npos) break;
    i = c + 1;
  }
  return out;
}

std::string Num(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// Goes through all its sections even after a problem, so one run shows everything; a missing DLL
// does not stop the folder, store or window checks. Problems gather through Report and decide the
// exit code at the end.
int Check(const std::string& dll, const std::string& blocks) {
  Say(std::string(T("Plug-in: ", "插件: ")), dll);
  const plat::PathKind dk = plat::ProbePath(dll);
  if (dk != plat::PathKind::File) {
    Report("the plug-in's DLL is not there", "插件 DLL 不存在", dll, "give its path with --dll, or run orvctl in the folder that holds it",
           "用 --dll 指定其路径, 或在其所在文件夹运行 orvctl");
  } else {
    const std::string v = VersionOf(dll);
    Say(std::string(T("  version ", "  版本 ")) + (v.empty() ? T("unknown", "未知") : v));
  }
  Say(std::string(T("Host folder: ", "主程序文件夹: ")), orv::HostDir);

  // The folders.
  const std::string userdata = orv::HostDir + "USERDATA";
  const plat::PathKind uk = plat::ProbePath(userdata);
  bool dataOk = false;
  if (uk != plat::PathKind::Folder) {
    Report("no USERDATA folder: the stores are kept in memory only and lost when the host ends; no journal, no settings",
           "没有 USERDATA 文件夹: 存储只保存在内存中, 主程序退出即丢失; 没有日志和设置", userdata,
           "run orvctl in the host's folder (or give --dll), or create USERDATA there",
           "在主程序文件夹运行 orvctl (或用 --dll), 或在那里建立 USERDATA 文件夹");
  } else {
    Say(std::string(T("  USERDATA: there", "  USERDATA: 存在")));
    const plat::PathKind ok = plat::ProbePath(orv::DataDir);
    if (ok != plat::PathKind::Folder) {
      Report("no OrvData folder (the plug-in makes it when it loads)", "没有 OrvData 文件夹 (插件加载时会建立)", orv::DataDir,
             "load the plug-in once in the host, or create the folder", "在主程序中加载一次插件, 或手工建立该文件夹");
    } else {
      const std::string probe = orv::DataDir + "\\~orvctl.probe";
      // Tests write access by really opening a scratch file for appending, since attributes alone
      // would not tell. No store or journal is touched, and the scratch file is deleted after a
      // successful append.
      const plat::DirectWrite w = plat::AppendToFile(probe, "");
      if (w == plat::DirectWrite::Written) {
        plat::DeleteFilePath(probe);
        dataOk = true;
        Say(std::string(T("  OrvData: there and can be written", "  OrvData: 存在且可写")));
      } else {
        Report("OrvData cannot be written: stores are not saved, no journal", "OrvData 无法写入: 存储不能保存, 没有日志",
               orv::DataDir, "give your user write access to the folder (clear its read-only setting)",
               "给当前用户该文件夹的写权限 (去掉只读)");
      }
    }
  }
  (void)dataOk;

  // The store files.
  Say(std::string(T("Stores:", "存储文件:")));
  const char* names[3] = {"OrvMEMBLK", "OrvMEMDATA1", "OrvMEMDATA2"};
  for (int kind = 1; kind <= 3; ++kind) {
    const std::string path = orv::StoreFilePath(kind);
    plat::FileStamp st;
    const plat::PathKind k = plat::ProbeFileStamp(path, st);
    // A store without a file is a normal state, so it is shown but not reported as a problem.
    if (k == plat::PathKind::Absent) {
      Say(std::string("  ") + names[kind - 1] + T(": no file yet", ": 尚无文件"));
      continue;
    }
    std::string bytes;
    // Something other than a file at this path, such as a folder, counts as a failed read without
    // being opened.
    const plat::ReadResult r = k == plat::PathKind::File ? plat::ReadFileWhole(path, bytes) : plat::ReadResult::Failed;
    if (r != plat::ReadResult::Read) {
      Report("a store file does not read: the plug-in does not load that store and never saves it",
             "存储文件无法读取: 插件不加载也不保存该存储", path,
             "close the program that holds it, or repair the file's permissions; then reload the plug-in",
             "关闭占用它的程序, 或修复文件权限; 然后重新加载插件");
      continue;
    }
    std::size_t lines = 0;
    // Counts line feeds, then adds one for a last line that lacks its own: "a\nb" makes 1 + 1 = 2
    // lines, and an empty file makes 0.
    for (char c : bytes) lines += c == '\n';
    if (!bytes.empty() && bytes.back() != '\n') ++lines;
    Say(std::string("  ") + names[kind - 1] + ": " + std::to_string(st.size) + T(" bytes, ", " 字节, ") +
        std::to_string(lines) + T(" lines, last written ", " 行, 最后写入 ") + TimeText(st.lastWriteMs) +
        T(", reads", ", 可读"));
  }

  // The settings.
  const std::string ini = orv::SettingsPath();
  Say(std::string(T("Settings: ", "设置: ")), ini);
  // Stays as constructed unless the file is read and parsed, so the list of keys below shows those
  // values when the file is absent or does not read.
  orv::Settings s;
  std::string bytes;
  const plat::ReadResult sr = plat::ReadFileWhole(ini, bytes);
  if (sr == plat::ReadResult::Absent) {
    Say(std::string(T("  no file: every key at its default (the plug-in writes it when it loads)",
                      "  无文件: 各项取默认值 (插件加载时写出)")));
  } else if (sr == plat::ReadResult::Failed) {
    Report("the settings file does not read: the plug-in keeps the settings it had", "设置文件无法读取: 插件沿用原有设置", ini,
           "close the program that holds it", "关闭占用它的程序");
  } else {
    const orv::ParsedSettings p = orv::ParseSettings(bytes);
    s = p.values;
    for (const std::string& r : p.refused)
      Report("a setting was refused", "一项设置被拒绝", r, "correct that line of the settings file (see docs/operations.md)",
             "修改设置文件中的该行 (见 docs/operations.md)");
  }
  // The table drives the listing through pointers to members, so a key added to kSettingKeys
  // appears here without a change to this loop.
  for (const orv::SettingKey& k : orv::kSettingKeys)
    Say(std::string("  [") + k.section + "] " + k.name + "=" + std::to_string(s.*k.field));
  // A pause counts as a problem, so check returns 1 while commands are paused, even if it was set
  // on purpose with the pause verb.
  if (s.paused)
    Report("commands are paused (Paused=1): nothing is sent", "指令已暂停 (Paused=1): 不发送任何指令", std::string(),
           "run orvctl resume when orders may go again", "可以下单时运行 orvctl resume");

  // Today's journal.
  const int today = Today();
  const JournalCounts c = CountJournal(today);
  Say(std::string(T("Journal today: ", "今日日志: ")), orv::JournalFilePath(today));
  if (!c.present) {
    Say(std::string(T("  no journal today", "  今日无日志")));
  } else {
    Say(std::string(T("  commands sent ", "  已发送指令 ")) + std::to_string(c.sent) + T(", not delivered ", ", 未送达 ") +
        std::to_string(c.undelivered) + T(", paused ", ", 暂停未发 ") + std::to_string(c.paused) +
        T(", over a limit ", ", 超限未发 ") + std::to_string(c.limited) + T(", repeats ", ", 重复未发 ") +
        std::to_string(c.repeats) + T(", store lines ", ", 存储记录 ") + std::to_string(c.store));
  }

  // The trading windows, found by the plug-in's own test, and their blocks.
  Say(std::string(T("Trading windows:", "交易窗口:")));
  const std::vector<int> numbers = BlockList(blocks);
  int found = 0;
  for (plat::Window w = plat::FirstTopWindow(); w != 0; w = plat::NextWindow(w)) {
    if (!orv::IsTradingWindow(w)) continue;
    ++found;
    char title[256] = {};
    // The buffer starts zeroed and its last byte is left out of the length, so the title ends in a
    // zero even when it is cut.
    plat::WindowText(w, title, 255);
    DWORD pid = 0;
    GetWindowThreadProcessId(reinterpret_cast<HWND>(w), &pid);
    DWORD_PTR answer = 0;
    // WM_NULL asks nothing of the window, so a reply shows just that its thread handles messages.
    // The call gives up after 1000 ms, or sooner if the system regards the window as hung, so a
    // stuck application cannot stall the check.
    const bool answers = SendMessageTimeoutA(reinterpret_cast<HWND>(w), WM_NULL, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG,
                                             1000, &answer) != 0;
    Say(std::string("  ") + T("window ", "窗口 ") + std::to_string(static_cast<std::uint32_t>(w)) + T(", process ", ", 进程 ") +
            std::to_string(pid) + (answers ? T(", answers, title ", ", 有响应, 标题 ") : T(", does not answer, title ", ", 无响应, 标题 ")),
        title);
    if (!answers)
      Report("a trading window does not answer within a second: every command waits up to 5 s for it",
             "交易窗口一秒内无响应: 每条指令为它最多等待 5 秒", title,
             "restart the trading application", "重新启动交易程序");
    int blocksFound = 0;
    for (int n : numbers) {
      orv::TAccountSnapshot snap;
      // A number without a block is passed over silently. With 0-9 asked and only block 3 present
      // there is no problem; one is reported when the window has none of the blocks asked.
      if (!orv::ReadSnapshot(w, n, snap)) continue;
      ++blocksFound;
      int records = 0;
      orv::RecordScanner scanner;
      // The text is scanned just to count its records; the fields handed to the callback are not
      // used.
      scanner.Scan(orv::AreaText(snap.RecordText), [&](const orv::RecordFields&) {
        ++records;
        return true;
      });
      Say(std::string("    ") + T("block ", "数据块 ") + std::to_string(n) + ": BlockNumber=" + Num(snap.BlockNumber) +
          " Value0=" + Num(snap.Value0) + " Value1=" + Num(snap.Value1) + " Value2=" + Num(snap.Value2) +
          " Value3=" + Num(snap.Value3) + " Value4=" + Num(snap.Value4) + T(", records ", ", 记录 ") +
          std::to_string(records));
    }
    if (blocksFound == 0)
      Report("no snapshot block for the block numbers asked: OrvGET answers -10000",
             "所查块号都没有快照数据块: OrvGET 返回 -10000", blocks,
             "log in to the account in the trading application, or ask for its block number with --blocks",
             "在交易程序中登录账户, 或用 --blocks 指定其块号");
  }
  if (found == 0)
    Report("no trading window: every command reaches nobody", "没有交易窗口: 所有指令无人接收", std::string(),
           "start the trading application and log in", "启动交易程序并登录");

  Say(std::string());
  if (g_problems.empty()) {
    Say(std::string(T("No problem found.", "未发现问题.")));
    return 0;
  }
  Say(std::string(T("Problems found and what to do:", "发现的问题及处理办法:")));
  int i = 0;
  for (const Problem& p : g_problems) {
    // The same problems in the order they were found, numbered from 1, now with their remedies.
    // what and detail stay separate arguments because Say converts the first alone.
    Say(std::to_string(++i) + ". " + p.what + (p.detail.empty() ? "" : ": "), p.detail);
    Say("   -> " + p.todo);
  }
  return 1;
}

int SetPaused(bool paused) {
  const std::string ini = orv::SettingsPath();
  if (plat::ProbePath(orv::DataDir) != plat::PathKind::Folder) {
    Say(std::string(T("error: no data folder ", "错误: 没有数据文件夹 ")), orv::DataDir);
    return 1;
  }
  std::string text;
  const plat::ReadResult r = plat::ReadFileWhole(ini, text);
  // Stops here because the file exists but its contents are unknown: writing now would replace the
  // user's other settings.
  if (r == plat::ReadResult::Failed) {
    Say(std::string(T("error: the settings file does not read ", "错误: 设置文件无法读取 ")), ini);
    return 1;
  }
  // With no file yet, the default text is the starting point, so the new file holds more than the
  // Paused key.
  if (r == plat::ReadResult::Absent) text = orv::DefaultSettingsText();
  // The file is replaced as a whole, so a plug-in reading it meanwhile does not meet a
  // half-written one.
  if (plat::TryWriteFileAtomic(ini, orv::WithPaused(text, paused), orv::DataDir) != plat::AtomicWrite::Written) {
    Say(std::string(T("error: the settings file could not be written ", "错误: 设置文件无法写入 ")), ini);
    return 1;
  }
  Say(std::string(paused ? T("paused: the plug-in sends no command within a second (Paused=1 in ",
                             "已暂停: 插件一秒内停止发送指令 (Paused=1, ")
                         : T("resumed: commands go again (Paused=0 in ", "已恢复: 指令重新发送 (Paused=0, ")),
      ini + ")");
  return 0;
}

// Returns 0 whether paused or running, so a script must read the first line to tell them apart. A
// settings file that is absent or does not read leaves s as constructed.
int Status() {
  const std::string ini = orv::SettingsPath();
  std::string bytes;
  orv::Settings s;
  if (plat::ReadFileWhole(ini, bytes) == plat::ReadResult::Read) s = orv::ParseSettings(bytes).values;
  Say(std::string(s.paused ? T("paused", "已暂停") : T("running", "运行中")));
  Say("MaxPerMinute=" + std::to_string(s.maxPerMinute) + " MaxPerDay=" + std::to_string(s.maxPerDay) +
      " RepeatSeconds=" + std::to_string(s.repeatSeconds) + " Enabled=" + std::to_string(s.enabled) +
      " Verbose=" + std::to_string(s.verbose));
  const JournalCounts c = CountJournal(Today());
  Say(std::string(T("today: sent ", "今日: 已发送 ")) + std::to_string(c.sent) + T(", not delivered ", ", 未送达 ") +
      std::to_string(c.undelivered) + T(", paused ", ", 暂停未发 ") + std::to_string(c.paused) +
      T(", over a limit ", ", 超限未发 ") + std::to_string(c.limited) + T(", repeats ", ", 重复未发 ") +
      std::to_string(c.repeats));
  return 0;
}

int Journal(int date, long tail) {
  std::string text;
  const std::string path = orv::JournalFilePath(date);
  const plat::ReadResult r = plat::ReadFileWhole(path, text);
  if (r != plat::ReadResult::Read) {
    Say(std::string(r == plat::ReadResult::Absent ? T("no journal: ", "没有日志: ") : T("error: the journal does not read: ", "错误: 日志无法读取: ")),
        path);
    // A day without a journal is a valid answer and exits with 0; a journal that exists but does
    // not read exits with 1.
    return r == plat::ReadResult::Absent ? 0 : 1;
  }
  std::vector<std::string> lines = Lines(text);
  std::size_t from = 0;
  if (tail >= 0 && lines.size() > static_cast<std::size_t>(tail)) from = lines.size() - static_cast<std::size_t>(tail);
  for (std::size_t i = from; i < lines.size(); ++i) {
    // Lines has dropped the carriage return, and stdout in text mode puts one before the line
    // feed; keeping the old one would double it. The text goes out unconverted.
    const std::string l = lines[i] + "\n";
    std::fwrite(l.data(), 1, l.size(), stdout);
  }
  return 0;
}

// Goes to stderr with exit code 2, which sets a wrong command line apart from the 1 of a failed
// verb or a check with problems.
int Usage(const char* why) {
  std::fprintf(stderr, "orvctl: %s (orvctl --help)\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const UINT acp = GetACP();
  // 936 and 950 are the simplified and traditional Chinese code pages. Either one, or a Chinese
  // display language, selects Chinese until --lang says otherwise.
  g_zh = acp == 936 || acp == 950 || PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
  std::string dll, verb, blocks = "0-9";
  int date = 0;
  long tail = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option. When none is left it throws, and the catch below turns the text into a usage error.
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) throw std::string(name) + " needs a value";
      return argv[++i];
    };
    try {
      if (a == "--help" || a == "-h" || a == "/?") {
        std::fputs(kHelp, stdout);
        return 0;
      } else if (a == "--version") {
        std::printf("orvctl %s\n", ORV_VERSION);
        return 0;
      } else if (a == "--dll") {
        dll = value("--dll");
      } else if (a == "--lang") {
        const std::string l = value("--lang");
        if (l != "zh" && l != "en") return Usage("--lang takes zh or en");
        g_zh = l == "zh";
      } else if (a == "--blocks") {
        blocks = value("--blocks");
      } else if (a == "--date") {
        const std::string d = value("--date");
        // Checks for eight digits, not for a real calendar day; a day that does not exist simply
        // leads to a journal name with no file.
        if (d.size() != 8 || d.find_first_not_of("0123456789") != std::string::npos) return Usage("--date takes YYYYMMDD");
        date = std::atoi(d.c_str());
      } else if (a == "--tail") {
        const std::string t = value("--tail");
        if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return Usage("--tail takes a number");
        tail = std::atol(t.c_str());
      } else if (verb.empty() && a[0] != '-') {
        verb = a;
      } else {
        return Usage(("unknown argument " + a).c_str());
      }
    } catch (const std::string& e) {
      return Usage(e.c_str());
    }
  }
  if (verb.empty()) return Usage("no verb given");
  if (dll.empty()) dll = "OrvDll.dll";
  dll = FullPath(dll);
  // Must come before the verbs, which rely on the folders it sets, and after FullPath, since a
  // bare file name has no parents to climb.
  SetPaths(dll);
  if (verb == "check") return Check(dll, blocks);
  if (verb == "pause") return SetPaused(true);
  if (verb == "resume") return SetPaused(false);
  if (verb == "status") return Status();
  // A date of 0 means that none was given and selects today. The other verbs accept --date and
  // --tail but do not use them.
  if (verb == "journal") return Journal(date ? date : Today(), tail);
  return Usage(("unknown verb " + verb).c_str());
}
