/*
 * Gives the installer's directories to the service user by running the real chown and chmod as
 * child processes. SetupUserGroup drives it: it checks the accounts, works out which log directory
 * may be touched, creates the directories and then passes them to HandOver, first the install and
 * log directories, then the upgrader's. Each step returns at the first error and nothing is rolled
 * back, so the account check has to stay ahead of the first mkdir.
 */
#include "installer/setup/user_group.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "absl/strings/str_join.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "base/user_lookup.h"
#include "installer/setup/texts.h"
#include "service/runner.h"

namespace qv::installer::setup {
namespace {

std::string Message(const absl::Status& st) { return std::string(st.message()); }

// The long-listing form of a permission mode ("-rwxr-xr-x").
std::string ModeText(mode_t mode) {
  std::string out = "-";
  const char* rwx = "rwx";
  // Bit 8 picks index 0 ('r'), bit 7 'w', bit 6 'x', and the modulo restarts the pattern for group
  // and others: 0755 gives "-rwxr-xr-x". The leading dash is fixed, also for directories.
  for (int bit = 8; bit >= 0; --bit) out += (mode & (1u << bit)) ? rwx[(8 - bit) % 3] : '-';
  return out;
}

// Compares whole path components, not bare prefixes: with root "/var/log/quorvel",
// "/var/log/quorvel-other" fails because the next character is '-' and not '/'. `dir` must already
// be cleaned; only `root` is cleaned here. A root of "/" matches just "/" itself, so it can't
// claim the whole file system.
bool Within(const std::string& dir, const std::string& root) {
  if (root.empty()) return false;
  std::string r = base::CleanPath(root);
  return dir == r || (dir.size() > r.size() && dir.compare(0, r.size(), r) == 0 &&
                      (r == "/" ? false : dir[r.size()] == '/'));
}

std::vector<std::string> NonEmpty(std::initializer_list<std::string> dirs) {
  std::vector<std::string> out;
  for (const std::string& d : dirs)
    if (!d.empty()) out.push_back(d);
  return out;
}

// The recursive hand-over: owner and owner rights, no write for others.
// A blanket 755 would make the secret-holding configuration files
// world-readable and executable.
absl::Status HandOver(const std::string& owner, const std::vector<std::string>& dirs) {
  auto log = UpgradeLog();
  std::vector<std::string> chown_args = {"-R", owner};
  chown_args.insert(chown_args.end(), dirs.begin(), dirs.end());
  if (absl::Status st = executeCmd("chown", chown_args); !st.ok()) {
    log->Errorf("chown failed: %s", Message(st));
    return st;
  }
  // Capital X adds execute only to directories and to files that already have an execute bit, so a
  // 0600 file stays 0600 while directories stay searchable for their owner.
  std::vector<std::string> chmod_args = {"-R", "u+rwX,go-w"};
  chmod_args.insert(chmod_args.end(), dirs.begin(), dirs.end());
  if (absl::Status st = executeCmd("chmod", chmod_args); !st.ok()) {
    log->Errorf("chmod failed: %s", Message(st));
    return st;
  }
  // Only the listed top directories get an exact 0755; what lies below keeps the result of the
  // relative chmod above.
  for (const std::string& d : dirs) {
    if (::chmod(d.c_str(), 0755) != 0) {
      absl::Status st = absl::InternalError("chmod " + d + ": " + std::strerror(errno));
      log->Errorf("chmod failed: %s", Message(st));
      return st;
    }
  }
  return absl::OkStatus();
}

}  // namespace

std::string HandOverLogDir(const std::string& log_path, const std::vector<std::string>& owned) {
  // Cleaning comes before the containment check, so ".." can't lead out of an owned root:
  // "/var/log/quorvel/../../../etc/x" becomes "/etc" and is refused. A bare name such as "stdout"
  // has no absolute parent and ends at the next test.
  std::string dir = base::CleanPath(std::filesystem::path(log_path).parent_path().string());
  if (dir.empty() || dir.front() != '/') return "";
  for (const std::string& root : owned)
    if (Within(dir, root)) return dir;
  return "";
}

absl::Status mkdir(const std::string& path, mode_t mode) {
  UpgradeLog()->Infof("mkdir %s with mode %s", path, ModeText(mode));
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return absl::InternalError("mkdir " + path + ": " + ec.message());
  if (!std::filesystem::is_directory(path, ec))
    return absl::FailedPreconditionError("mkdir " + path + ": not a directory");
  return absl::OkStatus();
}

absl::Status executeCmd(const std::string& name, const std::vector<std::string>& args) {
  // The joined text is for the log only; the arguments go to the runner as a separate list.
  UpgradeLog()->Infof("executing %s [%s]", name, absl::StrJoin(args, " "));
  service::ProcessRunner runner;
  service::CommandResult r = runner.Run(name, false, args);
  return r.error;
}

absl::Status CheckServiceUser(const InstallerArgs& args, const InstallHost& host) {
  auto log = UpgradeLog();
  const std::string& user = args.FlagUserName;
  if (user.empty() || user == "root") return absl::OkStatus();
  // The group is looked up first, so a user without a group of the same name gets the group error.
  if (absl::StatusOr<gid_t> g = base::LookupGroup(user, host.group_path); !g.ok()) {
    log->Errorf("Group %s not existed! Please create it first.", user);
    return absl::NotFoundError("lookup group " + base::Quote(user) + ": " + Message(g.status()));
  }
  if (absl::StatusOr<base::UserInfo> u = base::LookupUser(user, host.passwd_path); !u.ok()) {
    log->Errorf("User %s not existed! Please create it first.", user);
    return absl::NotFoundError("lookup user " + base::Quote(user) + ": " + Message(u.status()));
  }
  return absl::OkStatus();
}

absl::Status SetupUserGroup(const InstallerArgs& args, const config::Config& cfg,
                            const InstallHost& host) {
  auto log = UpgradeLog();
  const std::string& user = args.FlagUserName;
  if (user.empty() || user == "root") {
    log->Infof("skip user/group settings");
    return absl::OkStatus();
  }
  if (absl::Status st = CheckServiceUser(args, host); !st.ok()) return st;
  log->Infof("quorvel service run as user: %s", base::Quote(user));

  // A configuration without a logging section counts as an empty log path, which yields no log
  // directory.
  std::string log_path = cfg.Logging ? cfg.Logging->Log : "";
  std::string log_dir = HandOverLogDir(
      log_path,
      {host.agent_log_dir, host.install_dir, host.upgrader_install_dir, host.upgrader_log_dir});
  log->Infof("logDir = %s", log_dir);

  // The directories must exist before HandOver, since chown fails on a missing path.
  if (absl::Status st = mkdir(host.install_dir, 0755); !st.ok()) {
    log->Errorf("make installDir failed: %s", Message(st));
    return st;
  }
  if (!log_dir.empty()) {
    if (absl::Status st = mkdir(log_dir, 0755); !st.ok()) {
      log->Errorf("make defaultLogDir failed: %s", Message(st));
      return st;
    }
  }
  std::string owner = user + ":" + user;
  // An empty log_dir is dropped here, so chown never receives an empty argument.
  if (absl::Status st = HandOver(owner, NonEmpty({host.install_dir, log_dir})); !st.ok()) return st;
  // The upgrader's directories may not exist yet on a fresh install; made
  // here, they are the user's from the start.
  std::vector<std::string> upgrader = NonEmpty({host.upgrader_install_dir, host.upgrader_log_dir});
  for (const std::string& d : upgrader)
    if (absl::Status st = mkdir(d, 0755); !st.ok()) return st;
  return HandOver(owner, upgrader);
}

}  // namespace qv::installer::setup
