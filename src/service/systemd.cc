/*
 * Installs, removes and queries a service under systemd by writing a unit file and running
 * systemctl. Install gathers the options into a SystemdUnitData, renders that to text, writes the
 * file, then enables the unit and reloads systemd. ConfigPath decides where the unit lives, so
 * Install and Uninstall agree on the place. Commands that change something go through Systemctl,
 * while the version and the status are read from the output of Query.
 */
#include "service/systemd.h"

#include <cstdlib>
#include <filesystem>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "re2/re2.h"
#include "service/init_script.h"
#include "service/text.h"

namespace qv::service {
// Each lookup names the default used when the option is missing or holds another type: RestartSec
// stored as the string "10" still gives 120. The same defaults stand in the struct, so change both
// together. The result keeps a pointer to `config`, which must outlive it.
SystemdUnitData MakeSystemdUnitData(const Config& config, std::string path,
                                    bool has_output_file_support) {
  const KeyValue& o = config.Option;
  SystemdUnitData d;
  d.config = &config;
  d.path = std::move(path);
  d.has_output_file_support = has_output_file_support;
  d.reload_signal = o.String("ReloadSignal", "");
  d.pid_file = o.String("PIDFile", "");
  d.limit_nofile = o.Int("LimitNOFILE", -1);
  d.restart = o.String("Restart", "always");
  d.cpu_quota = o.String("CPUQuota", "");
  d.memory_limit = o.String("MemoryLimit", "");
  d.start_limit_interval = o.Int("StartLimitInterval", 60);
  d.start_limit_burst = o.Int("StartLimitBurst", 5);
  d.restart_sec = o.Int("RestartSec", 120);
  d.success_exit_status = o.String("SuccessExitStatus", "");
  d.log_output = o.Bool("LogOutput", false);
  return d;
}

std::string RenderSystemdUnit(const SystemdUnitData& d) {
  const Config& c = *d.config;
  // The path and the arguments are quoted differently: /opt/my app with the argument a b gives
  // ExecStart=/opt/my\x20app "a b".
  std::string exec = absl::StrCat("ExecStart=", CmdEscape(d.path));
  for (const auto& arg : c.Arguments) absl::StrAppend(&exec, " ", SystemdArg(arg));
  std::string deps;
  // Each entry is a whole directive, such as After=network.target, and is copied unescaped. The
  // line feed in front puts it on a line of its own inside [Unit].
  for (const auto& dep : c.Dependencies) absl::StrAppend(&deps, " \n", dep, " ");
  // Both the option and a systemd that knows file: output are needed. Otherwise the string is
  // empty and only the line feed added after it below remains.
  std::string log_lines = d.log_output && d.has_output_file_support
                              ? absl::StrCat("StandardOutput=file:/var/log/", c.Name,
                                             ".out\nStandardError=file:/var/log/", c.Name, ".err")
                              : "";
  // Zero leaves out StartLimitInterval, StartLimitBurst and RestartSec, but LimitNOFILE is left
  // out only below 0, so a limit of 0 is written. The lines starting with # are fixed text and do
  // not follow the options.
  return absl::StrCat(
      "[Unit]\n", "Description=", c.Description, "\n",
      "ConditionFileIsExecutable=", CmdEscape(d.path), "\n", deps, "\n", "\n", "[Service]\n",
      "# StartLimitInterval=60\n",
      LineIf(d.start_limit_interval != 0,
             absl::StrCat("StartLimitInterval=", d.start_limit_interval)),
      "# StartLimitBurst=5\n",
      LineIf(d.start_limit_burst != 0, absl::StrCat("StartLimitBurst=", d.start_limit_burst)),
      LineIf(!d.cpu_quota.empty(), absl::StrCat("CPUQuota=", d.cpu_quota)),
      LineIf(!d.memory_limit.empty(), absl::StrCat("MemoryLimit=", d.memory_limit)), exec, "\n",
      // systemd takes these two paths literally: quotes would become part of them.
      LineIf(!c.ChRoot.empty(), absl::StrCat("RootDirectory=", c.ChRoot)),
      LineIf(!c.WorkingDirectory.empty(),
             absl::StrCat("WorkingDirectory=", CmdEscape(c.WorkingDirectory))),
      LineIf(!c.UserName.empty(), absl::StrCat("User=", c.UserName)),
      LineIf(!d.reload_signal.empty(),
             absl::StrCat("ExecReload=/bin/kill -", d.reload_signal, " \"$MAINPID\"")),
      LineIf(!d.pid_file.empty(), absl::StrCat("PIDFile=", d.pid_file)), log_lines, "\n",
      LineIf(d.limit_nofile > -1, absl::StrCat("LimitNOFILE=", d.limit_nofile)),
      LineIf(!d.restart.empty(), absl::StrCat("Restart=", d.restart)),
      LineIf(!d.success_exit_status.empty(),
             absl::StrCat("SuccessExitStatus=", d.success_exit_status)),
      "# RestartSec=120\n", LineIf(d.restart_sec != 0, absl::StrCat("RestartSec=", d.restart_sec)),
      "EnvironmentFile=-/etc/sysconfig/", c.Name, "\n", "\n", "[Install]\n",
      "WantedBy=multi-user.target\n");
}

// Takes the digits after the word systemd, so "systemd 252" gives 252. A failed command, output
// without a match and a number too large for int all end as -1.
int Systemd::SystemdVersion() const {
  CommandResult r = Query("systemctl", {"--version"});
  if (!r.error.ok()) return -1;
  static const LazyRE2 kVersion = {"systemd ([0-9]+)"};
  std::string digits;
  int version = 0;
  if (!RE2::PartialMatch(r.output, *kVersion, &digits) || !absl::SimpleAtoi(digits, &version)) {
    return -1;
  }
  return version;
}

// Besides building the path, this creates the user's unit directory when UserService is set, so a
// caller can write there at once. An empty HOME is refused like an unset one, since the path would
// otherwise start at the root directory.
absl::StatusOr<std::string> Systemd::ConfigPath() const {
  if (!config().Option.Bool("UserService", false)) {
    return host().Path("/etc/systemd/system/") + Unit();
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return base::Errorf(absl::StatusCode::kNotFound, "$HOME is not defined");
  }
  std::string dir = absl::StrCat(home, "/.config/systemd/user");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Errorf(absl::StatusCode::kInternal, "mkdir %s: %s", dir, ec.message());
  return absl::StrCat(dir, "/", Unit());
}

// The action comes first, then --user for a user service, then the arguments, as in "enable --user
// name.service".
absl::Status Systemd::Systemctl(std::string action, std::vector<std::string> args) const {
  std::vector<std::string> argv = {std::move(action)};
  if (config().Option.Bool("UserService", false)) argv.push_back("--user");
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTool("systemctl", argv);
}

// The existing file check comes before anything is written. Each step returns its error at once
// and leaves the earlier steps in place, so a failed enable leaves the unit file on disk.
absl::Status Systemd::Install() {
  auto path = ConfigPath();
  if (!path.ok()) return path.status();
  if (absl::Status s = CheckNewServiceFile(config(), *path, "SystemdScript"); !s.ok()) return s;
  auto exec = ExecPath(config());
  if (!exec.ok()) return exec.status();
  int version = SystemdVersion();
  // File output is used from version 236 on. An unreadable version (-1) counts as new enough.
  SystemdUnitData data = MakeSystemdUnitData(config(), *exec, version == -1 || version > 235);
  if (absl::Status s = WriteNewFile(*path, RenderSystemdUnit(data), 0644); !s.ok()) return s;
  if (absl::Status s = Systemctl("enable", {Unit()}); !s.ok()) return s;
  return Systemctl("daemon-reload", {});
}

// The unit is disabled while its file still exists; if that fails, the file is kept.
absl::Status Systemd::Uninstall() {
  if (absl::Status s = Systemctl("disable", {Unit()}); !s.ok()) return s;
  auto path = ConfigPath();
  if (!path.ok()) return path.status();
  return RemoveServiceFile(*path);
}

absl::StatusOr<Status> Systemd::Status() {
  CommandResult r = Query("systemctl", {"is-active", Unit()});
  // Exit code 0 together with an error means the tool gave no exit status of its own, so the error
  // is passed on. A nonzero code is expected here, because is-active exits that way for a unit
  // that is not active, and the output still tells the state.
  if (r.exit_code == 0 && !r.error.ok()) return r.error;
  if (absl::StartsWith(r.output, "active")) return Status::kRunning;
  if (absl::StartsWith(r.output, "inactive")) {
    // is-active also prints "inactive" for a unit systemd does not know, so the list of unit files
    // decides between stopped and not installed.
    CommandResult listed = Query("systemctl", {"list-unit-files", "-t", "service", Unit()});
    if (listed.exit_code == 0 && !listed.error.ok()) return listed.error;
    if (absl::StrContains(listed.output, config().Name)) return Status::kStopped;
    return ErrNotInstalled();
  }
  if (absl::StartsWith(r.output, "activating")) return Status::kRunning;
  if (absl::StartsWith(r.output, "failed")) return ErrFailedState();
  return ErrNotInstalled();
}

}  // namespace qv::service
