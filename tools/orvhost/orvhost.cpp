// orvhost: a stand-in for the charting host. Loads a formula DLL by path, fills the host's call
// record and calls the DLL's exports by name, printing what each call left in the result series.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <tlhelp32.h>
#include <psapi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/escapes.h"
#include "frame/HostFunc.h"
#include "platform/fpenv.h"

namespace {

const char kHelp[] =
    "orvhost - try the exports of a formula DLL the way the charting host calls them\n"
    "\n"
    "usage:\n"
    "  orvhost.exe [--dll PATH] COMMAND [ARG...]     run one command\n"
    "  orvhost.exe [--dll PATH] --script FILE         run the commands of FILE, one a line\n"
    "  orvhost.exe [--dll PATH] -                     run the commands read from standard input\n"
    "  orvhost.exe [--dll PATH] --version             print orvhost's version and the plug-in's\n"
    "  orvhost.exe --help\n"
    "\n"
    "--version prints two lines, 'orvhost X.Y.Z' and 'NAME X.Y.Z': the file version of the plug-in\n"
    "PATH (default OrvDll.dll in orvhost's own folder), read from the file without loading it; when\n"
    "the plug-in has no version to read, the second line says why and the exit code is 1.\n"
    "\n"
    "--dll PATH loads the DLL before the first command (LoadLibraryA). Lines starting with # are\n"
    "comments. Every command prints one line; a failed command prints 'error: ...' and the run\n"
    "ends with exit code 1. When the commands have run, a DLL still loaded is unloaded and\n"
    "orvhost waits until it is gone, as a host that closes its plug-ins does, so that its detach\n"
    "step (not the process exit) writes its files; 'exit' ends the process with it loaded.\n"
    "\n"
    "commands:\n"
    "  load PATH          load a DLL (LoadLibraryA); prints 'loaded PATH'\n"
    "  unload             unload it again (FreeLibrary) and wait until it is gone (a background\n"
    "                     save holds it meanwhile); its detach step has run then\n"
    "  park               keep the DLL loaded but set it aside, so that 'load' can load another\n"
    "                     (a second copy under another name); parked DLLs are unloaded at the end\n"
    "  call NAME [K=V...] call an export; NAME is OrvGET or _OrvGET@4\n"
    "  acp                print the ANSI code page: 'acp 936'\n"
    "  sleep MS           wait MS milliseconds\n"
    "  exit               end the process at once (ExitProcess(0)) with the DLL still loaded: its\n"
    "                     process-exit detach step runs, other threads stopped wherever they are\n"
    "  echo TEXT          print TEXT\n"
    "  hold PATH          keep PATH open for reading, sharing reading and writing but not deletion,\n"
    "                     as a host showing the file does; prints 'held PATH'\n"
    "  lock PATH          keep PATH open sharing nothing, as a program that locks the file does:\n"
    "                     nobody else can open it; prints 'locked PATH' ('release' closes it)\n"
    "  release            close the held file; prints 'released'\n"
    "  parallel T R call NAME [K=V...]\n"
    "                     make the call R times on each of T threads (1 to 64) at once: round\n"
    "                     after round, all threads start each round together. In the fields {t}\n"
    "                     is the thread (0 to T-1), {r} the round (0 to R-1) and {n} the call's\n"
    "                     number r*T+t; {n:W} (also {t:W}, {r:W}) pads with zeros to W digits.\n"
    "                     When all have ended, prints each call's line, thread by thread and round\n"
    "                     by round, then 'parallel T R ms=M', M the milliseconds from the first\n"
    "                     start to the last end\n"
    "  fpmode CW MXCSR [FLAGS]\n"
    "                     call every following export under the x87 control word CW and the MXCSR\n"
    "                     MXCSR (hex 0x... or decimal), with the x87 exception flags FLAGS raised (0\n"
    "                     by default; only flags whose exceptions CW masks); 'fpmode off' calls\n"
    "                     under orvhost's own state again. Prints 'fpmode cw=0x.... mxcsr=0x....\n"
    "                     flags=0x..'. Under a mode every call line is followed by\n"
    "                       fpstate before=CW/SW/MXCSR after=CW/SW/MXCSR\n"
    "                     the x87 control and status words and the MXCSR (hex) just before the\n"
    "                     export was entered and just after it returned. A hardware exception that\n"
    "                     reaches orvhost prints 'error: exception 0x........ at ADDRESS', exit 1\n"
    "  procstat           print 'procstat handles=N private=BYTES': the process's handle count\n"
    "                     (GetProcessHandleCount; where the system reports 0, as Wine does, the\n"
    "                     handle values that GetHandleInformation accepts) and its private bytes\n"
    "                     (PrivateUsage of GetProcessMemoryInfo; where the system reports 0, the\n"
    "                     committed private pages that VirtualQuery finds)\n"
    "  reload N [save SLOT | unload-saving SLOT]\n"
    "                     unload the loaded DLL and load it again, N times; every unload waits until\n"
    "                     the module is really gone (a background save keeps it loaded while it\n"
    "                     runs). 'save SLOT': every cycle first reads OrvMEMDATA1 slot SLOT, which\n"
    "                     must hold the value the cycle before wrote, then writes the cycle's\n"
    "                     number (1, 2, ...) into it, waits until the store file holds it, and\n"
    "                     unloads. 'unload-saving SLOT': the same, but unloads at once after the\n"
    "                     write, while its background save runs. Prints 'reloaded N' or\n"
    "                     'reloaded N KIND SLOT kept=K first=V': K cycles read the value of the\n"
    "                     cycle before (N - 1 at best), the first read found V\n"
    "\n"
    "call fields (all optional):\n"
    "  p1=V p2=V p3=V p4=V  the parameters; a parameter not given is absent (null pointer).\n"
    "                       V is a number, nan, inf or -inf, stored as a 32-bit float\n"
    "  code=TEXT            the stock code (default 600000); code=null passes a null pointer.\n"
    "                       Escapes: \\s space, \\t tab, \\r, \\n, \\\\, \\xHH any byte\n"
    "  bars=N               BarCount, the number of bars and result slots (default 1)\n"
    "  price=V time=T       Price and Time of the last bar (default 10.5 and 1704159000)\n"
    "  days=K               adds K days (K times 86400 s) to Time\n"
    "  start=N              ParamStart (default -1; the DLL works only when it is negative)\n"
    "  fill=V               what every result slot holds before the call (default 7777)\n"
    "  results=null         pass no result series\n"
    "\n"
    "a call prints:  NAME ret=R value=V slots=S0,S1,...\n"
    "  R is the return value, V the last result slot, S every slot after the call\n"
    "  (floats with 9 significant digits).\n"
    "\n"
    "examples:\n"
    "  orvhost.exe --dll OrvDll.dll call OrvN p1=1 p2=1250 code=600000 price=10.5\n"
    "  orvhost.exe --dll OrvDll.dll parallel 8 25 call OrvBLK p1=1 p2=3 code=60{n:4}\n";

// One pointer argument under stdcall makes 4 bytes of parameters on 32-bit x86, which is where the
// @4 in the names that Export looks up comes from.
typedef std::int32_t(__stdcall* ExportFn)(TFormulaArgs*);

HMODULE g_dll = nullptr;
std::string g_dllPath;
std::vector<HMODULE> g_parked;  // loaded and set aside by 'park', unloaded at the end
// The empty state is INVALID_HANDLE_VALUE and not null, since that is what CreateFileA returns on
// failure.
HANDLE g_held = INVALID_HANDLE_VALUE;

// The floating-point state every call runs under, when one was asked for.
struct FpMode {
  bool on = false;
  std::uint16_t cw = 0;
  std::uint32_t mxcsr = 0;
  // SetFpMode lets only the six exception flags in the low bits through, and of those only the
  // ones that cw masks.
  std::uint16_t flags = 0;
};
// Changed only by the fpmode command. The threads of parallel read it without a lock, which works
// because Parallel returns only after they have all ended, so no command can change it under them.
FpMode g_fp;

// The x87 control and status words and the MXCSR at one moment.
struct FpState {
  std::uint16_t cw, sw;
  std::uint32_t mxcsr;
};

// The one exception type of this program. A throw from Run ends the whole run, so later script
// lines are not executed.
struct Failed {
  std::string what;
};


// The whole text must be a number: for 12x strtod stops at the x, *end is not zero and the value
// is refused. The empty text needs its own test, because there strtod stops at the terminating
// zero as it does after a good number.
float ParseFloat(const std::string& key, const std::string& v) {
  if (v == "nan") return std::nanf("");
  if (v == "inf") return INFINITY;
  if (v == "-inf") return -INFINITY;
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  if (v.empty() || *end) throw Failed{"bad number for " + key + ": " + v};
  return static_cast<float>(d);
}

// Base 10 is fixed, so 010 is ten here, whereas ParseNumber reads the same text as eight.
long ParseInt(const std::string& key, const std::string& v) {
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end) throw Failed{"bad integer for " + key + ": " + v};
  return n;
}

