/*
 * Picks the edition from the first source that applies and stops there. SetQuorvelLiteAndSordane
 * starts the installed agent only when both edition flags are empty and the run is an upgrade.
 * CombinedOutput runs that child and returns its text, or an error for a failed start, a non-zero
 * exit or a signal, which the caller logs as a warning before leaving both edition fields as they
 * were.
 */
#include "installer/setup/editions.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/status/statusor.h"
#include "gotext/go_strconv.h"
#include "installer/setup/texts.h"
#include "re2/re2.h"

extern char** environ;

namespace qv::installer::setup {
namespace {

// Runs `path` with `arg`; standard output and standard error together.
absl::StatusOr<std::string> CombinedOutput(const std::string& path, const std::string& arg) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copies that dup2 makes on 1 and 2 do
  // not carry the flag and survive the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return absl::InternalError("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::string argv0 = path;
  std::string argv1 = arg;
  char* argv[] = {argv0.data(), argv1.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return absl::NotFoundError("fork/exec " + path + ": " + std::strerror(rc));
  }
  std::string out;
  char buf[4096];
  // Reading ends at 0, which can come only because the parent has closed its own write end.
  // Draining comes before waitpid, since a child with more output than the pipe holds would
  // otherwise block while the parent waits for it.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, n);
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return absl::InternalError("exit status " + std::to_string(WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return absl::InternalError("signal: " + std::to_string(WTERMSIG(status)));
  return out;
}

// A boolean flag text; a bad text is the warning "parse flag '<name>' error".
bool ParseEditionFlag(const std::string& name, const std::string& text) {
  absl::StatusOr<bool> b = gotext::ParseBool(text);
  if (b.ok()) return *b;
  UpgradeLog()->Warnf("parse flag '%s' error: %s", name, std::string(b.status().message()));
  return false;
}

}  // namespace

void SetQuorvelLiteAndSordane(InstallerArgs& args, const std::string& agent_path) {
  if (!args.FlagLite.empty()) {
    args.IsLite = ParseEditionFlag("lite", args.FlagLite);
    return;
  }
  if (!args.FlagSordane.empty()) {
    args.IsSordane = ParseEditionFlag("sordane", args.FlagSordane);
    return;
  }
  if (!args.FlagQVUpgrade) return;
  absl::StatusOr<std::string> out = CombinedOutput(agent_path, "version");
  if (!out.ok()) {
    UpgradeLog()->Warnf("check version failed: %s", std::string(out.status().message()));
    return;
  }
  static const LazyRE2 kLite = {R"(Build Tag:\s*lite)"};
  static const LazyRE2 kSordane = {R"(Build Tag:\s*sordane)"};
  // Output with neither tag clears both fields.
  args.IsLite = RE2::PartialMatch(*out, *kLite);
  args.IsSordane = RE2::PartialMatch(*out, *kSordane);
}

}  // namespace qv::installer::setup
