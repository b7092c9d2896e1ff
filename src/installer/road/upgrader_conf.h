#pragma once
// The upgrader's configuration file main.conf: its record with the defaults,
// the options the installer sets, reading and writing.
//
// The file holds the agent API address, a proxy that may carry credentials
// and the user name, so it is written 0600 (owned by the service user when
// one is given) by temporary file and rename.

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "config/sections.h"
#include "config/toml_schema.h"

namespace qv::installer::road {

inline constexpr std::string_view kUpgraderName = "qv_upgrader";
inline constexpr std::string_view kUpgraderDir = "/usr/local/qv_upgrader";
inline constexpr std::string_view kUpgraderLogDir = "/var/log/qv_upgrader";

// Paths of one upgrader install directory.
struct UpgraderPaths {
  static UpgraderPaths For(std::string_view install_dir, std::string_view log_dir);
  std::string InstallDir, Executable, MainConf, PidFile, LogDir;
};
const UpgraderPaths& UpgraderDefaultPaths();

// [logging]: the agent's logging keys plus the access-error log.
struct UpgraderLogging {
  config::LoggerCfg base;
  std::string AccessErrorLog;
};
template <class V, config::RecordOf<UpgraderLogging> R>
void TomlFields(V& v, R& r) {
  TomlFields(v, r.base);
  v.Always("access_error_log", r.AccessErrorLog);
}

struct MainConfig {
  std::string Proxy;
  bool QuorvelAPIHTTPS = false;
  std::string QuorvelAPIListen;
  std::string InstallerBaseURL;
  UpgraderLogging Logging;
  std::string InstallDir;
  std::string Username;
  std::string ZCXWebsocketURL;

  // Only in memory.
  bool upgradeUpgraderService = false;
  bool qvUpgrade = false;
  bool installOnly = false;

  // Keys absent from the file keep their current values; a file that does
  // not decode fails with "toml decode: ..." and keeps what was decoded.
  absl::Status LoadMainTOML(const std::string& path);
  // The file's text: plain keys in order, then [logging] indented by two.
  std::string Encode() const;
  // Writes Encode() to `path`; with `owner` a user name, the file is handed
  // to that user.
  absl::Status createCfgFile(const std::string& path, std::string_view owner) const;
};

template <class V, config::RecordOf<MainConfig> R>
void TomlFields(V& v, R& r) {
  v.Always("proxy", r.Proxy);
  v.Always("quorvel_api_https", r.QuorvelAPIHTTPS);
  v.Always("quorvel_api_listen", r.QuorvelAPIListen);
  v.Always("install_base_url", r.InstallerBaseURL);
  v.Always("logging", r.Logging);
  v.Always("install_dir", r.InstallDir);
  v.Always("username", r.Username);
  v.Always("zcx_websocket_url", r.ZCXWebsocketURL);
}

// A record with the defaults for the upgrader under `paths`.
MainConfig DefaultMainConfig(const UpgraderPaths& paths = UpgraderDefaultPaths());

using UpgraderOpt = std::function<void(MainConfig&)>;
UpgraderOpt WithProxy(std::string proxy);
UpgraderOpt WithUpgradeService(bool on);
UpgraderOpt WithQVUpgrade(bool on);
UpgraderOpt WithInstallOnly(bool on);
UpgraderOpt WithUsername(std::string name);
UpgraderOpt WithQuorvelAPIHTTPS(bool on);
UpgraderOpt WithQuorvelAPIListen(std::string listen);
UpgraderOpt WithInstallerBaseURL(std::string url);

}  // namespace qv::installer::road
