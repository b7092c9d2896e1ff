/*
 * Runs a service through a generated init script and the `service` tool. RenderSysvScript joins a
 * header, the program path, an optional user switch and a fixed body whose placeholders it fills
 * in. Install writes the script and links it into the runlevel directories. Status recognizes the
 * words that the script's status action prints, so the script text and Status must change
 * together.
 */
#include "service/sysv.h"

#include <unistd.h>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "base/strview.h"
#include "service/init_script.h"
#include "service/text.h"

namespace qv::service {
namespace {

// Shared by Install and Uninstall, so both refuse a user service with the same text.
constexpr std::string_view kSysVUserRefusal = "User services are not supported on SystemV.";

// The script after its header and `cmd` line. The program starts detached
// from the caller's descriptors: its input is /dev/null and its output goes
// to the log files, so `service <name> start` returns at once.
constexpr std::string_view kBody = R"sh(
name=$(basename "$(readlink -f "$0")")
pid_file="/var/run/$name.pid"
stdout_log="/var/log/$name.log"
stderr_log="/var/log/$name.err"

if [ -f "/etc/sysconfig/$name" ]; then
	set -a
	. "/etc/sysconfig/$name"
	set +a
fi

get_pid() {
	cat "$pid_file"
}

is_running() {
	[ -f "$pid_file" ] && cat "/proc/$(get_pid)/stat" > /dev/null 2>&1
}

case "$1" in
	start)
		if is_running; then
			echo "Already started"
		else
			echo "Starting $name"
@CHDIR@
			@RUNAS@"$cmd"@ARGS@ < /dev/null >> "$stdout_log" 2>> "$stderr_log" &
			echo $! > "$pid_file"
			if ! is_running; then
				echo "Unable to start, see $stdout_log and $stderr_log"
				exit 1
			fi
		fi
	;;
	stop)
		if is_running; then
			printf "Stopping %s.." "$name"
			kill "$(get_pid)"
			for _ in 1 2 3 4 5 6 7 8 9 10
			do
				if ! is_running; then
					break
				fi
				printf "."
				sleep 1
			done
			echo

			if is_running; then
				echo "Not stopped; may still be shutting down or shutdown may have failed"
				exit 1
			else
				echo "Stopped"
				if [ -f "$pid_file" ]; then
					rm "$pid_file"
				fi
			fi
		else
			echo "Not running"
		fi
	;;
	restart)
		"$0" stop
		if is_running; then
			echo "Unable to stop, will not attempt to start"
			exit 1
		fi
		"$0" start
	;;
	status)
		if is_running; then
			echo "Running"
		else
			echo "Stopped"
			exit 1
		fi
	;;
	*)
		echo "Usage: $0 {start|stop|restart|status}"
		exit 1
	;;
esac
exit 0
)sh";

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens it again. The text it's becomes 'it'\''s'.
std::string SingleQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs the program as the service user without a process in between, so
// the pid file names the program itself; su where setpriv is missing.
constexpr std::string_view kRunAs = R"sh(
run_as() {
	if command -v setpriv > /dev/null 2>&1; then
		exec setpriv --reuid="$user" --regid="$user" --init-groups "$@"
	fi
	# shellcheck disable=SC2016 # the inner shell expands them
	exec su -s /bin/sh -c 'exec "$0" "$@"' "$user" -- "$@"
}
)sh";

}  // namespace

