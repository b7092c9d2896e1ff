/*
 * Installs, removes and queries a service as an Upstart job, and renders the job file that Upstart
 * reads. Install refuses user services, checks the job path, finds the executable and asks initctl
 * for its version before it writes anything under /etc/init. The version decides which stanzas the
 * job may use; without a setuid stanza, the run-as user is applied through sudo on the exec line
 * instead. Status is read from the text that initctl prints.
 */
#include "service/upstart.h"

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "re2/re2.h"
#include "service/init_script.h"
#include "service/text.h"

namespace qv::service {
namespace {

constexpr std::string_view kUpstartUserRefusal = "User services are not supported on Upstart.";

// Accepts one leading sign, so "+5" passes while "", "-" and " 5" fail. SimpleAtoi alone would let
// surrounding blanks through.
bool IsDecimal(absl::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<Version> ParseVersion(std::string_view text) {
  std::vector<absl::string_view> parts =
      absl::StrSplit(absl::string_view(text.data(), text.size()), '.');
  if (parts.size() > 3) return std::nullopt;
  Version v = {0, 0, 0};
  // Parts that are not given keep their 0. Empty text splits into one empty part, which IsDecimal
  // refuses.
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!IsDecimal(parts[i]) || !absl::SimpleAtoi(parts[i], &v[i])) return std::nullopt;
  }
  return v;
}

bool HasKillStanza(const std::optional<Version>& version) {
  // Arrays compare element by element as numbers: 0.6.5 itself gives false, and 0.10.0 gives true
  // because 10 > 6.
  return !version || *version > Version{0, 6, 5};
}

bool HasSetUIDStanza(const std::optional<Version>& version) {
  return !version || *version > Version{1, 4, 0};
}

std::string RenderUpstartJob(const UpstartJobData& d) {
  const Config& c = *d.config;
  // These two shell variables are what the redirection on the exec line refers to, so both hang on
  // log_output and must change together.
  std::string log_vars =
      d.log_output ? absl::StrCat("\t\n\tstdout_log=\"/var/log/", c.Name,
                                  ".out\"\n\tstderr_log=\"/var/log/", c.Name, ".err\"\n\t\n")
                   : "\t\n";
  std::string exec = "\texec ";
  // The -E asks sudo to keep the environment, which by then holds the variables exported from the
  // sysconfig file.
  if (!c.UserName.empty() && !d.has_setuid_stanza)
    absl::StrAppend(&exec, "sudo -E -u ", c.UserName, " ");
  absl::StrAppend(&exec, ShellWord(d.path));
  for (const auto& arg : c.Arguments) absl::StrAppend(&exec, " ", ShellArg(arg));
  if (d.log_output) exec += " >> $stdout_log 2>> $stderr_log";
  // Before each start the job tests that the program is executable and stops itself quietly if
  // not. The sysconfig file is read between "set -a" and "set +a", so its plain assignments are
  // exported, and this must come before the exec line for the program to see them. "respawn limit
  // 10 5" makes Upstart give up after ten respawns within five seconds.
  return absl::StrCat(
      "# ", c.Description, "\n", "\n",
      LineIf(!c.DisplayName.empty(), absl::StrCat("description    \"", c.DisplayName, "\"")), "\n",
      LineIf(d.has_kill_stanza, "kill signal INT"),
      LineIf(!c.ChRoot.empty(), absl::StrCat("chroot ", c.ChRoot)),
      LineIf(!c.WorkingDirectory.empty(), absl::StrCat("chdir ", c.WorkingDirectory)),
      "start on filesystem or runlevel [2345]\n"
      "stop on runlevel [!2345]\n"
      "\n",
      LineIf(!c.UserName.empty() && d.has_setuid_stanza, absl::StrCat("setuid ", c.UserName)),
      "\n"
      "respawn\n"
      "respawn limit 10 5\n"
      "umask 022\n"
      "\n"
      "console none\n"
      "\n"
      "pre-start script\n"
      "    test -x ",
      ShellWord(d.path), " || { stop; exit 0; }\n",
      "end script\n"
      "\n"
      "# Start\n"
      "script\n",
      log_vars,
      "\t\n"
      "\tif [ -f \"/etc/sysconfig/",
      c.Name, "\" ]; then\n",
      "\t\tset -a\n"
      "\t\t. /etc/sysconfig/",
      c.Name, "\n",
      "\t\tset +a\n"
      "\tfi\n"
      "\n",
      exec, "\n", "end script\n");
}

std::optional<Version> Upstart::UpstartVersion() const {
  CommandResult r = Query(host().Path("/sbin/initctl"), {"--version"});
  // No version is not an error here: the stanza checks then assume both stanzas are there.
  if (!r.error.ok()) return std::nullopt;
  static const LazyRE2 kVersion = {R"(initctl \(upstart (\d+.\d+.\d+)\))"};
  std::string text;
  if (!RE2::PartialMatch(r.output, *kVersion, &text)) return std::nullopt;
  return ParseVersion(text);
}

absl::Status Upstart::Install() {
  if (absl::Status s = RefuseUserService(config(), kUpstartUserRefusal); !s.ok()) return s;
  std::string job = host().Path("/etc/init/") + config().Name + ".conf";
  if (absl::Status s = CheckNewServiceFile(config(), job, "UpstartScript"); !s.ok()) return s;
  auto exec = ExecPath(config());
  if (!exec.ok()) return exec.status();
  UpstartJobData data;
  data.config = &config();
  data.path = *exec;
  data.has_kill_stanza = HasKillStanza(UpstartVersion());
  data.has_setuid_stanza = HasSetUIDStanza(UpstartVersion());
  data.log_output = config().Option.Bool("LogOutput", false);
  return WriteNewFile(job, RenderUpstartJob(data), 0644);
}

absl::Status Upstart::Uninstall() {
  if (absl::Status s = RefuseUserService(config(), kUpstartUserRefusal); !s.ok()) return s;
  return RemoveServiceFile(host().Path("/etc/init/") + config().Name + ".conf");
}

absl::StatusOr<Status> Upstart::Status() {
  CommandResult r = Query("initctl", {"status", config().Name});
  // Only an error with exit code 0 is passed on. A failing exit goes on to the output checks and
  // ends as not installed unless one of them matches.
  if (r.exit_code == 0 && !r.error.ok()) return r.error;
  // A prefix is compared because initctl may add more after the state, such as ", process 123".
  if (absl::StartsWith(r.output, config().Name + " start/running")) return Status::kRunning;
  if (absl::StartsWith(r.output, config().Name + " stop/waiting")) return Status::kStopped;
  return ErrNotInstalled();
}

}  // namespace qv::service
