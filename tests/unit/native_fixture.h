// A fresh native platform for each test: a private folder that plays drive C:, the module and
// host paths of a host installed in C:\Host, and nothing on the simulated desktop.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/native/native_control.h"

class NativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::native::Reset();
    char tmpl[] = "/tmp/orv-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    plat::native::SetRoot(root_);
    ::mkdir((root_ + "/C").c_str(), 0777);
  }
  void TearDown() override {
    plat::native::Reset();
    std::string cmd = "rm -rf '" + root_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << root_;
  }

  // Creates the folder at a Windows path, with every missing level.
  void MakeDirs(const std::string& winPath) {
    std::string real = plat::native::RealPath(winPath);
    for (std::size_t i = root_.size() + 1; i <= real.size(); ++i)
      if (i == real.size() || real[i] == '/') ::mkdir(real.substr(0, i).c_str(), 0777);
  }
  // Writes or reads a file at a Windows path directly, past the platform's fault switches.
  void PutFile(const std::string& winPath, const std::string& bytes) {
    FILE* f = std::fopen(plat::native::RealPath(winPath).c_str(), "wb");
    ASSERT_NE(f, nullptr) << winPath;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string GetFile(const std::string& winPath) {
    std::string out;
    FILE* f = std::fopen(plat::native::RealPath(winPath).c_str(), "rb");
    if (!f) return "<missing>";
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  bool Exists(const std::string& winPath) {
    struct stat st;
    return ::stat(plat::native::RealPath(winPath).c_str(), &st) == 0;
  }

  std::string root_;
};
