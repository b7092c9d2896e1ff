#pragma once
// A test fixture owning a fresh temporary directory (removed afterwards).
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "gtest/gtest.h"

namespace qv::base {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv_base_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

}  // namespace qv::base