// Nine significant digits are enough to tell any two different 32-bit floats apart, so equal text
// means equal values. Short values stay short: 10.5 prints as 10.5 and 7777 as 7777.
std::string FloatText(float f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
  return buf;
}

// Splits at any run of white space, so a field can't contain a blank itself; a stock code with a
// space has to use the \s escape. A blank line gives an empty list.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

// OrvN is looked up as _OrvN@4, while a name that already starts with an underscore is taken
// exactly as written.
ExportFn Export(const std::string& name) {
  if (!g_dll) throw Failed{"no DLL loaded"};
  std::string decorated = name[0] == '_' ? name : "_" + name + "@4";
  ExportFn fn = reinterpret_cast<ExportFn>(reinterpret_cast<void*>(GetProcAddress(g_dll, decorated.c_str())));
  if (!fn) throw Failed{"no export " + decorated};
  return fn;
}

// Calls fn under the mode's state and reads the state just before and just after. Kept apart and
// never inlined, so that no floating-point step of orvhost's own lands between the state being set
// and the call, or between the return and the state being read and orvhost's own given back.
__attribute__((noinline)) std::int32_t CallUnder(ExportFn fn, TFormulaArgs* a, const FpMode& m, FpState& before,
                                                 FpState& after) {
  // Both parts of the caller's own state are saved before anything is changed, since the x87
  // environment does not include the MXCSR.
  plat::X87Env own;
  plat::StoreX87Env(own);
  const std::uint32_t ownMxcsr = plat::StoreMxcsr();
  // Starting from a copy keeps the remaining fields of the environment, such as the register tags,
  // as they were.
  plat::X87Env set = own;
  // The control word fills only the low 16 bits of its 32-bit slot, so the upper half is carried
  // over.
  set.control = (own.control & 0xFFFF0000u) | m.cw;
  // Apart from TOP, the low half is replaced and not merged: an own status of 0x0120 with flags
  // 0x01 loads as 0x0001. Changing TOP would make the tags and the register stack disagree.
  set.status = (own.status & 0xFFFF0000u) | (own.status & 0x3800u) | m.flags;  // TOP kept
  plat::LoadX87Env(set);
  plat::LoadMxcsr(m.mxcsr);
  // Braced initialisers are evaluated from left to right, so the three reads happen in the order
  // of the fields. They must stay directly before the call to show what the export really starts
  // with.
  before = {plat::StoreX87Control(), plat::StoreX87Status(), plat::StoreMxcsr()};
  const std::int32_t ret = fn(a);
  // Read before the two loads below, which overwrite whatever state the export left.
  after = {plat::StoreX87Control(), plat::StoreX87Status(), plat::StoreMxcsr()};
  plat::LoadMxcsr(ownMxcsr);
  plat::LoadX87Env(own);
  return ret;
}

