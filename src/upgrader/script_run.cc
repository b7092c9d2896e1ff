/*
 * Starts a program with posix_spawn and watches it in a single loop that checks for its exit, the
 * time limit and `stop`, and reads both outputs. Reading while waiting matters: a script that
 * fills a pipe nobody empties would block and never exit. The loop ends once the process is gone
 * and its outputs are closed or the grace time is over.
 */
#include "upgrader/script_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/strview.h"
#include "service/runner.h"

namespace qv::upgrader {
namespace {

// Also the longest delay before an exit, the limit or `stop` is noticed while the outputs are
// quiet.
constexpr absl::Duration kPollStep = absl::Milliseconds(100);
// How long the outputs are still read after the script ended: a daemon it
// started may keep them open.
constexpr absl::Duration kDrainGrace = absl::Seconds(1);

// The pointers lead into `texts`, which must outlive the spawn call unchanged; the null marks the
// end of the list.
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

absl::Status Errno(std::string_view what, int err) {
  return absl::InternalError(absl::StrCat(base::ToAbsl(what), ": ", std::strerror(err)));
}

}  // namespace

// The flags are tested first because a killed script leaves exit_code and term_signal at 0 and
// would otherwise read as "exit status 0".
std::string ScriptResult::State(absl::Duration limit) const {
  if (timed_out) return absl::StrCat("timed out after ", absl::FormatDuration(limit));
  if (stopped) return "stopped";
  if (term_signal != 0) return absl::StrCat("signal: ", term_signal);
  return absl::StrCat("exit status ", exit_code);
}

absl::StatusOr<ScriptResult> RunScript(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::string>& env, absl::Duration limit,
                                       const base::Sem& stop) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of other children started meanwhile, which would hold
  // the pipe open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return Errno("pipe", errno);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first, since close may overwrite errno.
    int e = errno;
    close(out_pipe[0]);
    close(out_pipe[1]);
    return Errno("pipe", e);
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&files, err_pipe[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  posix_spawnattr_t attr;
  service::InitChildAttributes(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its pid, so kill(-pid) below
  // reaches what it started as well.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &files, &attr, Pointers(argv).data(),
                       Pointers(env).data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write ends, or read would never report the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return Errno("spawn", rc);
  }

  ScriptResult result;
  const absl::Time deadline = absl::Now() + limit;
  std::optional<absl::Time> ended;  // when the script's own process ended
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  BoundedOutput* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  for (;;) {
    if (!ended) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = absl::Now();
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
      } else if (absl::Now() >= deadline || stop.IsClosed()) {
        (stop.IsClosed() ? result.stopped : result.timed_out) = true;
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        ended = absl::Now();
      }
    }
    if (ended && (open_fds == 0 || absl::Now() - *ended > kDrainGrace)) break;
    // With both outputs closed, poll only paces the wait for the exit.
    const absl::Duration step = open_fds == 0 ? absl::Milliseconds(5) : kPollStep;
    int ready = poll(fds, 2, static_cast<int>(absl::ToInt64Milliseconds(step)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read: it may come with data still in the pipe, and only a read
      // of 0 bytes ends that output.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->Append(std::string_view(buf, static_cast<size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll passes over negative descriptors, so the array keeps its two places.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  return result;
}

}  // namespace qv::upgrader