// Values that end up in shell code are quoted here, while the comment header takes the path, name
// and description as they are.
std::string RenderSysvScript(const Config& c, const std::string& path) {
  std::string args;
  // The leading blank belongs to each argument, so without arguments the placeholder vanishes and
  // leaves no stray blank.
  for (const auto& arg : c.Arguments) absl::StrAppend(&args, " ", ShellArg(arg));
  // The service user, as systemd's User= and Upstart's setuid give it.
  const bool as_user = !c.UserName.empty() && c.UserName != "root";
  // The tabs match the depth of the start branch, where this line replaces its placeholder. A
  // failed cd ends the script before the launch, so the program never starts in another directory.
  // The log and pid paths are absolute and do not move with it.
  std::string chdir =
      c.WorkingDirectory.empty()
          ? ""
          : absl::StrCat("\t\t\tcd ", SingleQuoted(c.WorkingDirectory), " || exit 1");
  // run_as must be defined before the body calls it. The body starts it with &, so its exec
  // replaces only the background subshell, and the $! saved in the pid file is still the right
  // process. StrReplaceAll does not scan inserted text again, so an argument that contains @CHDIR@
  // stays as written.
  return absl::StrCat(
      "#!/bin/sh\n"
      "# For RedHat and cousins:\n"
      "# chkconfig: - 99 01\n"
      "# description: ",
      c.Description, "\n", "# processname: ", path, "\n",
      "\n"
      "### BEGIN INIT INFO\n"
      "# Provides:          ",
      path, "\n",
      "# Required-Start:\n"
      "# Required-Stop:\n"
      "# Default-Start:     2 3 4 5\n"
      "# Default-Stop:      0 1 6\n"
      "# Short-Description: ",
      c.DisplayName, "\n", "# Description:       ", c.Description, "\n",
      "### END INIT INFO\n"
      "\n"
      "cmd=",
      ShellArg(path), "\n", as_user ? absl::StrCat("user=", SingleQuoted(c.UserName), "\n") : "",
      as_user ? base::ToAbsl(kRunAs) : "",
      absl::StrReplaceAll(
          base::ToAbsl(kBody),
          {{"@CHDIR@", chdir}, {"@RUNAS@", as_user ? "run_as " : ""}, {"@ARGS@", args}}));
}

// The refusal, the check for an existing script and the lookup of the program all come before the
// first write, so a failure there leaves nothing behind. Mode 0755 lets the script be executed.
absl::Status SystemV::Install() {
  if (absl::Status s = RefuseUserService(config(), kSysVUserRefusal); !s.ok()) return s;
  std::string script = host().Path("/etc/init.d/") + config().Name;
  if (absl::Status s = CheckNewServiceFile(config(), script, "SysvScript"); !s.ok()) return s;
  auto exec = ExecPath(config());
  if (!exec.ok()) return exec.status();
  if (absl::Status s = WriteNewFile(script, RenderSysvScript(config(), *exec), 0755); !s.ok()) {
    return s;
  }
  // A link that exists already or whose directory is missing is skipped.
  for (char level : std::string_view("2345")) {
    // Level 2 and the name qvtestsvc give /etc/rc2.d/S50qvtestsvc. The script resolves $0 with
    // readlink -f, so when started through such a link it still finds its real name, and with it
    // the same pid file and logs.
    std::string link =
        host().Path(absl::StrCat("/etc/rc", std::string(1, level), ".d/S50")) + config().Name;
    [[maybe_unused]] int rc = ::symlink(script.c_str(), link.c_str());
  }
  // The levels here and above repeat the Default-Stop and Default-Start lines of the script
  // header; keep them in step.
  for (char level : std::string_view("016")) {
    std::string link =
        host().Path(absl::StrCat("/etc/rc", std::string(1, level), ".d/K02")) + config().Name;
    [[maybe_unused]] int rc = ::symlink(script.c_str(), link.c_str());
  }
  return absl::OkStatus();
}

absl::Status SystemV::Uninstall() {
  if (absl::Status s = RefuseUserService(config(), kSysVUserRefusal); !s.ok()) return s;
  return RemoveServiceFile(host().Path("/etc/init.d/") + config().Name);
}

// Goes through Stop and Start of this class instead of the script's own restart action.
absl::Status SystemV::Restart() {
  return StopThenStart([this] { return Stop(); }, [this] { return Start(); });
}

absl::StatusOr<Status> SystemV::Status() {
  CommandResult r = Query("service", {config().Name, "status"});
  // The script's status action exits with 1 when the program is stopped, so a nonzero code is no
  // failure by itself. Only an error with exit code 0 is returned as one; otherwise the printed
  // word decides.
  if (r.exit_code == 0 && !r.error.ok()) return r.error;
  if (absl::StartsWith(r.output, "Running")) return Status::kRunning;
  if (absl::StartsWith(r.output, "Stopped")) return Status::kStopped;
  return ErrNotInstalled();
}

}  // namespace qv::service
