// Host-file tests: a host installed in C:\Host with its USERDATA folder, the module paths set as
// the attach step would set them, a call record for the exports, and bytes written as hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/HostFunc.h"
#include "frame/TempFiles.h"
#include "host_record.h"
#include "native_fixture.h"

class HostFilesTest : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    orv::HostDir = "C:\\Host\\";
    orv::DataDir = "C:\\Host\\USERDATA\\OrvData";
    MakeDirs("C:\\Host\\USERDATA");
    orv::ForgetTemporarySweeps();  // every test's first save looks at its folders
  }
  void TearDown() override {
    orv::HostDir.clear();
    orv::DataDir.clear();
    NativeTest::TearDown();
  }

  // "70 B4 93 65" -> the four bytes.
  static std::string Bytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size();) {
      if (hex[i] == ' ') {
        ++i;
        continue;
      }
      out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      i += 2;
    }
    return out;
  }
  static std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
      if (!out.empty()) out.push_back(' ');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
    return out;
  }
};

// One call of an export: parameters given as present or absent, the code and the last bar.
struct HostCall {
  float p[4] = {0, 0, 0, 0};
  bool has[4] = {false, false, false, false};
  std::string code = "600000";
  TBar bar{};
  float result = 7777.0f;

  HostCall& P(int i, float v) {
    p[i - 1] = v;
    has[i - 1] = true;
    return *this;
  }
  HostCall& Code(const std::string& c) {
    code = c;
    return *this;
  }
  HostCall& Time(std::int32_t t) {
    bar.Time = t;
    return *this;
  }
  HostCall& Price(float v) {
    bar.Price = v;
    return *this;
  }
  float Run(std::int32_t (*fn)(TFormulaArgs*)) {
    HostRecord r;
    for (int i = 0; i < 4; ++i)
      if (has[i]) r.param[i] = p[i];
    r.code = code;
    r.last = bar;
    result = r.Run(fn);
    return result;
  }
};
