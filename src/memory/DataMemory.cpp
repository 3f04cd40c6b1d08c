#include "memory/DataMemory.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "frame/HostFunc.h"
#include "frame/bytes.h"
#include "frame/convert.h"
#include "frame/error.h"
#include "frame/textparse.h"
#include "memory/MemoryStores.h"

namespace orv {

namespace {

// Sets the key's entry: the first line holding the key that differs from the new line is replaced
// in place; without any line holding the key, the new line is appended.
float SetEntry(StoreLines& lines, std::string_view key, float value, bool& changed) {
  // The new line, key "=" value trimmed, built on the stack when it fits (it does for every code of
  // ordinary length), so a call that changes nothing takes no memory.
  const std::string text = FixedText(value, 3);
  ShortText<96> built;
  built.Append(key);
  built.Append("=");
  built.Append(text);
  const std::string_view line = TrimView(built.view());
  // The first line holding the key, and the first one of them that differs from the new line.
  bool held = false;
  std::optional<StoreLines::LineRef> firstDiffering;
  // The lines holding the key come in store order: the first that differs is the one replaced.
  lines.AnyHolding(key, [&](StoreLines::LineRef ref, std::string_view l) {
    held = true;
    if (SameText(l, line)) return false;
    firstDiffering = ref;
    return true;
  });
  if (firstDiffering) {
    lines.Replace(*firstDiffering, line);
  } else if (!held) {
    lines.Append(line);
  } else {
    return 0.0f;  // every line holding the key holds the new value already
  }
  changed = true;
  return 1.0f;
}

// Whether what is left of a line once every key "=" is removed and the ends trimmed may read as a
// number: only a text that begins with a sign, a digit or the decimal separator can. The line is
// walked as the removal walks it, up to the first byte kept that trimming keeps, so a long line
// whose value does not read (a hand-made line of many places) costs no copy.
bool MayReadAfterRemoval(std::string_view line, std::string_view key) {
  const std::size_t n = line.size(), k = key.size();
  std::size_t i = 0;
  while (i < n) {
    if (n - i > k && SameBytes(line.data() + i, key.data(), k) && line[i + k] == '=') {
      i += k + 1;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c > 32) return c == '+' || c == '-' || (c >= '0' && c <= '9') || c == static_cast<unsigned char>(DecimalSeparator);
    ++i;  // trimmed (never the first byte of a double-byte character)
  }
  return false;  // nothing is left, and an empty text does not read
}

// The number of a line that holds key: every occurrence of key "=" removed, trimmed, read. A line
// that begins with key "=" and holds key nowhere after it, as an entry's own line does, is read
// where it stands. False when what is left does not read as a number.
bool EntryValue(std::string_view line, std::string_view key, float& value) {
  const std::size_t k = key.size();
  if (line.size() > k && SameBytes(line.data(), key.data(), k) && line[k] == '=' &&
      line.find(key, k + 1) == std::string_view::npos)
    return TryTextToNumber(TrimView(line.substr(k + 1)), value);
  if (!MayReadAfterRemoval(line, key)) return false;
  return TryTextToNumber(Trim(ReplaceAll(std::string(line), std::string(key) + "=", "")), value);
}

// Removes every line that holds key (a tag or a whole key); whether any was removed.
bool EraseHolding(StoreLines& lines, std::string_view key) {
  const std::vector<StoreLines::Id> ids = lines.Holding(key);
  lines.EraseAll(ids);
  return !ids.empty();
}

}  // namespace

StoreOutcome DataMemory1Operation(std::vector<std::string>& slots, std::int32_t op, std::int32_t index,
                                  float value) {
  if (index < 0 || static_cast<std::size_t>(index) >= slots.size()) throw Failure("no such slot");
  StoreOutcome o;
  std::string& slot = slots[static_cast<std::size_t>(index)];
  if (op == 1 && value > kNoValue) {
    std::string text = FixedText(value, 3);
    if (!SameText(text, slot)) {
      slot = std::move(text);
      o.result = 1.0f;
      o.changed = true;
    }
  } else {
    float v;
    if (TryTextToNumber(TrimView(slot), v)) o.result = v;
  }
  return o;
}

float DataMemory1(std::int32_t op, std::int32_t index, float value) {
  if (index > static_cast<std::int32_t>(kMemData1Slots)) return 0.0f;  // refused quietly
  Store& s = StoreOf(kMemData1);
  std::lock_guard<plat::Lock> g(s.lock);
  if (!s.present) throw Failure("MemData1 is absent");
  const StoreOutcome o = DataMemory1Operation(s.slots, op, index, value);
  ScheduleStoreSave(kMemData1, o.changed);
  return o.result;
}

StoreOutcome DataMemory2Operation(StoreLines& lines, std::int32_t op, std::int32_t n, float value,
                                  std::string_view trimmedCode) {
  const KeyText keyText(n, trimmedCode);
  const std::string_view key = keyText.view();
  StoreOutcome o;
  switch (op) {
    case 1:
      if (!(value >= -999999.0f)) {  // below the floor, absent or not a number: no save check
        o.trigger = false;
        break;
      }
      o.result = SetEntry(lines, key, value, o.changed);
      break;
    case 2: {
      if (lines.empty()) {
        o.trigger = false;
        break;
      }
      StoreLines::Id id;
      std::string_view line;
      if (lines.FirstHolding(key, id, &line)) {
        float v = 0;
        if (EntryValue(line, key, v)) {
          o.result = v;
        } else {
          o.failed = true;
          o.trigger = false;
        }
      }
      break;
    }
    case 3:
      if (lines.empty()) {
        o.trigger = false;
        break;
      }
      o.changed = EraseHolding(lines, key);
      o.result = o.changed ? 1.0f : 0.0f;
      break;
    case 4:
      if (lines.empty()) {
        o.trigger = false;
        break;
      }
      o.changed = EraseHolding(lines, MemTag(n));
      o.result = 1.0f;
      break;
    case 5:
      lines.Clear();
      o.result = 1.0f;
      o.changed = true;  // also when it was empty already
      break;
    default:
      break;
  }
  return o;
}

float DataMemory2(std::int32_t op, std::int32_t n, float value, std::string_view trimmedCode, bool& failed) {
  Store& s = StoreOf(kMemData2);
  std::lock_guard<plat::Lock> g(s.lock);
  if (!s.present) throw Failure("MemData2 is absent");
  const StoreOutcome o = DataMemory2Operation(s.lines, op, n, value, trimmedCode);
  failed = o.failed;
  if (o.trigger) ScheduleStoreSave(kMemData2, o.changed);
  return o.result;
}

}  // namespace orv
