#include "ops/OrderGate.h"

#include <cstdio>
#include <new>
#include <vector>
#include <map>
#include <mutex>

#include "ops/Journal.h"
#include "ops/Settings.h"
#include "platform/platform.h"

namespace orv {

namespace {

// A run of orders refused by one limit: the first is a line of its own, the rest are counted and
// summed up in one line when an order goes again or a minute has passed.
struct Refusals {
  Gate limit = Gate::Send;
  int setting = 0;
  std::uint64_t count = 0;
  std::uint64_t sinceMs = 0;
  std::string since;  // local time of the first refusal
};

struct OrderGate {
  plat::Lock lock;  // guards everything below
  std::vector<std::uint64_t> lastMinute;  // when the orders of the last minute were sent, from head
  std::size_t head = 0;
  int day = 0;                           // the local date the day's count is of
  std::int64_t dayCount = 0;
  std::map<std::string, std::uint64_t> lastSent;  // repeat key -> when it was sent
  Refusals run;
};

// Built in static storage and never destroyed; what it holds on the heap is given back at unload.
alignas(OrderGate) unsigned char gateBytes[sizeof(OrderGate)];
OrderGate* const gate = new (gateBytes) OrderGate;

constexpr std::uint64_t kMinuteMs = 60000;

std::string Plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

std::string NowText() {
  const plat::LocalTime t = plat::LocalNow();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

std::string LimitName(Gate g, int setting) {
  return std::string(g == Gate::OverMinute ? "MaxPerMinute=" : "MaxPerDay=") + std::to_string(setting);
}

// The summary of a run that ended, or an empty text. Under the gate's lock.
std::string CloseRun(OrderGate& s) {
  std::string out;
  if (s.run.limit != Gate::Send && s.run.count > 1)
    out = std::to_string(s.run.count - 1) + (s.run.count == 2 ? " more order" : " more orders") + " not sent over " +
          LimitName(s.run.limit, s.run.setting) + " since " + s.run.since;
  s.run = Refusals();
  return out;
}

// Decides for one order and counts it when it goes. Under the gate's lock. journalLine: this
// refusal is a line of its own; summary: a run of refusals that ended.
Gate DecideOrder(OrderGate& s, const Settings& set, const std::string& key, bool& journalLine, std::string& summary,
                 std::uint64_t& repeatAgoMs) {
  const std::uint64_t now = plat::MonotonicMs();
  journalLine = true;
  while (s.head < s.lastMinute.size() && now - s.lastMinute[s.head] >= kMinuteMs) ++s.head;
  if (s.head > 0 && s.head * 2 >= s.lastMinute.size()) {
    s.lastMinute.erase(s.lastMinute.begin(), s.lastMinute.begin() + static_cast<std::ptrdiff_t>(s.head));
    s.head = 0;
  }
  const plat::LocalTime t = plat::LocalNow();
  const int today = t.year * 10000 + t.month * 100 + t.day;
  if (today != s.day) {
    s.day = today;
    s.dayCount = 0;
  }
  if (set.repeatSeconds > 0 && !key.empty()) {
    const std::uint64_t window = static_cast<std::uint64_t>(set.repeatSeconds) * 1000;
    for (auto it = s.lastSent.begin(); it != s.lastSent.end();)
      it = now - it->second >= window ? s.lastSent.erase(it) : std::next(it);
    auto found = s.lastSent.find(key);
    if (found != s.lastSent.end()) {
      repeatAgoMs = now - found->second;
      return Gate::Repeat;
    }
  }
  Gate g = Gate::Send;
  int setting = 0;
  if (set.maxPerMinute > 0 && s.lastMinute.size() - s.head >= static_cast<std::size_t>(set.maxPerMinute)) {
    g = Gate::OverMinute;
    setting = set.maxPerMinute;
  } else if (set.maxPerDay > 0 && s.dayCount >= set.maxPerDay) {
    g = Gate::OverDay;
    setting = set.maxPerDay;
  }
  if (g != Gate::Send) {
    if (s.run.limit == g && s.run.setting == setting && now - s.run.sinceMs < kMinuteMs) {
      ++s.run.count;
      journalLine = false;
    } else {
      summary = CloseRun(s);
      s.run.limit = g;
      s.run.setting = setting;
      s.run.count = 1;
      s.run.sinceMs = now;
      s.run.since = NowText();
    }
    return g;
  }
  summary = CloseRun(s);
  if (set.maxPerMinute > 0) {
    s.lastMinute.push_back(now);
  } else {
    s.lastMinute.clear();
    s.head = 0;
  }
  ++s.dayCount;
  if (set.repeatSeconds > 0 && !key.empty()) s.lastSent[key] = now;
  return Gate::Send;
}

}  // namespace

std::string DeliveryText(const Delivery& d) {
  if (d.windows == 0) return "no trading window";
  std::string out;
  if (d.delivered > 0) out = "sent to " + Plural(d.delivered, "window", "windows");
  if (d.timedOut > 0) {
    if (!out.empty()) out += "; ";
    out += Plural(d.timedOut, "window", "windows") + " did not answer within " +
           std::to_string(kSendTimeoutMs / 1000) + " s";
  }
  if (d.failed > 0) {
    if (!out.empty()) out += "; ";
    out += Plural(d.failed, "window", "windows") + " refused it";
  }
  return out;
}

std::string RepeatKey(const char* exportName, const std::string& text) {
  // An order text: action, code, price, amount, Param3, Param4, kind. The code may hold commas,
  // so the fields after it are counted from the end.
  std::size_t commas[5];
  std::size_t found = 0, pos = text.size();
  while (found < 5) {
    const std::size_t c = text.rfind(',', pos == 0 ? std::string::npos : pos - 1);
    if (c == std::string::npos || pos == 0) return std::string();
    commas[found++] = c;
    pos = c;
  }
  // commas[4] ends the code, commas[3] the price, commas[2] the amount.
  const std::string head = text.substr(0, commas[4]);
  const std::string amount = text.substr(commas[3] + 1, commas[2] - commas[3] - 1);
  return std::string(exportName) + '\t' + head + '\t' + amount;
}

void HandOver(const char* exportName, CommandKind kind, std::string_view code, const std::string& text) {
  const Settings set = CurrentSettings();
  if (set.paused) {
    JournalCommand(exportName, code, text, "not sent: paused (Paused=1)");
    return;
  }
  if (kind == CommandKind::Order) {
    bool journalLine = true;
    std::string summary;
    std::uint64_t agoMs = 0;
    Gate g;
    {
      std::lock_guard<plat::Lock> lg(gate->lock);
      g = DecideOrder(*gate, set, set.repeatSeconds > 0 ? RepeatKey(exportName, text) : std::string(), journalLine,
                      summary, agoMs);
    }
    if (!summary.empty()) JournalNote("limit", summary);
    if (g == Gate::Repeat) {
      JournalCommand(exportName, code, text,
                     "not sent: a repeat of the same order sent " + std::to_string(agoMs / 1000) +
                         " s ago (RepeatSeconds=" + std::to_string(set.repeatSeconds) + ")");
      return;
    }
    if (g != Gate::Send) {
      if (journalLine)
        JournalCommand(exportName, code, text,
                       "not sent: over " +
                           LimitName(g, g == Gate::OverMinute ? set.maxPerMinute : set.maxPerDay) +
                           " (further orders over it are summed up in one line)");
      return;
    }
  }
  const Delivery d = SendCommand(text);
  JournalCommand(exportName, code, text, DeliveryText(d));
}

void JournalOpenRefusals() {
  std::string summary;
  {
    if (!gate->lock.try_lock()) return;
    std::lock_guard<plat::Lock> g(gate->lock, std::adopt_lock);
    summary = CloseRun(*gate);
  }
  if (!summary.empty()) JournalNote("limit", summary);
}

void ReleaseOrderGate() {
  std::lock_guard<plat::Lock> g(gate->lock);
  std::vector<std::uint64_t>().swap(gate->lastMinute);
  gate->head = 0;
  std::map<std::string, std::uint64_t>().swap(gate->lastSent);
  gate->run = Refusals();
  std::string().swap(gate->run.since);
}

void ResetOrderGate() {
  std::lock_guard<plat::Lock> g(gate->lock);
  gate->lastMinute.clear();
  gate->head = 0;
  gate->day = 0;
  gate->dayCount = 0;
  gate->lastSent.clear();
  gate->run = Refusals();
}

}  // namespace orv
