/*
 * Runs a tool as a child process and reports how it ended. ProcessRunner::Run resolves the name,
 * sets up one pipe each for standard output and standard error, spawns, reads both pipes to their
 * end and only then waits. That order matters: a child that fills a pipe nobody reads would block
 * and never exit. Failures to start, read or wait leave exit_code at 0, which is how
 * CommandResult::Exited tells them from a tool that ran and failed.
 */
#include "service/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "absl/strings/str_split.h"
#include "base/status.h"
#include "service/text.h"

extern char** environ;

namespace qv::service {

// Blocked and ignored signals are inherited across exec, so both the mask and the dispositions are
// reset. The two flags are required; without them posix_spawn disregards the sets stored above.
void InitChildAttributes(posix_spawnattr_t* attr, short extra_flags) {
  posix_spawnattr_init(attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags);
}

namespace {

constexpr auto kInternal = absl::StatusCode::kInternal;

// Builds the result of a tool that gave no usable outcome; exit_code keeps its 0, so Exited() is
// false.
CommandResult Failed(std::string_view name, std::string_view what, std::string_view cause) {
  CommandResult r;
  r.error = base::Errorf(kInternal, "%s%s: %s", Quote(name), what, cause);
  return r;
}

// libc's texts start with a capital; tool errors read in lower case.
std::string Lowered(const char* text) {
  std::string s = text ? text : "";
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string ErrnoText(int err) { return Lowered(std::strerror(err)); }

// stat follows links, so a link to a program counts. Directories are ruled out although they
// usually carry execute bits.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Owns the descriptors of one child's pipes.
struct Fd {
  int fd = -1;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Reads the child's pipes to their end; `out` is kept, standard error is not.
// Returns 0, or the errno of a failed read of standard output.
int Drain(Fd& out, Fd& err, bool keep_out, std::string& output, std::string& error_output) {
  char buf[4096];
  while (out.fd >= 0 || err.fd >= 0) {
    // poll skips negative descriptors and reports no events for them, so a pipe that is already
    // closed can stay in the array.
    pollfd fds[2] = {{out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (int i = 0; i < 2; ++i) {
      Fd& fd = i == 0 ? out : err;
      if (fd.fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fd.fd, buf, sizeof buf);
      // `continue` moves on to the other pipe; the next poll reports this one again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && i == 0) return errno;
      // End of file closes either pipe, and so does a read error on standard error, which does not
      // fail the run.
      if (n <= 0) {
        fd.Close();
      } else if (i == 0 && keep_out) {
        output.append(buf, static_cast<size_t>(n));
      } else if (i == 1) {
        // With 4000 bytes kept and 500 just read, room is 96 and the other 404 are dropped.
        // Reading goes on at room 0, so the child does not block on a full pipe.
        const size_t room = CommandResult::kMaxErrorOutput - error_output.size();
        error_output.append(buf, std::min(room, static_cast<size_t>(n)));
      }
    }
  }
  return 0;
}

}  // namespace

std::optional<std::string> ProcessRunner::LookPath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (IsExecutableFile(path)) return path;
    return std::nullopt;
  }
  std::string search = search_path_;
  if (search.empty()) {
    const char* env = std::getenv("PATH");
    search = env ? env : "";
  }
  for (absl::string_view dir : absl::StrSplit(search, ':')) {
    // An empty entry in the list stands for the current directory, so "/a::/b" is searched as /a,
    // ., /b.
    std::string path = dir.empty() ? "." : std::string(dir.data(), dir.size());
    path += "/";
    path.append(name);
    if (IsExecutableFile(path)) return path;
  }
  return std::nullopt;
}

CommandResult ProcessRunner::Run(std::string_view name, bool capture_stdout,
                                 const std::vector<std::string>& args) {
  // A name with a slash is run as it is; a missing file fails the spawn.
  std::optional<std::string> path =
      name.find('/') != std::string_view::npos ? std::string(name) : LookPath(name);
  if (!path) {
    return Failed(name, " failed",
                  absl::StrFormat("exec: %s: executable file not found in $PATH", Quote(name)));
  }
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these descriptors out of programs that other threads may start at the same
  // time.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    return Failed(name, " failed to connect stdout pipe", ErrnoText(errno));
  }
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return Failed(name, " failed to connect stderr pipe", ErrnoText(errno));
  }
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture_stdout) {
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  // The actions run in the order they were added. Closing everything from 3 up has to come last,
  // because the pipe ends are needed by the dup2 steps before it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  InitChildAttributes(&attr, 0);

  std::vector<char*> argv;
  std::string arg0(name);
  argv.push_back(arg0.data());
  // argv needs writable char pointers, so the arguments are copied into strings that live until
  // after the spawn.
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number directly, so rc is used here and not errno.
  if (rc != 0) {
    return Failed(name, " failed", absl::StrFormat("fork/exec %s: %s", *path, ErrnoText(rc)));
  }
  // While the parent holds the write ends, the pipes never reach end of file and Drain would not
  // return.
  out_w.Close();
  err_w.Close();

  CommandResult result;
  int read_err = Drain(out_r, err_r, capture_stdout, result.output, result.error_output);
  out_r.Close();
  err_r.Close();
  int wstatus = 0;
  pid_t waited;
  // The wait happens even when reading failed, so that the child does not remain as a zombie.
  do {
    waited = ::waitpid(pid, &wstatus, 0);
  } while (waited < 0 && errno == EINTR);
  if (read_err != 0) {
    return Failed(name, " failed while attempting to read stdout", ErrnoText(read_err));
  }
  if (waited < 0) {
    result.error = base::Errorf(kInternal, "%s failed: %s", Quote(name), ErrnoText(errno));
    return result;
  }
  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) return result;
  if (WIFEXITED(wstatus)) {
    result.exit_code = WEXITSTATUS(wstatus);
    result.error = base::Errorf(absl::StatusCode::kUnknown, "exit status %d", result.exit_code);
  } else {
    // -1 cannot be an exit status, which ranges from 0 to 255, so it marks an end by signal.
    result.exit_code = -1;
    result.error = base::Errorf(absl::StatusCode::kUnknown, "signal: %s",
                                Lowered(strsignal(WTERMSIG(wstatus))));
  }
  return result;
}

}  // namespace qv::service
