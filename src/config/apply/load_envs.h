#pragma once
// Environment overrides of the main configuration: LoadEnvs reads the
// ENV_<SECTION>_<KEY> variables in a fixed order, after the built-in
// defaults and the main file and before the record is applied, and writes
// what they hold into the record. A later variable overrides what an earlier
// one set. Values that do not read are logged and ignored, or replaced by the
// stored fallback the variable names; they never fail the loader.

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "base/logger.h"
#include "config/apply/env_source.h"
#include "config/config.h"

namespace qv::config {

struct EnvContext {
  EnvSource env = ProcessEnv();
  // Where ENV_QUORVEL_INPUTS is written as ENV_QUORVEL_INPUTS.conf; empty:
  // the install's conf.d.
  std::string confd_dir;
  // Null: the logger "config".
  std::shared_ptr<base::Logger> log;
};

// The only error is a failure to write the ENV_QUORVEL_INPUTS file, which
// ends the loader before any other variable is read.
absl::Status LoadEnvs(Config& cfg, const EnvContext& ctx = {});

// "k1=v1,k2=v2" as a table: split at every comma, each item at every "=";
// an item of exactly two parts is kept as it is (a later key wins), any other
// item is logged as "invalid global tag: %s, ignored" and skipped.
StringMap ParseGlobalTags(std::string_view text, base::Logger* log = nullptr);

}  // namespace qv::config
