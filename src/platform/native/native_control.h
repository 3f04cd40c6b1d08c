// Test controls of the native stand-in: the folder that plays the drives, the module paths, a
// simulated desktop of windows and named blocks, a settable clock, and switches that make chosen
// operations fail. Test equipment only; it never ships.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat {
namespace native {

// Back to a clean state: no windows, no blocks, no faults, default clock and locale. Waits for
// detached threads that are still running.
void Reset();

// Windows paths map to real paths below root: "C:\a\b" is root/C/a/b, a path without a drive is
// root/path. Backslashes become slashes, except the second byte of a double-byte character.
void SetRoot(const std::string& root);
std::string Root();
std::string RealPath(const std::string& windowsPath);

void SetModulePath(const std::string& path);   // what OwnModulePath answers ("" makes it fail)
void SetHostExePath(const std::string& path);  // what HostExePath answers ("" makes it fail)

// ---- faults ----
enum class Op { Exists, CreateDir, Read, Write, Rename, Delete, RemoveDir, List };
// Called before every file operation with its path (for Rename, the target path); returning true
// makes that operation fail as Windows would report it.
void SetFaultHook(std::function<bool(Op op, const std::string& path)> hook);
// Shorthand: fail the next `times` operations op on paths containing `part` (times -1: always).
void FailOp(Op op, int times = -1, const std::string& part = "");
// Called for every write that the fault hook let through (a temporary file of an atomic write, a
// direct write), with the path the write was asked for and its size in bytes. An answer below the
// size makes the write stop after that many bytes and fail, as a full disk does; the bytes written
// stay in the file.
void SetShortWrite(std::function<std::size_t(const std::string& path, std::size_t size)> cut);

// ---- desktop ----
struct SimWindow {
  std::string title;
  std::string className;
  bool hung = false;         // a receiver that never answers: bounded sends time out
  bool inProcess = false;    // the window belongs to a thread of this process
  // Receives every WM_COPYDATA: the cbData bytes as sent.
  std::function<void(const std::string& bytes)> onCopyData;
};
// Adds a window at the bottom of the desktop order (handle 0 picks the next free number).
Window AddWindow(const SimWindow& w, Window handle = 0);
void RemoveWindow(Window w);
// Every send made, in order: the window and the cbData bytes.
struct Sent { Window window; std::string bytes; unsigned timeoutMs; };
const std::vector<Sent>& SentMessages();
// Called between window steps of a walk; lets a test change the desktop while it is walked.
void SetWalkHook(std::function<void(Window current)> hook);

// ---- named blocks ----
// Publishes a named mapping of size bytes (zero-filled); the returned bytes stay valid until
// Reset or RemoveBlock and are what readers map.
std::uint8_t* PublishBlock(const std::string& name, std::uint32_t size);
void RemoveBlock(const std::string& name);
int OpenAttempts(const std::string& name);  // OpenMappedView calls for that name so far
int OpenViews();                            // views mapped and not yet closed

// ---- clock ----
void SetPerformanceCounter(std::function<bool(std::int64_t&)> counter);
void SetTickCount(std::function<std::uint32_t()> ticks);
// What LocalNow answers (empty: the real local clock).
void SetLocalClock(std::function<LocalTime()> clock);

// ---- threads ----
// Refuse to start threads (StartDetachedThread answers false) while set.
void RefuseThreads(bool refuse);
int ThreadsStarted();
void WaitForThreads();  // until every detached thread has ended

// ---- locale ----
void SetDecimalSeparator(char c);

}  // namespace native
}  // namespace plat
