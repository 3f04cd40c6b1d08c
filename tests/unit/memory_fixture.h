// The memory stores on the native platform: a host in C:\Host with its data folder, stores
// loaded fresh for each test, and calls of the three exports with chosen parameters.
#pragma once

#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frame/HostFunc.h"
#include "frame/exports.h"
#include "frame/textparse.h"
#include "memory/MemoryStores.h"
#include "ops/Settings.h"
#include "host_record.h"
#include "native_fixture.h"

using ExportFn = std::int32_t (*)(TFormulaArgs*);


class MemoryTest : public NativeTest {
 protected:
  static constexpr const char* kDataDir = "C:\\Host\\USERDATA\\OrvData";

  void SetUp() override {
    NativeTest::SetUp();
    // Stores left present by an earlier test are dropped (their writes go nowhere).
    orv::DataDir = "C:\\nowhere";
    orv::ReleaseMemoryStores();
    orv::StartOperations();  // journal lines an earlier test left queued go too
    orv::HostDir = "C:\\Host\\";
    orv::DataDir = kDataDir;
    orv::MemFileExt = ".OrvDll";
    MakeDirs(kDataDir);
  }
  void TearDown() override {
    plat::native::WaitForThreads();
    plat::native::SetFaultHook(nullptr);
    orv::ReleaseMemoryStores();
    NativeTest::TearDown();
  }

  // Calls an export with Param1..Param4 given in order (fewer values leave the rest absent).
  static float Call(ExportFn fn, std::vector<float> params, const std::string& code = "600000") {
    HostRecord r;
    for (std::size_t i = 0; i < params.size() && i < 4; ++i) r.param[i] = params[i];
    r.code = code;
    return r.Run(fn);
  }

  static std::string Path(std::int32_t kind) { return orv::StoreFilePath(kind); }

  static std::vector<std::string> StoreLines(std::int32_t kind) {
    orv::Store& s = orv::StoreOf(kind);
    std::lock_guard<plat::Lock> g(s.lock);
    return s.Lines();
  }
  static void SetLines(std::int32_t kind, std::vector<std::string> lines) {
    orv::Store& s = orv::StoreOf(kind);
    std::lock_guard<plat::Lock> g(s.lock);
    s.Assign(std::move(lines));
  }
  static std::int32_t Pending(std::int32_t kind) {
    orv::Store& s = orv::StoreOf(kind);
    std::lock_guard<plat::Lock> g(s.lock);
    return s.pending;
  }
  static void SetPending(std::int32_t kind, std::int32_t v) {
    orv::Store& s = orv::StoreOf(kind);
    std::lock_guard<plat::Lock> g(s.lock);
    s.pending = v;
  }
  static bool Idle(std::int32_t kind) {
    orv::Store& s = orv::StoreOf(kind);
    std::lock_guard<plat::Lock> g(s.lock);
    return s.idle;
  }
  static bool Present(std::int32_t kind) {
    orv::Store& s = orv::StoreOf(kind);
    std::lock_guard<plat::Lock> g(s.lock);
    return s.present;
  }
};