// The digits are a minimum width, not a limit: with 4 digits 0x27F gives 027F, while 0x11F80 still
// prints in full as 11F80.
std::string Hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*lX", digits, static_cast<unsigned long>(v));
  return buf;
}

std::string StateText(const FpState& s) {
  return Hex(s.cw, 4) + "/" + Hex(s.sw, 4) + "/" + Hex(s.mxcsr, 4);
}

// Everything one call left behind, copied out of the record so that it outlives the call. The two
// states stay zero when no floating-point mode is on.
struct CallOutcome {
  std::int32_t ret = 0;
  std::vector<float> results;
  // False when the call got no result series or had no bars. With results=null the vector still
  // holds the fill values, so its content alone does not tell.
  bool hasResults = false;
  FpState before{}, after{};
};

// Fills the host's record from the call fields (w[2] on) and calls the export.
CallOutcome CallExport(const std::string& name, const std::vector<std::string>& w) {
  // Looked up before the fields are parsed, so a missing export is reported ahead of a malformed
  // field.
  ExportFn fn = Export(name);
  float params[4] = {0, 0, 0, 0};
  // Kept apart from the values because the export must be able to tell a parameter that is absent
  // (null pointer) from one that is 0.
  bool present[4] = {false, false, false, false};
  std::string code = "600000";
  bool codeNull = false, resultsNull = false;
  long bars = 1, start = -1, time = 1704159000, days = 0;
  float price = 10.5f, fill = 7777.0f;
  // Fields may come in any order and a repeated one overrides the earlier. Nothing is combined
  // until the loop is done, so days= before time= gives the same result as after it.
  for (std::size_t i = 2; i < w.size(); ++i) {
    // The split is at the first equals sign, so a value may contain more of them.
    std::size_t eq = w[i].find('=');
    if (eq == std::string::npos) throw Failed{"expected KEY=VALUE: " + w[i]};
    std::string k = w[i].substr(0, eq), v = w[i].substr(eq + 1);
    if (k.size() == 2 && k[0] == 'p' && k[1] >= '1' && k[1] <= '4') {
      // The digit selects the index: p3 is '3' - '1' = 2. Something like p5 fails the range test
      // above and ends up as an unknown field.
      params[k[1] - '1'] = ParseFloat(k, v);
      present[k[1] - '1'] = true;
    } else if (k == "code") {
      // Compared before unescaping, so a stock code that really reads null can still be passed, as
      // \x6eull.
      codeNull = v == "null";
      code = Unescape(v);
    } else if (k == "bars") {
      bars = ParseInt(k, v);
    } else if (k == "start") {
      start = ParseInt(k, v);
    } else if (k == "price") {
      price = ParseFloat(k, v);
    } else if (k == "time") {
      time = ParseInt(k, v);
    } else if (k == "days") {
      days = ParseInt(k, v);
    } else if (k == "fill") {
      fill = ParseFloat(k, v);
    } else if (k == "results") {
      resultsNull = v == "null";
    } else {
      throw Failed{"unknown field " + k};
    }
  }
  // Zero or negative bars give no slots here, while BarCount below still receives the number as
  // given, which lets a call try such counts.
  std::size_t n = bars > 0 ? static_cast<std::size_t>(bars) : 0;
  // Never empty, so Bars is a valid pointer even when there are no bars.
  std::vector<TBar> barArray(n > 0 ? n : 1);
  std::memset(barArray.data(), 0, barArray.size() * sizeof(TBar));
  if (n > 0) {
    // Only the last bar gets a time and a price; the ones before it stay zero. With the defaults
    // and days=1 the time is 1704159000 + 86400 = 1704245400.
    barArray[n - 1].Time = static_cast<std::int32_t>(time + 86400L * days);
    barArray[n - 1].Price = price;
  }
  CallOutcome out;
  // One spare slot is allocated when n is 0, so that Results is not null unless results=null asked
  // for it.
  out.results.assign(n > 0 ? n : 1, fill);

  TFormulaArgs a;
  std::memset(&a, 0, sizeof a);
  // The record borrows pointers to locals of this function: the code, the bars, the parameters and
  // the results. They are good only until it returns.
  a.Code = codeNull ? nullptr : code.c_str();
  a.BarCount = static_cast<std::int32_t>(bars);
  a.Bars = barArray.data();
  a.ParamStart = static_cast<std::int32_t>(start);
  a.Param1 = present[0] ? &params[0] : nullptr;
  a.Param2 = present[1] ? &params[1] : nullptr;
  a.Param3 = present[2] ? &params[2] : nullptr;
  a.Param4 = present[3] ? &params[3] : nullptr;
  a.Results = resultsNull ? nullptr : out.results.data();

  out.ret = g_fp.on ? CallUnder(fn, &a, g_fp, out.before, out.after) : fn(&a);
  // Drops the spare slot again, so a call with bars=0 reports no slots.
  out.results.resize(n);
  out.hasResults = n > 0 && !resultsNull;
  return out;
}

