#pragma once
// For tests: the process's root logger writes into one temporary file, whose
// text the tests read back to check log lines.

#include <fstream>
#include <sstream>
#include <string>

#include "base/logger.h"
#include "base/test_temp_dir.h"

namespace qv::gateway {

inline std::string LogFilePath() {
  static base::TestTempDir* dir = [] {
    auto* d = new base::TestTempDir();
    base::Option opt;
    opt.path = d->At("log.txt");
    opt.level = "debug";
    opt.flags = base::kFlagConsole;
    if (!base::InitRoot(&opt).ok()) throw std::runtime_error("InitRoot failed");
    return d;
  }();
  return dir->At("log.txt");
}

inline std::string LogText() {
  std::ifstream in(LogFilePath());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace qv::gateway
