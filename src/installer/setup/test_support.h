#pragma once
// For tests of the set-up steps: a temporary install root, a host of 8 CPUs
// with a fixed environment, the installer's flags parsed from an argument
// vector, and the root logger's lines written to a file read back.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "installer/go_flag.h"
#include "installer/installer_args.h"
#include "installer/setup/install_host.h"

namespace qv::installer::setup::testing {

inline std::string LogPath() {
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

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The log text written since the last call.
inline std::string TakeLog() {
  static size_t seen = 0;
  std::string all = ReadFile(LogPath());
  std::string fresh = all.substr(std::min(seen, all.size()));
  seen = all.size();
  return fresh;
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeLog();
    host_ = InstallHostUnder(tmp_.path().string());
    host_.num_cpu = 8;
    host_.getenv = [this](std::string_view name) {
      auto it = env_.find(std::string(name));
      return it == env_.end() ? std::string() : it->second;
    };
    host_.install_symbol_tools = [] { return absl::OkStatus(); };
    std::filesystem::create_directories(host_.conf_dir);
  }

  // The installer's flags as the command line sets them.
  InstallerArgs Parse(const std::vector<std::string>& argv) {
    InstallerArgs args;
    FlagSet set;
    DeclareFlags(&set, &args);
    FlagSet::Result r = set.Parse(argv);
    EXPECT_EQ(r.outcome, FlagSet::Outcome::kOk) << r.error;
    SetBuildValues(&args);
    return args;
  }

  std::string Conf(const std::string& name) { return ReadFile(host_.conf_dir + "/" + name); }

  base::TestTempDir tmp_;
  InstallHost host_;
  std::map<std::string, std::string> env_;
};

}  // namespace qv::installer::setup::testing