// Makes the call the words describe; the line it prints, and the floating-point state around it.
std::string CallLine(const std::vector<std::string>& w, CallOutcome* outcome = nullptr) {
  // The words keep the command in w[0], so the name is w[1] and the fields start at index 2;
  // Parallel and Slot build their lists to the same layout.
  if (w.size() < 2) throw Failed{"call needs an export name"};
  const std::string& name = w[1];
  const CallOutcome c = CallExport(name, w);
  std::string line = name + " ret=" + std::to_string(c.ret) + " value=" +
                     (c.hasResults ? FloatText(c.results.back()) : std::string("none")) + " slots=";
  // The slots are listed even when no series was passed: bars=2 with results=null prints
  // value=none slots=7777,7777, the untouched fill.
  for (std::size_t i = 0; i < c.results.size(); ++i) line += (i ? "," : "") + FloatText(c.results[i]);
  if (outcome) *outcome = c;
  return line;
}

// The line is printed only after the call has returned, so a call that throws Failed prints
// nothing but the error.
void Call(const std::vector<std::string>& w) {
  CallOutcome c;
  std::cout << CallLine(w, &c) << std::endl;
  if (g_fp.on) std::cout << "fpstate before=" << StateText(c.before) << " after=" << StateText(c.after) << std::endl;
}

// ---- parallel calls ----

// Replaces {t}, {r} and {n} (with an optional :W, zero-padded to W digits) in a word.
std::string Fill(const std::string& word, long t, long r, long n) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    std::size_t close = word.find('}', i);
    // A brace that is never closed, or an empty {}, is copied as ordinary text; only a pair with
    // something between counts as a placeholder.
    if (word[i] != '{' || close == std::string::npos || close < i + 2) {
      out += word[i];
      continue;
    }
    std::string inner = word.substr(i + 1, close - i - 1);
    // For 60{n:4} and n = 7 the digits 7 grow to 0007 and the word becomes 600007. A number longer
    // than the width is not cut: 12345 stays 12345.
    long width = 0;
    std::size_t colon = inner.find(':');
    if (colon != std::string::npos) {
      width = ParseInt("width", inner.substr(colon + 1));
      inner = inner.substr(0, colon);
    }
    long v;
    if (inner == "t") v = t;
    else if (inner == "r") v = r;
    else if (inner == "n") v = n;
    else throw Failed{"unknown placeholder {" + inner + "}"};
    std::string digits = std::to_string(v);
    while (static_cast<long>(digits.size()) < width) digits = "0" + digits;
    out += digits;
    // Continues at the closing brace, which the loop's own increment then passes.
    i = close;
  }
  return out;
}

// All threads leave Wait together, round after round.
struct Rounds {
  CRITICAL_SECTION cs;
  CONDITION_VARIABLE cv;
  // waiting counts the threads that have arrived in the current round, round the rounds completed;
  // both are touched only while cs is held.
  long threads = 0, waiting = 0, round = 0;
  explicit Rounds(long n) : threads(n) {
    InitializeCriticalSection(&cs);
    InitializeConditionVariable(&cv);
  }
  ~Rounds() { DeleteCriticalSection(&cs); }
  // With 3 threads the first two raise waiting to 1 and 2 and sleep; the third makes it 3, opens
  // the next round and wakes them. The sleepers test the round number and not the wake-up, because
  // a condition variable can wake without cause. The round can't move on twice past a sleeper,
  // since the next one needs that thread to arrive as well.
  void Wait() {
    EnterCriticalSection(&cs);
    long mine = round;
    if (++waiting == threads) {
      // Reset before anyone is let go, so a fast thread can enter the next Wait at once and is
      // counted for the new round.
      waiting = 0;
      ++round;
      WakeAllConditionVariable(&cv);
    } else {
      while (round == mine) SleepConditionVariableCS(&cv, &cs, INFINITE);
    }
    LeaveCriticalSection(&cs);
  }
};

// The input and state of one thread. words and rounds point to objects on the stack of Parallel,
// which outlives the threads because it waits for them.
struct Worker {
  const std::vector<std::string>* words;
  Rounds* rounds;
  long t, threads, repeat;
  // Sized to repeat before the thread starts, written only by that thread and read by Parallel
  // after it has ended, so it needs no lock.
  std::vector<std::string> lines;
};

DWORD WINAPI WorkerMain(LPVOID p) {
  Worker& w = *static_cast<Worker*>(p);
  for (long r = 0; r < w.repeat; ++r) {
    // Outside the try and reached in each round whatever happened in the one before; a thread that
    // left the loop early would keep the others waiting for ever.
    w.rounds->Wait();
    try {
      std::vector<std::string> filled;
      // With 8 threads, round 2 on thread 3 is call number 2 * 8 + 3 = 19, so no two calls of a
      // run share a number.
      for (const std::string& word : *w.words) filled.push_back(Fill(word, w.t, r, r * w.threads + w.t));
      w.lines[static_cast<std::size_t>(r)] = CallLine(filled);
    } catch (const Failed& f) {
      // A C++ exception that left the thread function would end the process, so it becomes text
      // here. Parallel recognises failed calls by this prefix.
      w.lines[static_cast<std::size_t>(r)] = "error: " + f.what;
    }
  }
  return 0;
}

