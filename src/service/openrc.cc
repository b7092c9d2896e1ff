/*
 * Builds an OpenRC script from a service definition and drives the service with OpenRC's own
 * tools. Install runs the refusals first, resolves the program path, writes the script and only
 * then registers it, since rc-update works on a script that is already in place. Status turns the
 * exit code of rc-service into a state or an error.
 */
#include "service/openrc.h"

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "service/init_script.h"
#include "service/text.h"

namespace qv::service {
namespace {

constexpr std::string_view kOpenRCUserRefusal = "user services are not supported on OpenRC";

}  // namespace

std::string RenderOpenRCScript(const Config& c, const std::string& path) {
  std::string out = absl::StrCat(
      "#!/sbin/openrc-run\n"
      "supervisor=supervise-daemon\n"
      "name=\"",
      c.DisplayName, "\"\n", "description=\"", c.Description, "\"\n", "command=", ShellWord(path),
      "\n");
  if (!c.Arguments.empty()) {
    out += "command_args=\"";
    // Each argument is followed by a blank, the last one too: {"-a", "b"} gives command_args="-a b
    // ".
    for (const auto& arg : c.Arguments) absl::StrAppend(&out, ShellEscape(arg), " ");
    out += "\"\n";
  }
  // root needs no command_user line. Other users get a group of the same name, as in
  // qvuser:qvuser.
  if (!c.UserName.empty() && c.UserName != "root") {
    absl::StrAppend(&out, "command_user=", ShellWord(c.UserName + ":" + c.UserName), "\n");
  }
  // The shell evaluates these lines when the script runs. A command that resolves to
  // /usr/local/quorvel/quorvel logs to /var/log/quorvel.log and /var/log/quorvel.err.
  out +=
      "name=$(basename $(readlink -f $command))\n"
      "supervise_daemon_args=\"--stdout /var/log/${name}.log --stderr /var/log/${name}.err\"\n";
  if (!c.Dependencies.empty()) {
    out += "depend() {";
    for (const auto& dep : c.Dependencies) absl::StrAppend(&out, " \n\t", dep);
    out += "\n}\n";
  }
  return out;
}

absl::Status OpenRC::Install() {
  if (absl::Status s = RefuseUserService(config(), kOpenRCUserRefusal); !s.ok()) return s;
  std::string script = host().Path("/etc/init.d/") + config().Name;
  if (absl::Status s = CheckNewServiceFile(config(), script, "OpenRCScript"); !s.ok()) return s;
  auto exec = ExecPath(config());
  if (!exec.ok()) return exec.status();
  if (absl::Status s = WriteNewFile(script, RenderOpenRCScript(config(), *exec), 0755); !s.ok()) {
    return s;
  }
  return RunTool("rc-update", {"add", config().Name});
}

absl::Status OpenRC::Uninstall() {
  if (absl::Status s = RefuseUserService(config(), kOpenRCUserRefusal); !s.ok()) return s;
  // A missing script ends the uninstall here, before rc-update is called.
  if (absl::Status s = RemoveServiceFile(host().Path("/etc/init.d/") + config().Name); !s.ok()) {
    return s;
  }
  return RunTool("rc-update", {"delete", config().Name});
}

absl::Status OpenRC::Restart() {
  return StopThenStart([this] { return Stop(); }, [this] { return Start(); });
}

absl::StatusOr<Status> OpenRC::Status() {
  CommandResult r = Query("rc-service", {config().Name, "status"});
  if (r.error.ok()) return Status::kRunning;
  // The tool did not run or could not be waited for, so there is no exit code to interpret.
  if (!r.Exited()) return r.error;
  // Exit code 3 is a stopped service, a normal answer and not an error. A tool ended by a signal
  // has exit_code -1 and lands in the default case.
  switch (r.exit_code) {
    case 1:
      return r.error;
    case 2:
      return ErrNotInstalled();
    case 3:
      return Status::kStopped;
    default:
      return base::Errorf(absl::StatusCode::kUnknown, "unknown error: %s - %s", r.output,
                          r.error.message());
  }
}

}  // namespace qv::service
