#include "memory/DataMemory.h"

#include <mutex>

#include "frame/convert.h"
#include "frame/error.h"
#include "frame/textparse.h"
#include "memory/LineSearch.h"
#include "memory/MemoryStores.h"

namespace orv {

namespace {

// Sets the key's entry: the first line holding the key that differs from the new line is replaced
// in place; without any line holding the key, the new line is appended.
float SetEntry(Store& s, const std::string& key, float value, bool& changed) {
  const std::string line = Trim(key + "=" + FixedText(value, 3));
  bool held = false;
  for (std::size_t i = 0; i < s.lines.size(); ++i) {
    if (!Holds(s.lines[i], key)) continue;
    held = true;
    if (s.lines[i] != line) {
      s.Replace(i, line);
      changed = true;
      return 1.0f;
    }
  }
  if (held) return 0.0f;
  s.Append(line);
  changed = true;
  return 1.0f;
}

}  // namespace

float DataMemory1(std::int32_t op, std::int32_t index, float value) {
  if (index > static_cast<std::int32_t>(kMemData1Slots)) return 0.0f;  // refused quietly
  Store& s = StoreOf(kMemData1);
  std::lock_guard<plat::Lock> g(s.lock);
  if (!s.present) throw Failure("MemData1 is absent");
  if (index < 0 || static_cast<std::size_t>(index) >= s.lines.size()) throw Failure("no such slot");
  float result = 0.0f;
  bool changed = false;
  const std::size_t i = static_cast<std::size_t>(index);
  if (op == 1 && value > kNoValue) {
    const std::string text = FixedText(value, 3);
    if (text != s.lines[i]) {
      s.Replace(i, text);
      result = 1.0f;
      changed = true;
    }
  } else {
    float v;
    if (TryTextToNumber(Trim(s.lines[i]), v)) result = v;
  }
  ScheduleStoreSave(kMemData1, changed);
  return result;
}

float DataMemory2(std::int32_t op, std::int32_t n, float value, const std::string& trimmedCode) {
  const std::string key = MemKey(n, trimmedCode);
  Store& s = StoreOf(kMemData2);
  std::lock_guard<plat::Lock> g(s.lock);
  if (!s.present) throw Failure("MemData2 is absent");
  float result = 0.0f;
  bool changed = false;
  switch (op) {
    case 1:
      if (!(value >= -999999.0f)) return 0.0f;  // below the floor, absent or not a number: no save check
      result = SetEntry(s, key, value, changed);
      break;
    case 2: {
      if (s.lines.empty()) return 0.0f;
      for (const auto& line : s.lines) {
        if (!Holds(line, key)) continue;
        result = TextToNumber(Trim(ReplaceAll(line, key + "=", "")));
        break;
      }
      break;
    }
    case 3:
      if (s.lines.empty()) return 0.0f;
      changed = s.EraseIf([&](const std::string& l) { return Holds(l, key); }) > 0;
      result = changed ? 1.0f : 0.0f;
      break;
    case 4: {
      if (s.lines.empty()) return 0.0f;
      const std::string tag = MemTag(n);
      changed = s.EraseIf([&](const std::string& l) { return Holds(l, tag); }) > 0;
      result = 1.0f;
      break;
    }
    case 5:
      s.Clear();
      result = 1.0f;
      changed = true;  // also when it was empty already
      break;
    default:
      break;
  }
  ScheduleStoreSave(kMemData2, changed);
  return result;
}

}  // namespace orv