void Parallel(const std::vector<std::string>& w) {
  if (w.size() < 5 || w[3] != "call") throw Failed{"usage: parallel T R call NAME [K=V...]"};
  long threads = ParseInt("T", w[1]), repeat = ParseInt("R", w[2]);
  if (threads < 1 || threads > 64 || repeat < 0) throw Failed{"parallel needs 1 to 64 threads and R of 0 or more"};
  if (!g_dll) throw Failed{"no DLL loaded"};
  // Starts at the word call, which gives the copy the layout CallLine expects once the
  // placeholders are filled.
  const std::vector<std::string> words(w.begin() + 3, w.end());
  Rounds rounds(threads);
  // Created at full size before the first thread starts; growing it later would move the workers
  // while threads hold pointers to them.
  std::vector<Worker> workers(static_cast<std::size_t>(threads));
  std::vector<HANDLE> handles;
  LARGE_INTEGER f, t0, t1;
  QueryPerformanceFrequency(&f);
  // Taken before the first thread is created, so the reported time includes starting the threads.
  QueryPerformanceCounter(&t0);
  for (long t = 0; t < threads; ++t) {
    Worker& k = workers[static_cast<std::size_t>(t)];
    k.words = &words;
    k.rounds = &rounds;
    k.t = t;
    k.threads = threads;
    k.repeat = repeat;
    k.lines.resize(static_cast<std::size_t>(repeat));
    HANDLE h = CreateThread(nullptr, 0, WorkerMain, &k, 0, nullptr);
    if (!h) {
      // The threads started wait for the others for ever: the process ends here.
      std::cout << "error: cannot start a thread" << std::endl;
      // Throwing instead would unwind this function and destroy rounds and workers while the
      // started threads still use them.
      ExitProcess(1);
    }
    handles.push_back(h);
  }
  for (HANDLE h : handles) {
    // Waiting one after the other is enough: when the last wait returns, all have ended, whatever
    // their order.
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  QueryPerformanceCounter(&t1);
  bool failed = false;
  for (const Worker& k : workers)
    for (const std::string& line : k.lines) {
      std::cout << line << "\n";
      // Only noted here, so that the remaining lines and the summary are still printed before the
      // failure is thrown.
      failed = failed || line.compare(0, 6, "error:") == 0;
    }
  // Ticks divided by ticks per second: 25000 ticks at 10000000 a second are 2.5 ms.
  const double ms = 1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", ms);
  std::cout << "parallel " << threads << " " << repeat << " ms=" << buf << std::endl;
  if (failed) throw Failed{"a call of parallel failed"};
}

// Base 0 takes the base from the prefix: 0x1F80 is hexadecimal, a leading 0 means octal, anything
// else is decimal.
unsigned long ParseNumber(const std::string& key, const std::string& v) {
  char* end = nullptr;
  unsigned long n = std::strtoul(v.c_str(), &end, 0);
  if (v.empty() || *end) throw Failed{"bad number for " + key + ": " + v};
  return n;
}

void SetFpMode(const std::vector<std::string>& w) {
  if (w.size() == 2 && w[1] == "off") {
    // Back to the default mode, whose on is false, so CallExport calls the export directly again.
    g_fp = FpMode();
    std::cout << "fpmode off" << std::endl;
    return;
  }
  if (w.size() < 3 || w.size() > 4) throw Failed{"fpmode needs CW MXCSR [FLAGS], or off"};
  // Built in a local and stored only after the checks, so a refused command leaves the previous
  // mode in force.
  FpMode m;
  m.on = true;
  m.cw = static_cast<std::uint16_t>(ParseNumber("CW", w[1]));
  m.mxcsr = static_cast<std::uint32_t>(ParseNumber("MXCSR", w[2]));
  // With CW 0x027F all six exceptions are masked and any of the flags 0x01 to 0x3F passes. With CW
  // 0x027E bit 0 is unmasked, so FLAGS 0x01 is refused.
  m.flags = static_cast<std::uint16_t>(w.size() > 3 ? ParseNumber("FLAGS", w[3]) : 0);
  // A flag whose exception is unmasked would be raised at orvhost's own next x87 step.
  if ((m.flags & ~0x3Fu) || (m.flags & ~m.cw & 0x3Fu)) throw Failed{"FLAGS must be x87 flags that CW masks"};
  g_fp = m;
  std::cout << "fpmode cw=0x" << Hex(m.cw, 4) << " mxcsr=0x" << Hex(m.mxcsr, 4) << " flags=0x" << Hex(m.flags, 2)
            << std::endl;
}

// ---- process figures ---------------------------------------------------------------------------

unsigned long HandleCount() {
  DWORD n = 0;
  // A count of 0 is taken as no answer, the same as a failed call.
  if (GetProcessHandleCount(GetCurrentProcess(), &n) && n > 0) return n;
  // The system reports none: count the handle values it accepts. Handle values are multiples of
  // 4 handed out from the lowest free one, so they stay far below this bound.
  unsigned long count = 0;
  DWORD flags;
  // Tries the 65535 values from 4 to 262140. A value that is no open handle just makes the query
  // fail and is not counted.
  for (ULONG_PTR v = 4; v < (1u << 18); v += 4)
    if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) ++count;
  return count;
}

