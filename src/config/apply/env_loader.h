#pragma once
// The steps of LoadEnvs, one method per group of variables, over one record.
// Internal to LoadEnvs (load_envs.h); the groups live in the env_*.cc files.

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "base/logger.h"
#include "config/apply/env_source.h"
#include "config/config.h"

namespace qv::config {

class EnvLoader {
 public:
  EnvLoader(Config& cfg, const EnvSource& env, base::Logger& log)
      : cfg_(cfg), env_(env), log_(log) {}

  absl::Status QuorvelInputs(const std::string& confd_dir);
  void ProtectMode();
  void IO();
  void Recorder();
  void Pipeline();
  void HTTPAPI();
  void Election();
  void Aggregator();
  void GlobalHostTags();
  void Logging();
  void Halvern();
  void PointPool();
  void NodeName();
  void RemoteJob();
  void ClusterName();
  void Hostname();
  void ZCX();
  void Profiling();
  void DefaultInputs();
  void Ulimit();
  void Crypto();
  void Confd();
  void Git();

 private:
  // The value, "" when unset.
  std::string Get(std::string_view name) const { return env_(name); }
  // The value of the first of two variables that is set.
  std::string FirstOf(std::string_view a, std::string_view b) const;
  // A presence switch: any non-empty value counts as on.
  bool Present(std::string_view name) const { return !Get(name).empty(); }
  // Sets `member` to a text variable when it is set.
  void Text(std::string_view name, std::string& member) const;
  // Sets `member` to a comma list when the variable is set.
  void List(std::string_view name, std::optional<StringList>& member) const;

  void HalvernWAL();
  void HalvernNTP();

  Config& cfg_;
  const EnvSource& env_;
  base::Logger& log_;
};

}  // namespace qv::config
