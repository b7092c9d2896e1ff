// The Quorvel agent: starts from conf.d/quorvel.conf under its install
// directory (src/agent) and stops in order on SIGTERM or SIGINT; SIGHUP is
// logged and ignored.
//
//   quorvel [--install-dir DIR] [--listen ADDR] [--socket PATH] [--access-log PATH|stdout]
//
// DIR defaults to the platform's install directory; the other flags override
// the configuration's [http_api] listen, listen_socket and [logging]
// access_log.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "agent/agent.h"
#include "base/logger.h"
#include "base/sem.h"
#include "base/strview.h"
#include "httpapi/build_info.h"
#include "httpapi/lifecycle.h"

namespace {

bool FlagValue(int argc, char** argv, int* i, const char* name, std::string* out) {
  const size_t n = std::strlen(name);
  if (std::strncmp(argv[*i], name, n) != 0) return false;
  if (argv[*i][n] == '=') {
    *out = argv[*i] + n + 1;
    return true;
  }
  if (argv[*i][n] == '\0' && *i + 1 < argc) {
    *out = argv[++*i];
    return true;
  }
  return false;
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
  qv::agent::Options opts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-version") == 0) {
      std::printf("%s\n", qv::httpapi::Version().c_str());
      return 0;
    }
    if (FlagValue(argc, argv, &i, "--install-dir", &opts.install_dir) ||
        FlagValue(argc, argv, &i, "--listen", &opts.listen) ||
        FlagValue(argc, argv, &i, "--socket", &opts.socket) ||
        FlagValue(argc, argv, &i, "--access-log", &opts.access_log)) {
      continue;
    }
    std::fprintf(stderr,
                 "usage: %s [--install-dir DIR] [--listen ADDR] [--socket PATH] "
                 "[--access-log PATH]\n",
                 argv[0]);
    return 2;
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