unsigned long long PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX m;
  std::memset(&m, 0, sizeof m);
  m.cb = sizeof m;
  // The function is declared for the shorter structure, hence the cast; the size passed tells it
  // that the extended one, with PrivateUsage, is meant.
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m) &&
      m.PrivateUsage > 0)
    return m.PrivateUsage;
  // The system reports none: add up the committed private pages of the address space.
  unsigned long long sum = 0;
  MEMORY_BASIC_INFORMATION mi;
  const char* p = nullptr;
  // Walks the address space from 0 region by region. Past the last address the process can use,
  // VirtualQuery returns 0 and the loop ends.
  while (VirtualQuery(p, &mi, sizeof mi) == sizeof mi) {
    // Leaves out reserved and free ranges, and also mapped files and loaded images, which have
    // other types.
    if (mi.State == MEM_COMMIT && mi.Type == MEM_PRIVATE) sum += mi.RegionSize;
    const char* next = static_cast<const char*>(mi.BaseAddress) + mi.RegionSize;
    // At the very top of the address space the sum can wrap round to a low address, and the walk
    // would start over without end.
    if (next <= p) break;
    p = next;
  }
  return sum;
}

// ---- reloading ---------------------------------------------------------------------------------

void LoadDll(const std::string& path) {
  // Overwriting the handle would lose the reference to the first module, which then could not be
  // freed.
  if (g_dll) throw Failed{"a DLL is loaded already"};
  g_dll = LoadLibraryA(path.c_str());
  if (!g_dll) throw Failed{"LoadLibraryA failed for " + path + " (" + std::to_string(GetLastError()) + ")"};
  g_dllPath = path;
}

// FreeLibrary, then wait until the module is really gone: a background save holds its own
// reference, and the detach step runs when the last one goes. The module is looked for by its
// file name alone, which the loader finds whatever the depth of its folder.
void UnloadModule(HMODULE dll) {
  std::wstring base(32768, L'\0');
  const DWORD n = GetModuleFileNameW(dll, &base[0], static_cast<DWORD>(base.size()));
  if (n == 0 || n >= base.size()) throw Failed{"the loaded DLL's path could not be read"};
  base.resize(n);
  base = base.substr(base.find_last_of(L"\\/") + 1);
  if (GetModuleHandleW(base.c_str()) != dll) throw Failed{"the loaded DLL is not found by its file name"};
  FreeLibrary(dll);
  const ULONGLONG deadline = GetTickCount64() + 30000;
  while (GetModuleHandleW(base.c_str()) != nullptr) {
    if (GetTickCount64() > deadline) throw Failed{"the DLL is still loaded 30 s after its unload"};
    Sleep(1);
  }
}

void UnloadDll() {
  HMODULE dll = g_dll;
  g_dll = nullptr;
  UnloadModule(dll);
}

// The threads of this process now, as the system lists them.
std::size_t ThreadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  std::size_t n = 0;
  THREADENTRY32 t;
  t.dwSize = sizeof t;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
    if (t.th32OwnerProcessID == self) ++n;
  CloseHandle(snap);
  return n;
}

std::size_t g_threadsAtStart = 0;  // before any DLL was loaded

// The end of a run: a DLL still loaded is unloaded and waited for. Under Wine, a process that
// ends while the plug-in's threads are at work (one loading a store, another waiting to save) may
// crash in the process-exit detach step before the stores are written; a host that closes its
// plug-ins first does not meet that.
void EndLoaded() {
  if (g_dll) UnloadDll();
  while (!g_parked.empty()) {
    HMODULE dll = g_parked.back();
    g_parked.pop_back();
    UnloadModule(dll);
  }
  // A plug-in thread that dropped the last reference runs the detach step and unmaps the module
  // before it has quite ended; the process ends once it has (for at most 5 s), so that Wine's exit
  // does not meet a thread on its way out.
  const ULONGLONG deadline = GetTickCount64() + 5000;
  while (ThreadCount() > g_threadsAtStart && GetTickCount64() < deadline) Sleep(1);
}

// The store file of OrvMEMDATA1 for the loaded DLL: USERDATA\OrvData under orvhost's own folder,
// named after the DLL's file name.
std::string DataMemory1File() {
  char exe[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  std::string folder(exe, n);
  // The + 1 keeps the separator at the end of the folder. For the DLL path below the same sum
  // covers a bare file name: npos + 1 is 0, so the whole text is kept.
  folder = folder.substr(0, folder.find_last_of("\\/:") + 1);
  std::string name = g_dllPath.substr(g_dllPath.find_last_of("\\/:") + 1);
  const std::size_t dot = name.find_last_of('.');
  // Only the last extension goes: OrvDll.dll gives OrvMEMDATA1.OrvDll, and Orv.v2.dll would give
  // OrvMEMDATA1.Orv.v2.
  if (dot != std::string::npos) name = name.substr(0, dot);
  return folder + "USERDATA\\OrvData\\OrvMEMDATA1." + name;
}

// The file's last-write time, without opening it; 0 when it is not there.
std::uint64_t WriteStamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) return 0;
  // Joins the two halves into one comparable number. The high half is widened first, because a
  // 32-bit value can't be shifted by 32.
  return (static_cast<std::uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
}

