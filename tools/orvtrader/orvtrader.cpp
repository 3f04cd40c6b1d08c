// orvtrader: a stand-in for the automatic trading application. Opens windows that the plug-in
// recognises, logs every WM_COPYDATA they receive, and publishes account snapshot blocks from a
// small text description. Stops on its own (time limit or stop file).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/escapes.h"
#include "link/Snapshot.h"

namespace {

// The bytes are spelled as hex escapes so that the encoding of the source file cannot change them.
// A hex escape swallows every hex digit after it, so plain text added behind one needs a separate
// string literal.
const char kProduct[] = "Orv\xB9\xC9\xC6\xB1\xD7\xD4\xB6\xAF\xBD\xBB\xD2\xD7\xCF\xB5\xCD\xB3";

// main prints this with fputs, not as a format string, so the %d in the text comes out as written.
const char kHelp[] =
    "orvtrader - a stand-in for the automatic trading application\n"
    "\n"
    "usage:\n"
    "  orvtrader.exe [OPTION...]\n"
    "  orvtrader.exe --help | --version\n"
    "\n"
    "Opens top-level windows of class TForm1 titled \"[K] Orv<product name in GBK>\" (K = 1, 2, ...),\n"
    "which the plug-in takes for trading-application windows, and logs every WM_COPYDATA they\n"
    "receive. It publishes account snapshot blocks (45091 bytes, named \"Orv\" + window handle +\n"
    "block number) from a description file and refreshes them whenever that file changes.\n"
    "\n"
    "options:\n"
    "  --windows N       number of windows (default 1)\n"
    "  --title TEXT      window title; %d stands for K (default \"[%d] Orv<product>\")\n"
    "  --class NAME      window class name (default TForm1)\n"
    "  --hang K          window K stops answering messages once it exists (tests a hung receiver)\n"
    "  --log FILE        append one line per received WM_COPYDATA (default: standard output)\n"
    "  --blocks FILE     snapshot description, re-read when it changes (format below)\n"
    "  --ready FILE      written once the windows and blocks exist: one line 'window K HANDLE'\n"
    "                    per window (HANDLE in decimal, as in the block names)\n"
    "  --stop FILE       stop as soon as FILE exists\n"
    "  --time-limit S    stop after S seconds (default 60)\n"
    "\n"
    "TEXT values may use escapes: \\s space, \\t, \\r, \\n, \\\\, \\xHH any byte.\n"
    "\n"
    "log line:\n"
    "  copydata window=K dwData=D cbData=N data=BYTES\n"
    "  BYTES are the cbData bytes received: printable ASCII as is, a backslash as \\\\, every other\n"
    "  byte as \\xHH (so a command ends in \\x00).\n"
    "\n"
    "description file (one setting a line, # starts a comment):\n"
    "  block K N           starts the block of window K and block number N (BlockNumber = N)\n"
    "  value0 V .. value4 V  the five values (floats)\n"
    "  blocknumber V       BlockNumber, when it should differ from N\n"
    "  records TEXT        RecordText, e.g. 600000*1000*12.5*800*12.9,000001*500*8.0*500*8.2\n"
    "  code1 TEXT          CodeText1        code2 TEXT   CodeText2\n"
    "  Settings not given are 0 or empty. A refresh rewrites every byte but ReaderCount.\n"
    "\n"
    "example:\n"
    "  orvtrader.exe --windows 2 --log trader.log --blocks blocks.txt --ready ready.txt\n";

// Filled once by ParseArgs and only read afterwards. An empty path turns its feature off; an empty
// log means standard output.
struct Options {
  int windows = 1;
  std::string title;  // empty: the default
  std::string cls = "TForm1";
  // Windows count from 1, so 0 matches none and no window hangs.
  int hang = 0;
  std::string log, blocks, ready, stop;
  double timeLimit = 60;
};

Options g_opt;
FILE* g_log = nullptr;
// In order of K: window K is at index K - 1. WindowNumber, WriteBlock and WriteReady all rely on
// this.
std::vector<HWND> g_windows;


// Keeps each log entry on one line whatever the bytes are. The three bytes 41 5C 00 become
// A\\\x00: the letter as is, the backslash doubled, the zero as an escape.
std::string Escape(const char* p, std::size_t n) {
  std::string out;
  char buf[8];
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, because a negative char would be sign-extended and B9 would print as \xFFFFFFB9.
    unsigned char b = static_cast<unsigned char>(p[i]);
    if (b == '\\') {
      out += "\\\\";
    } else if (b >= 32 && b < 127) {
      out += static_cast<char>(b);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

// Returns K, or 0 for a handle not in the list, which is also the answer while a window is still
// being created, as Run adds it afterwards.
int WindowNumber(HWND h) {
  for (std::size_t i = 0; i < g_windows.size(); ++i)
    if (g_windows[i] == h) return static_cast<int>(i) + 1;
  return 0;
}

// Runs on the thread that created the window. There is no handling of WM_DESTROY, so closing a
// window does not end the run.
LRESULT CALLBACK WndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {
    const COPYDATASTRUCT* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    // The data belongs to the sender and is valid only during this call, so it is turned into text
    // before returning. cbData gives the length; no closing zero is needed.
    std::fprintf(g_log, "copydata window=%d dwData=%lu cbData=%lu data=%s\n", WindowNumber(h),
                 static_cast<unsigned long>(cds->dwData), static_cast<unsigned long>(cds->cbData),
                 Escape(static_cast<const char*>(cds->lpData), cds->cbData).c_str());
    // Flushed per message so that whoever follows the log sees the line at once.
    std::fflush(g_log);
    return TRUE;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// The %d is replaced as plain text, and only the first one. With K = 2, "[%d] X" becomes "[2] X";
// a title without %d is the same for all windows.
std::string TitleOf(int k) {
  std::string t = g_opt.title.empty() ? std::string("[%d] ") + kProduct : g_opt.title;
  const std::size_t at = t.find("%d");
  if (at != std::string::npos) t.replace(at, 2, std::to_string(k));
  return t;
}

// The window belongs to the calling thread, which has to pump its messages; the hang option
// depends on that. Without WS_VISIBLE it exists and can be found but is not shown. Returns null on
// failure.
HWND MakeWindow(int k) {
  return CreateWindowExA(0, g_opt.cls.c_str(), TitleOf(k).c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                         nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

// The hung window lives on a thread of its own that stops pumping messages once it exists.
struct HangStart {
  // Lives on Run's stack. Run waits for done before it reads made and leaves the scope, so the
  // thread must not touch this struct after SetEvent.
  int k;
  HWND made = nullptr;
  HANDLE done;
};

DWORD WINAPI HangThread(void* p) {
  HangStart* s = static_cast<HangStart*>(p);
  s->made = MakeWindow(s->k);
  SetEvent(s->done);
  // The thread has to stay alive, since Windows destroys a thread's windows when it ends. Sleeping
  // without a message loop leaves messages sent to the window unanswered.
  Sleep(INFINITE);
  return 0;
}

// ---- snapshot blocks ----------------------------------------------------------------------------

struct Block {
  HANDLE mapping = nullptr;
  orv::TAccountSnapshot* view = nullptr;
};
// Keyed by the full block name. Entries are never removed, so a block dropped from the description
// keeps its last contents, and the open handles keep the named memory in existence until the
// process ends.
std::map<std::string, Block> g_blocks;
std::string g_blocksText;  // the description as last loaded

// Clears first so that no tail of a longer, older text remains. Text of size bytes or more is cut
// to fit and fills the area without a closing zero.
void SetArea(char* area, std::size_t size, const std::string& text) {
  std::memset(area, 0, size);
  std::memcpy(area, text.data(), text.size() < size ? text.size() : size);
}

// Creates the named block on first use and returns the same view later. A failed attempt leaves
// view null, so the next call tries again. New memory from the paging file starts as zeros.
Block& OpenBlock(const std::string& name) {
  Block& b = g_blocks[name];
  if (!b.view) {
    b.mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, orv::kSnapshotSize, name.c_str());
    if (!b.mapping) throw std::runtime_error("cannot create block " + name);
    b.view = static_cast<orv::TAccountSnapshot*>(MapViewOfFile(b.mapping, FILE_MAP_ALL_ACCESS, 0, 0, orv::kSnapshotSize));
    if (!b.view) throw std::runtime_error("cannot map block " + name);
  }
  return b;
}

// Fills one block from its settings, leaving the readers' count alone.
void WriteBlock(int k, long n, const std::map<std::string, std::string>& set) {
  // Must come before the index k - 1 below.
  if (k < 1 || k > static_cast<int>(g_windows.size())) throw std::runtime_error("no window " + std::to_string(k));
  // Window handles carry only 32 significant bits, so the mask gives the same number in 32-bit and
  // 64-bit builds. Handle 132456 with block 3 gives "Orv1324563", with no separator.
  const std::string name = "Orv" + std::to_string(reinterpret_cast<std::uintptr_t>(g_windows[k - 1]) & 0xFFFFFFFFu) +
                           std::to_string(n);
  orv::TAccountSnapshot s{};
  // A missing key gives the default; text that is not a number gives 0.
  auto num = [&](const char* key, float dflt) {
    auto it = set.find(key);
    return it == set.end() ? dflt : static_cast<float>(std::strtod(it->second.c_str(), nullptr));
  };
  auto text = [&](const char* key) {
    auto it = set.find(key);
    return it == set.end() ? std::string() : Unescape(it->second);
  };
  s.Value0 = num("value0", 0);
  s.Value1 = num("value1", 0);
  s.Value2 = num("value2", 0);
  s.Value3 = num("value3", 0);
  s.Value4 = num("value4", 0);
  // Passed as a float, so block numbers are exact up to 16777216.
  s.BlockNumber = num("blocknumber", static_cast<float>(n));
  SetArea(s.RecordText, sizeof s.RecordText, text("records"));
  SetArea(s.CodeText1, sizeof s.CodeText1, text("code1"));
  SetArea(s.CodeText2, sizeof s.CodeText2, text("code2"));
  Block& b = OpenBlock(name);
  char* dst = reinterpret_cast<char*>(b.view);
  const char* src = reinterpret_cast<const char*>(&s);
  // Bytes 4 to 7 of the shared block are skipped, as readers change the count there; copying the
  // zero from s would wipe it out.
  std::memcpy(dst, src, 4);
  std::memcpy(dst + 8, src + 8, orv::kSnapshotSize - 8);
}

std::string ReadDescription() {
  std::ifstream in(g_opt.blocks, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + g_opt.blocks);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Settings collect in set until the next block line or the end, then flush writes them. "block 1
// 7", "value0 2.5", "block 2 7" writes window 1 with Value0 2.5, then window 2 with zeros; both
// get BlockNumber 7.
void LoadBlocks(const std::string& description) {
  // Stored before parsing, so a description with an error is reported once and not again at every
  // poll until the file changes.
  g_blocksText = description;
  std::istringstream in(description);
  std::string line;
  int k = 0;
  long n = 0;
  std::map<std::string, std::string> set;
  auto flush = [&] {
    // k is still 0 before the first block line, so settings placed there are dropped.
    if (k) WriteBlock(k, n, set);
    set.clear();
  };
  while (std::getline(in, line)) {
    // The file is read in binary mode, so CRLF line ends still carry the \r.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A # counts only as the first character; later in a line it is part of the value.
    if (line.empty() || line[0] == '#') continue;
    const std::size_t sp = line.find(' ');
    const std::string key = line.substr(0, sp);
    // Everything after the first space, further spaces included. A key alone gives an empty value.
    const std::string value = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    if (key == "block") {
      flush();
      std::istringstream ws(value);
      if (!(ws >> k >> n)) throw std::runtime_error("bad block line: " + line);
    } else {
      // The last of repeated keys wins. Unknown keys are stored too, but WriteBlock never looks
      // them up.
      set[key] = value;
    }
  }
  flush();
}

// The description is compared whole, so a rewrite within one clock tick is still seen.
void RefreshBlocks() {
  std::ifstream probe(g_opt.blocks, std::ios::binary);
  if (!probe) return;  // being replaced at this moment: try again at the next poll
  probe.close();
  const std::string now = ReadDescription();
  if (now != g_blocksText) LoadBlocks(now);
}

// ---- run ----------------------------------------------------------------------------------------

void WriteReady() {
  std::string text;
  for (std::size_t i = 0; i < g_windows.size(); ++i)
    text += "window " + std::to_string(i + 1) + " " +
            std::to_string(reinterpret_cast<std::uintptr_t>(g_windows[i]) & 0xFFFFFFFFu) + "\n";
  // Written beside and renamed, so a reader never sees half of it.
  const std::string tmp = g_opt.ready + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + tmp);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  if (!MoveFileExA(tmp.c_str(), g_opt.ready.c_str(), MOVEFILE_REPLACE_EXISTING))
    throw std::runtime_error("cannot write " + g_opt.ready);
}

void ParseArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i past the value, so the loop does not take it for an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--windows") g_opt.windows = std::atoi(value().c_str());
    else if (a == "--title") g_opt.title = Unescape(value());
    else if (a == "--class") g_opt.cls = Unescape(value());
    else if (a == "--hang") g_opt.hang = std::atoi(value().c_str());
    else if (a == "--log") g_opt.log = value();
    else if (a == "--blocks") g_opt.blocks = value();
    else if (a == "--ready") g_opt.ready = value();
    else if (a == "--stop") g_opt.stop = value();
    else if (a == "--time-limit") g_opt.timeLimit = std::atof(value().c_str());
    else throw std::runtime_error("unknown option " + a + " (see --help)");
  }
  if (g_opt.windows < 1) throw std::runtime_error("--windows needs 1 or more");
}

int Run(int argc, char** argv) {
  ParseArgs(argc, argv);
  g_log = g_opt.log.empty() ? stdout : std::fopen(g_opt.log.c_str(), "ab");
  if (!g_log) throw std::runtime_error("cannot open " + g_opt.log);

  WNDCLASSA wc = {};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = g_opt.cls.c_str();
  if (!RegisterClassA(&wc)) throw std::runtime_error("cannot register class " + g_opt.cls);

  // Windows come first because block names contain their handles, and the ready file last because
  // it promises that both exist.
  for (int k = 1; k <= g_opt.windows; ++k) {
    HWND h = nullptr;
    if (k == g_opt.hang) {
      HangStart s{k, nullptr, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
      // Closing the handle does not stop the thread.
      CloseHandle(CreateThread(nullptr, 0, HangThread, &s, 0, nullptr));
      WaitForSingleObject(s.done, INFINITE);
      CloseHandle(s.done);
      h = s.made;
    } else {
      h = MakeWindow(k);
    }
    if (!h) throw std::runtime_error("cannot create window " + std::to_string(k));
    g_windows.push_back(h);
  }
  if (!g_opt.blocks.empty()) {
    LoadBlocks(ReadDescription());
  }
  if (!g_opt.ready.empty()) WriteReady();

  // Counted from the end of the setup. A limit of 2.5 gives 2500 ms.
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(g_opt.timeLimit * 1000);
  while (GetTickCount64() < end) {
    // Wakes for a message or after 50 ms, so the stop file and the description are checked even
    // when nothing arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG m;
    // PeekMessage also delivers messages sent from other threads, such as WM_COPYDATA, straight to
    // WndProc; they never show up in m.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    if (!g_opt.stop.empty() && GetFileAttributesA(g_opt.stop.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    if (!g_opt.blocks.empty()) {
      try {
        RefreshBlocks();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "orvtrader: %s\n", e.what());  // keeps the blocks as they were
      }
    }
  }
  std::fflush(g_log);
  // The hung window's thread never returns: leave without waiting for it.
  ExitProcess(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Help and version are recognised only as the first argument; further on, ParseArgs rejects them
  // as unknown.
  if (argc > 1 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "/?"))) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc > 1 && !std::strcmp(argv[1], "--version")) {
    std::fputs("orvtrader " ORV_VERSION "\n", stdout);
    return 0;
  }
  try {
    // A normal run ends inside Run with exit code 0; only an exception comes back here and gives
    // 1.
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvtrader: %s\n", e.what());
    return 1;
  }
}
