// The Quorvel agent: starts from conf.d/quorvel.conf under its install
// directory (src/agent) and stops in order on SIGTERM or SIGINT; SIGHUP is
// logged and ignored.
//
//   quorvel [--install-dir DIR] [--listen ADDR] [--socket PATH] [--access-log PATH|stdout]
//   quorvel version [--log PATH] [--upgrade-info-off]
//
// DIR defaults to the platform's install directory; the other flags override
// the configuration's [http_api] listen, listen_socket and [logging]
// access_log. `version` prints the version facts with the edition's
// "Build Tag:" line; the agent's other sub-commands are not part of this
// program and are refused by name. QV_BUILD_TAG ("lite", "sordane") is the
// edition the program is built as; without it, the standard edition.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "base/build_info.h"
#include "base/logger.h"
#include "base/sem.h"
#include "base/strview.h"
#include "cmds/flag_set.h"
#include "cmds/sub_commands.h"
#include "cmds/version_text.h"
#include "httpapi/build_info.h"
#include "httpapi/lifecycle.h"

#ifndef QV_BUILD_TAG
#define QV_BUILD_TAG ""
#endif

namespace {

constexpr const char kUsage[] =
    "usage: quorvel [--install-dir DIR] [--listen ADDR] [--socket PATH] [--access-log PATH]\n"
    "       quorvel version [--log PATH] [--upgrade-info-off]\n";

// A sub-command of the agent: `version` answers; the others are refused.
int RunSubCommand(std::string_view name, const std::vector<std::string>& args) {
  qv::cmds::FlagSet* set = qv::cmds::SubCommands().Find(name);
  if (name != "version") {
    std::fprintf(stderr, "quorvel: sub-command %s is not available in this build\n",
                 std::string(name).c_str());
    return 2;
  }
  if (absl::Status s = set->Parse(args); !s.ok()) {
    if (qv::cmds::IsHelpRequested(s)) return 0;
    std::fprintf(stderr, "quorvel version: %s\n%s", std::string(s.message()).c_str(),
                 set->Usage().c_str());
    return 2;
  }
  const std::string text = qv::cmds::VersionText({
      .version = qv::httpapi::Version(),
      .commit = qv::httpapi::Commit(),
      .branch = std::string(qv::base::Branch()),
      .build_at = qv::httpapi::BuildAt(),
      .os_arch = std::string(qv::base::OSArch()),
      .build_tag = QV_BUILD_TAG,
  });
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qv::httpapi::StartTime();
  // Signals are taken by one thread with sigwait; every other thread
  // inherits them blocked, so this comes first. Writes to closed peers fail
  // with EPIPE.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // A hangup (the terminal that started the agent went away) must not end
  // it silently: it is logged and ignored.
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "-version") args[0] = "--version";
  if (!args.empty() && qv::cmds::SubCommands().Find(args[0]) != nullptr) {
    return RunSubCommand(args[0], {args.begin() + 1, args.end()});
  }
  qv::agent::Options opts;
  opts.build_tag = QV_BUILD_TAG;
  bool version = false;
  qv::cmds::FlagSet flags("quorvel");
  flags.StringVarP(&opts.install_dir, "install-dir", "", opts.install_dir,
                   "the agent's install directory");
  flags.StringVarP(&opts.listen, "listen", "", "", "the HTTP API's listen address");
  flags.StringVarP(&opts.socket, "socket", "", "", "the HTTP API's unix socket");
  flags.StringVarP(&opts.access_log, "access-log", "", "", "the access log (a path or stdout)");
  flags.BoolVarP(&version, "version", "", false, "print the version and exit");
  flags.SetOutput(nullptr);
  if (absl::Status s = flags.Parse(args); !s.ok() || !flags.Args().empty()) {
    if (!s.ok() && !qv::cmds::IsHelpRequested(s)) {
      std::fprintf(stderr, "quorvel: %s\n", std::string(s.message()).c_str());
    } else if (s.ok()) {
      std::fprintf(stderr, "quorvel: unknown sub-command %s\n", flags.Args()[0].c_str());
    }
    std::fputs(kUsage, stderr);
    return qv::cmds::IsHelpRequested(s) ? 0 : 2;
  }
  if (version) {
    std::printf("%s\n", qv::httpapi::Version().c_str());
    return 0;
  }

  std::thread waiter([&stop] {
    int sig = 0;
    while (sigwait(&stop, &sig) != 0 || sig == SIGHUP) {
      if (sig == SIGHUP) qv::base::SLogger("quorvel")->Warnf("signal %s received, ignored",
                                                             strsignal(sig));
      sig = 0;
    }
    qv::base::SLogger("quorvel")->Infof("signal %s received, stopping", strsignal(sig));
    qv::base::Exit().Close();
  });

  qv::agent::Agent agent(opts);
  if (absl::Status s = qv::agent::Start(agent); !s.ok()) {
    std::fprintf(stderr, "quorvel: %s\n", std::string(qv::base::ToStd(s.message())).c_str());
    qv::base::Exit().Close();
    qv::agent::Stop(agent);
    waiter.detach();  // still in sigwait; ends with the process
    return 1;
  }
  qv::base::Exit().Wait();
  qv::agent::Stop(agent);
  waiter.join();
  return 0;
}