// Line `slot` of the file, or "" when the file or the line cannot be read now. The file is opened
// sharing deletion and closed at once, so the saver's rename over it is never refused.
std::string FileLine(const std::string& path, std::size_t slot) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  CloseHandle(f);
  // Slots count from 0: slot 2 skips two line ends and starts right after the second.
  std::size_t at = 0;
  for (std::size_t i = 0; i < slot; ++i) {
    at = text.find("\r\n", at);
    if (at == std::string::npos) return std::string();
    at += 2;
  }
  // A last line without its line end counts as unreadable, so a line cut short is not taken for a
  // value: in 5.000, CR LF, 7.000 slot 1 gives the empty text.
  const std::size_t end = text.find("\r\n", at);
  return end == std::string::npos ? std::string() : text.substr(at, end - at);
}

// Goes through CallExport, so it obeys the floating-point mode like any other call. Reload reads
// with op 0 and writes with op 1, the only case that passes a value.
float Slot(std::size_t slot, const char* op, const char* value) {
  std::vector<std::string> w = {"call", "OrvMEMDATA1", std::string("p1=") + op, "p2=" + std::to_string(slot)};
  if (value) w.push_back(std::string("p3=") + value);
  const CallOutcome c = CallExport("OrvMEMDATA1", w);
  // No bars field is given, so there is exactly one result slot and back() has an element.
  return c.results.back();
}

// With N of 0 or less no cycle runs, and the summary shows kept=0 and an empty first value.
void Reload(const std::vector<std::string>& w) {
  if (w.size() != 2 && w.size() != 4) throw Failed{"reload needs N [save SLOT | unload-saving SLOT]"};
  if (!g_dll) throw Failed{"no DLL loaded"};
  const long cycles = ParseInt("N", w[1]);
  const std::string kind = w.size() == 4 ? w[2] : "";
  if (!kind.empty() && kind != "save" && kind != "unload-saving") throw Failed{"unknown reload kind " + kind};
  const std::size_t slot = kind.empty() ? 0 : static_cast<std::size_t>(ParseInt("SLOT", w[3]));
  const std::string file = kind.empty() ? std::string() : DataMemory1File();
  const std::string path = g_dllPath;
  // Counts from the second cycle on, as the first has no predecessor to compare with: three cycles
  // that all keep their value give kept=2.
  long kept = 0;
  std::string first;
  std::uint64_t lastStamp = 0;
  for (long i = 1; i <= cycles; ++i) {
    if (!kind.empty()) {
      // Must come before this cycle's write, which replaces the value the cycle before left in the
      // slot.
      const float found = Slot(slot, "0", nullptr);
      if (i == 1) first = FloatText(found);
      else if (found == static_cast<float>(i - 1)) ++kept;
      const std::string value = std::to_string(i);
      // The detach step of the cycle before wrote the file last; from here only this save does.
      lastStamp = kind == "save" ? WriteStamp(file) : 0;
      if (Slot(slot, "1", value.c_str()) != 1.0f) throw Failed{"the write of cycle " + value + " was refused"};
      if (kind == "save") {
        // Whatever the saver's timing: the file holds the value once its save is done. Only its
        // time stamp is polled; the file is read once it changed, so the read never stands in
        // the way of the saver's rename over it.
        const std::string want = value + ".000";
        const ULONGLONG deadline = GetTickCount64() + 30000;
        for (;;) {
          const std::uint64_t stamp = WriteStamp(file);
          if (stamp != lastStamp) {
            lastStamp = stamp;
            if (FileLine(file, slot) == want) break;
          }
          if (GetTickCount64() > deadline) throw Failed{"no save of cycle " + value + " within 30 s"};
          Sleep(1);
        }
      }
    }
    // Returns only when the module is gone. Otherwise LoadLibraryA would just add a reference to
    // the module still in memory, and the cycle would reload nothing.
    UnloadDll();
    LoadDll(path);
  }
  std::cout << "reloaded " << cycles << (kind.empty() ? "" : " " + kind + " " + std::to_string(slot))
            << (kind.empty() ? "" : " kept=" + std::to_string(kept) + " first=" + first) << std::endl;
}

void Run(const std::string& rawLine) {
  std::string line = rawLine;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  std::vector<std::string> w = Words(line);
  if (w.empty() || w[0][0] == '#') return;
  const std::string& cmd = w[0];
  if (cmd == "load") {
    if (w.size() < 2) throw Failed{"load needs a path"};
    std::string path = line.substr(line.find(w[1]));
    LoadDll(path);
    std::cout << "loaded " << path << std::endl;
  } else if (cmd == "park") {
    if (!g_dll) throw Failed{"no DLL loaded"};
    g_parked.push_back(g_dll);
    g_dll = nullptr;
    std::cout << "parked" << std::endl;
  } else if (cmd == "unload") {
    if (!g_dll) throw Failed{"no DLL loaded"};
    UnloadDll();
    std::cout << "unloaded" << std::endl;
  } else if (cmd == "call") {
    Call(w);
  } else if (cmd == "parallel") {
    Parallel(w);
  } else if (cmd == "fpmode") {
    SetFpMode(w);
  } else if (cmd == "procstat") {
    std::cout << "procstat handles=" << HandleCount() << " private=" << PrivateBytes() << std::endl;
  } else if (cmd == "reload") {
    Reload(w);
  } else if (cmd == "acp") {
    std::cout << "acp " << GetACP() << std::endl;
  } else if (cmd == "exit") {
    std::cout.flush();
    ExitProcess(0);
  } else if (cmd == "sleep") {
    Sleep(static_cast<DWORD>(ParseInt("sleep", w.size() > 1 ? w[1] : "")));
    std::cout << "slept" << std::endl;
  } else if (cmd == "echo") {
    std::cout << (line.size() > 5 ? line.substr(5) : std::string()) << std::endl;
  } else if (cmd == "hold" || cmd == "lock") {
    if (w.size() < 2) throw Failed{cmd + " needs a path"};
    if (g_held != INVALID_HANDLE_VALUE) throw Failed{"a file is held already"};
    std::string path = line.substr(line.find(w[1]));
    const DWORD share = cmd == "hold" ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
    g_held = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_held == INVALID_HANDLE_VALUE) throw Failed{"cannot open " + path + " (" + std::to_string(GetLastError()) + ")"};
    std::cout << (cmd == "hold" ? "held " : "locked ") << path << std::endl;
  } else if (cmd == "release") {
    if (g_held != INVALID_HANDLE_VALUE) CloseHandle(g_held);
    g_held = INVALID_HANDLE_VALUE;
    std::cout << "released" << std::endl;
  } else {
    throw Failed{"unknown command " + cmd};
  }
}

