#include "memory/BlockMemory.h"

#include <cmath>
#include <mutex>

#include "frame/QualifyCode.h"
#include "frame/bytes.h"
#include "frame/convert.h"
#include "frame/error.h"
#include "memory/MemoryStores.h"

namespace orv {

namespace {

// Operation 6: is the stock on enough of the lists n to lastList? The lines that count are the
// whole entry lines MemKey(m, code) for m in the range, duplicates once each.
float RangeTest(const StoreLines& lines, const BlockRequest& r) {
  const std::int32_t last = RoundLow32(std::fabs(r.lastList));
  std::int32_t window = RoundLow32(std::fabs(r.window));
  std::int64_t need = static_cast<std::int64_t>(last) - r.n + 1;
  if (window >= need) window = 0;
  if (window > 0) need = window;
  const std::int64_t matches = static_cast<std::int64_t>(lines.EntryLines(QualifyCode(r.code), r.n, last));
  return matches >= need ? 1.0f : 0.0f;
}

}  // namespace

StoreOutcome BlockOperation(StoreLines& lines, const BlockRequest& r) {
  const KeyText keyText(r.n, r.code);
  const std::string_view key = keyText.view();
  StoreOutcome o;
  switch (r.op) {
    case 0:
      if (r.n == 0) {
        lines.Clear();  // counts no change: the file keeps its lines until the next save
        o.result = 1.0f;
      } else {
        StoreLines::Id id;
        if (lines.FirstHolding(key, id)) {
          lines.Erase(id);
          o.result = 1.0f;
          o.changed = true;
        }
      }
      break;
    case 1:
      if (!lines.WholeTextContainsCaseless(key)) {
        lines.Append(key);
        o.result = 1.0f;
        o.changed = true;
      }
      break;
    case 2:
      o.result = lines.AnyTrimmedEquals(key) ? 1.0f : 0.0f;
      break;
    case 3:
      o.result = static_cast<float>(lines.LinesHoldingTag(MemTag(r.n)));
      break;
    case 4:
      o.result = static_cast<float>(lines.size());
      break;
    case 5:
      lines.Clear();
      o.result = 1.0f;
      o.changed = true;
      break;
    case 6:
      if (lines.empty()) {
        o.trigger = false;  // no save check either
        break;
      }
      o.result = RangeTest(lines, r);
      break;
    default:
      break;
  }
  return o;
}

float BlockMemory(const BlockRequest& r) {
  Store& s = StoreOf(kMemBlk);
  const bool known = r.op >= 0 && r.op <= 6;
  std::lock_guard<plat::Lock> g(s.lock);
  if (!known) {
    ScheduleStoreSave(kMemBlk, false);
    return 0.0f;
  }
  if (!s.present) throw Failure("MemBlk is absent");
  const StoreOutcome o = BlockOperation(s.lines, r);
  if (o.trigger) ScheduleStoreSave(kMemBlk, o.changed);
  return o.result;
}

}  // namespace orv
