/*
 * Builds, reads and writes the settings of the upgrader. A record starts from the defaults for a
 * set of paths, takes over the keys found in an existing file, is then changed by option functions
 * and finally goes back to disk as TOML. Each stage overwrites the one before, so the order
 * defaults, file, options decides which value wins. Three flags travel in the same record to steer
 * the installer but are not among the encoded keys.
 */
#include "installer/road/upgrader_conf.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <toml++/toml.h>

#include "absl/strings/str_cat.h"
#include "base/install_paths.h"
#include "base/strview.h"
#include "base/user_lookup.h"
#include "config/atomic_file.h"
#include "config/toml_writer.h"

namespace qv::installer::road {

// The executable and the pid file take their names from kUpgraderName, whatever the directory is
// called. The default directory gives /usr/local/qv_upgrader/qv_upgrader and
// /usr/local/qv_upgrader/qv_upgrader.pid.
UpgraderPaths UpgraderPaths::For(std::string_view install_dir, std::string_view log_dir) {
  UpgraderPaths p;
  p.InstallDir = base::CleanPath(install_dir);
  p.Executable = absl::StrCat(p.InstallDir, "/", base::ToAbsl(kUpgraderName));
  p.MainConf = p.InstallDir + "/main.conf";
  p.PidFile = absl::StrCat(p.InstallDir, "/", base::ToAbsl(kUpgraderName), ".pid");
  p.LogDir = base::CleanPath(log_dir);
  return p;
}

const UpgraderPaths& UpgraderDefaultPaths() {
  static const UpgraderPaths* paths = new UpgraderPaths(UpgraderPaths::For(kUpgraderDir, kUpgraderLogDir));
  return *paths;
}

MainConfig DefaultMainConfig(const UpgraderPaths& paths) {
  MainConfig c;
  c.Logging.base.Log = paths.LogDir + "/log";
  c.Logging.base.AccessLog = paths.LogDir + "/http_access.log";
  c.Logging.base.Level = "info";
  c.Logging.base.Rotate = 32;
  c.Logging.base.RotateBackups = 5;
  c.Logging.AccessErrorLog = paths.LogDir + "/http_access_error.log";
  c.InstallDir = paths.InstallDir;
  return c;
}

namespace {

// Reads `key` of `table` into `out` when present with the expected kind.
template <class T>
absl::Status Read(const toml::table& table, std::string_view key, T* out) {
  // An absent key is not an error and leaves the caller's value as it was, which is how defaults
  // survive a file that lacks some keys.
  const toml::node* node = table.get(key);
  if (node == nullptr) return absl::OkStatus();
  // value() alone may convert between kinds, such as an integer to a bool; the is() test insists
  // on the exact kind. `out` is written only when both agree.
  if (auto v = node->value<T>(); v && node->is<T>()) {
    *out = *v;
    return absl::OkStatus();
  }
  return absl::InvalidArgumentError(absl::StrCat("toml decode: key ", base::ToAbsl(key), " has the wrong kind"));
}

}  // namespace

absl::Status MainConfig::LoadMainTOML(const std::string& path) {
  toml::table t;
  try {
    // Parsing fills a local table, so a syntax error returns before a single field of the record
    // has changed.
    t = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    return absl::InvalidArgumentError(
        absl::StrCat("toml decode: ", base::ToAbsl(std::string(e.description()))));
  }
  absl::Status s;
  // Keeps the first error only. The Read in the argument runs before step looks at the status, so
  // later keys are still loaded: a proxy of the wrong kind is reported, yet the username after it
  // is taken over.
  auto step = [&s](absl::Status r) {
    if (s.ok()) s = std::move(r);
  };
  step(Read(t, "proxy", &Proxy));
  step(Read(t, "quorvel_api_https", &QuorvelAPIHTTPS));
  step(Read(t, "quorvel_api_listen", &QuorvelAPIListen));
  step(Read(t, "install_base_url", &InstallerBaseURL));
  step(Read(t, "install_dir", &InstallDir));
  step(Read(t, "username", &Username));
  step(Read(t, "zcx_websocket_url", &ZCXWebsocketURL));
  // Without a [logging] table, or with a "logging" key that is not a table, the logging settings
  // stay as they are and no error is raised.
  if (const toml::table* l = t["logging"].as_table()) {
    config::LoggerCfg& b = Logging.base;
    step(Read(*l, "log", &b.Log));
    step(Read(*l, "error_log", &b.ErrorLog));
    step(Read(*l, "access_log", &b.AccessLog));
    step(Read(*l, "level", &b.Level));
    step(Read(*l, "disable_color", &b.DisableColor));
    step(Read(*l, "rotate", &b.Rotate));
    step(Read(*l, "rotate_backups", &b.RotateBackups));
    step(Read(*l, "access_error_log", &Logging.AccessErrorLog));
  }
  return s;
}

// The keys come from the TomlFields overload for MainConfig. A new setting has to be added there
// and in LoadMainTOML to survive a write and the next read.
std::string MainConfig::Encode() const { return config::EncodeToml(*this); }

absl::Status MainConfig::createCfgFile(const std::string& path, std::string_view owner) const {
  if (absl::Status s = config::WriteFileAtomic(path, Encode()); !s.ok()) {
    return absl::Status(s.code(), absl::StrCat("unable to open main config file[", path, "]: ",
                                               s.message()));
  }
  // Root and an empty owner need no hand-over. For another user the chown follows the write
  // because the rename puts a new file in place; if the lookup or chown fails, that file stays
  // with its new content and the error is returned.
  if (owner.empty() || owner == "root") return absl::OkStatus();
  absl::StatusOr<base::UserInfo> user = base::LookupUser(owner);
  if (!user.ok()) return user.status();
  if (::chown(path.c_str(), user->uid, user->gid) != 0) {
    return absl::InternalError(absl::StrCat("chown ", path, ": ", std::strerror(errno)));
  }
  return absl::OkStatus();
}

// The option owns its string and copies it into the record, so the same option can be applied more
// than once.
UpgraderOpt WithProxy(std::string proxy) {
  return [proxy = std::move(proxy)](MainConfig& c) { c.Proxy = proxy; };
}
UpgraderOpt WithUpgradeService(bool on) {
  return [on](MainConfig& c) { c.upgradeUpgraderService = on; };
}
// Together with WithUpgradeService this decides whether InstallUpgradeService acts at all: on here
// and off there means the upgrader is left alone.
UpgraderOpt WithQVUpgrade(bool on) {
  return [on](MainConfig& c) { c.qvUpgrade = on; };
}
UpgraderOpt WithInstallOnly(bool on) {
  return [on](MainConfig& c) { c.installOnly = on; };
}
UpgraderOpt WithUsername(std::string name) {
  return [name = std::move(name)](MainConfig& c) { c.Username = name; };
}
UpgraderOpt WithQuorvelAPIHTTPS(bool on) {
  return [on](MainConfig& c) { c.QuorvelAPIHTTPS = on; };
}
UpgraderOpt WithQuorvelAPIListen(std::string listen) {
  return [listen = std::move(listen)](MainConfig& c) { c.QuorvelAPIListen = listen; };
}
UpgraderOpt WithInstallerBaseURL(std::string url) {
  return [url = std::move(url)](MainConfig& c) { c.InstallerBaseURL = url; };
}

}  // namespace qv::installer::road