// A hardware exception that nothing handled (a floating-point exception raised inside the DLL, an
// access violation): one line that says so, and exit code 1, instead of the system's crash report.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
  // A fixed buffer on the stack and a direct WriteFile need no heap, which may be damaged after an
  // access violation.
  char line[96];
  const int n = std::snprintf(line, sizeof line, "error: exception 0x%08lX at 0x%p\n",
                              static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode),
                              e->ExceptionRecord->ExceptionAddress);
  DWORD written = 0;
  // Pushes out buffered output first, so the error line comes after the results printed before the
  // crash.
  std::fflush(stdout);
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
  ExitProcess(1);
}

// The file version of a DLL, read from its version resource without running any of its code:
// "1.1.0" (a fourth number only when it is not 0). Throws Failed when there is none to read.
std::string FileVersionOf(const std::string& path) {
  HMODULE image = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!image) throw Failed{"cannot read the file (error " + std::to_string(GetLastError()) + ")"};
  std::string version;
  HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16));  // RT_VERSION
  HGLOBAL loaded = found ? LoadResource(image, found) : nullptr;
  const unsigned char* data = loaded ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
  const DWORD size = found ? SizeofResource(image, found) : 0;
  // VS_FIXEDFILEINFO starts with its signature, 4-byte aligned inside the resource.
  for (DWORD at = 0; data && at + 52 <= size; at += 4) {
    DWORD words[4];
    std::memcpy(words, data + at, sizeof words);
    if (words[0] != 0xFEEF04BDu) continue;
    const DWORD ms = words[2], ls = words[3];
    version = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16);
    if (ls & 0xFFFF) version += "." + std::to_string(ls & 0xFFFF);
    break;
  }
  FreeLibrary(image);
  if (version.empty()) throw Failed{"no version resource"};
  return version;
}

// The plug-in --version reports: the path given, else OrvDll.dll beside orvhost.exe.
int PrintVersions(const std::string& given) {
  std::cout << "orvhost " ORV_VERSION "\n";
  std::string path = given;
  if (path.empty()) {
    char exe[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string folder(exe, n);
    path = folder.substr(0, folder.find_last_of("\\/:") + 1) + "OrvDll.dll";
  }
  const std::string name = given.empty() ? "OrvDll.dll" : given;
  try {
    const std::string version = FileVersionOf(path);  // before anything of the line is printed
    std::cout << name << " " << version << std::endl;
    return 0;
  } catch (const Failed& f) {
    std::cout << name << ": " << f.what << std::endl;
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Tests read this output byte for byte: no CR LF translation.
  _setmode(_fileno(stdout), _O_BINARY);
  SetUnhandledExceptionFilter(ReportCrash);
  g_threadsAtStart = ThreadCount();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "/?") {
    std::cout << kHelp;
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") return PrintVersions("");
  if (args.size() == 3 && args[0] == "--dll" && args[2] == "--version") return PrintVersions(args[1]);
  try {
    std::size_t i = 0;
    if (args[i] == "--dll") {
      if (args.size() < 2) throw Failed{"--dll needs a path"};
      Run("load " + args[1]);
      i = 2;
    }
    if (i < args.size() && (args[i] == "--script" || args[i] == "-")) {
      std::ifstream file;
      if (args[i] == "--script") {
        if (i + 1 >= args.size()) throw Failed{"--script needs a file"};
        file.open(args[i + 1], std::ios::binary);
        if (!file) throw Failed{"cannot read " + args[i + 1]};
      }
      std::istream& in = args[i] == "-" ? std::cin : file;
      std::string line;
      while (std::getline(in, line)) Run(line);
    } else if (i < args.size()) {
      std::string line;
      for (; i < args.size(); ++i) line += (line.empty() ? "" : " ") + args[i];
      Run(line);
    }
  } catch (const Failed& f) {
    std::cout << "error: " << f.what << std::endl;
    try {
      EndLoaded();
    } catch (const Failed& g) {
      std::cout << "error: " << g.what << std::endl;
    }
    return 1;
  }
  try {
    EndLoaded();
  } catch (const Failed& f) {
    std::cout << "error: " << f.what << std::endl;
    return 1;
  }
  return 0;
}
