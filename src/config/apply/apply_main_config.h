#pragma once
// Applying the main configuration: once the record holds its final values
// (defaults, file, environment), ApplyMainConfig turns it into process state:
// the root logger, the open-files limit, the host name, the global host and
// election tags, the default public API list, the gateway client and a few
// process-wide switches. It runs once, in the start-up task, before other
// tasks read the record. Only a host-name failure and a gateway set-up
// failure end it with an error; everything else is logged and passed over.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/logger.h"
#include "base/sem.h"
#include "config/config.h"

namespace qv::config {

// What the apply step takes from the host. The defaults are the real ones;
// tests replace them.
struct ApplyContext {
  // The address that "$quorvel_ip" tags resolve to. Retried once a second,
  // at most `local_ip_attempts` times and never past the exit signal; then
  // the tags get the empty text.
  std::function<absl::StatusOr<std::string>()> local_ip;
  int local_ip_attempts = 60;
  absl::Duration local_ip_pause = absl::Seconds(1);
  // Fills the record's host name when it is empty (Config::SetHostname).
  std::function<absl::Status(Config&)> set_hostname;
  // Sets the open-files limit, soft and hard, and reads it back.
  std::function<absl::Status(uint64_t)> set_open_files;
  std::function<absl::StatusOr<std::pair<uint64_t, uint64_t>>()> get_open_files;
  // Sets up the root logger (base::InitRoot).
  std::function<absl::Status(base::Option*)> init_root;
  // Gives the logger "config" over the current root logger.
  std::function<std::shared_ptr<base::Logger>()> config_logger;
  // Where a refreshed main configuration is written; empty: the install's.
  std::string main_conf_path;
  // Set up by the input configuration loader: the directories of the
  // enabled git repositories and the process decryption key. Unset: skipped.
  std::function<void(const Config&)> init_git_repos_dirs;
  std::function<void(const Config&)> init_crypto;
  const base::Sem* exit = nullptr;  // null: the process exit signal
};

// The context of the agent's own start-up.
ApplyContext DefaultApplyContext();

absl::Status ApplyMainConfig(Config& cfg, const ApplyContext& ctx = DefaultApplyContext());

// Root-logger options for the [logging] section, with the rotation size and
// the number of rotated files to keep (0: the logger's own stay).
struct LoggingSetup {
  base::Option option;
  int64_t rotate_mb = 0;
  int64_t rotate_backups = 0;
};
LoggingSetup LoggingOptions(const LoggerCfg& logging);

// The write paths of the categories that may be called from outside, used
// when http_api.public_apis is empty.
StringList DefaultPublicAPIs();

// Links the agent's program (`quorvel` in `install_dir`) into the system
// command directories under `link_root` ("" for /). Succeeds when at least
// one link was made, else "create symlink failed".
absl::Status CreateSymlinks(const std::string& link_root = "", const std::string& install_dir = "");

// True when tls.cert and tls.privkey both name existing paths that are not
// directories.
bool HTTPSEnabled(const APIConfig& api);

// default_enabled_inputs without duplicates (first kept), then every item of
// the comma list `list` that is not "-" and not yet there.
void EnableDefaultsInputs(Config& cfg, std::string_view list, base::Logger* log = nullptr);

}  // namespace qv::config
