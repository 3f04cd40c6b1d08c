// The road every command travels: finding the trading application's main windows on the desktop
// and handing each of them a text with WM_COPYDATA.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace orv {

// The product name every trading-application window carries in its title (GBK bytes).
extern const char kProductName[];

// How long a send waits for a receiver in another process before the walk goes on. Long enough
// for a healthy receiver, short enough that a hung one cannot freeze the formula thread.
constexpr unsigned kSendTimeoutMs = 5000;

// A top-level window belongs to the trading application when it has a title, has a class name
// holding "TForm1", and its title holds "[" and the product name.
bool IsTradingWindow(plat::Window w);

// The heap copy of a command text with its terminating zero: what lpData points to, cbData
// bytes long. Freed when it goes out of scope, on every path.
class CopyData {
 public:
  explicit CopyData(const std::string& text);
  const char* data() const { return bytes_.get(); }
  std::uint32_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::uint32_t size_;
};

// One send to one window. A receiver in this process reads the sender's buffer directly, so it is
// sent without a limit: a timed-out send could leave it reading the copy after it was freed.
plat::SendResult SendTo(plat::Window w, const CopyData& d);

// What became of one command: the trading-application windows found, and of those the ones that
// took it, did not answer within the bounded wait, or refused it (closed during the walk).
struct Delivery {
  int windows = 0;
  int delivered = 0;
  int timedOut = 0;
  int failed = 0;
};

// Delivers the text to every trading-application window, walking the desktop's live order.
Delivery SendCommand(const std::string& text);

}  // namespace orv
