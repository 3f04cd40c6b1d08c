// Calls of the link exports on the native stand-in: a host record with optional parameters, and
// trading-application windows on the simulated desktop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "host_record.h"
#include "link/WindowLink.h"
#include "native_fixture.h"

using Export = std::int32_t (*)(TFormulaArgs*);
using Opt = std::optional<float>;

// A host record of three bars; the result slots hold 7777 before the call.
struct LinkCall {
  Opt p1 = {}, p2 = {}, p3 = {}, p4 = {};
  std::string code = "600000";
  float price = 10.5f;
  bool bars = true;  // false: the record's bar pointer is null

  // Calls the export and answers the last slot; checks the return value and the other slots.
  float Run(Export fn) const {
    HostRecord r;
    r.param[0] = p1;
    r.param[1] = p2;
    r.param[2] = p3;
    r.param[3] = p4;
    r.code = code;
    r.barCount = 3;
    r.last.Price = price;
    r.withBars = bars;
    std::int32_t ret = 0;
    std::vector<float> slots;
    const float v = r.Run(fn, &ret, &slots);
    EXPECT_EQ(ret, 2);
    EXPECT_EQ(slots[0], 7777.0f);
    EXPECT_EQ(slots[1], 7777.0f);
    return v;
  }
};

inline std::string TraderTitle(const std::string& account = "1") {
  return "[" + account + "] " + orv::kProductName;
}

class LinkTest : public NativeTest {
 protected:
  // A trading-application window at the bottom of the desktop order.
  plat::Window AddTrader(const std::string& title = TraderTitle(), const std::string& cls = "TForm1") {
    plat::native::SimWindow w;
    w.title = title;
    w.className = cls;
    return plat::native::AddWindow(w);
  }
  // The texts sent so far (without the final zero, which is checked here), in order.
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const auto& s : plat::native::SentMessages()) {
      EXPECT_FALSE(s.bytes.empty());
      if (s.bytes.empty()) continue;
      EXPECT_EQ(s.bytes.back(), '\0') << s.bytes;
      EXPECT_EQ(s.bytes.find('\0'), s.bytes.size() - 1) << "one zero, at the end";
      out.push_back(s.bytes.substr(0, s.bytes.size() - 1));
    }
    return out;
  }
};
