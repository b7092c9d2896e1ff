// The Quorvel agent: serves its HTTP API until SIGTERM or SIGINT.
//
//   quorvel [--listen ADDR] [--socket PATH] [--access-log PATH|stdout]
//
// ADDR defaults to "localhost:9529" (loopback only); PATH adds a unix-socket
// listener.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/install_paths.h"
#include "base/sem.h"
#include "httpapi/api_metrics.h"
#include "httpapi/build_info.h"
#include "httpapi/lifecycle.h"
#include "httpapi/server_conf.h"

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
  qv::httpapi::HttpServerConf conf;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-version") == 0) {
      std::printf("%s\n", qv::httpapi::Version().c_str());
      return 0;
    }
    if (FlagValue(argc, argv, &i, "--listen", &conf.api.listen) ||
        FlagValue(argc, argv, &i, "--socket", &conf.api.listen_socket) ||
        FlagValue(argc, argv, &i, "--access-log", &conf.access_log)) {
      continue;
    }
    std::fprintf(stderr, "usage: %s [--listen ADDR] [--socket PATH] [--access-log PATH]\n",
                 argv[0]);
    return 2;
  }

  // Signals are taken by one thread with sigwait; every other thread starts
  // with them blocked. Writes to closed peers fail with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::thread waiter([&stop] {
    int sig = 0;
    sigwait(&stop, &sig);
    qv::base::Exit().Close();
  });

  qv::httpapi::RegisterAPIMetrics();
  conf.req_limiter = qv::httpapi::LimiterFromOptions(conf.api);
  qv::httpapi::HttpServerConf first = conf;
  qv::httpapi::SetReloadHooks({.server_conf = [conf] { return conf; }});
  std::thread server([first] { qv::httpapi::HTTPStart(first); });
  qv::base::Exit().Wait();
  server.join();
  qv::httpapi::WaitHTTPServers();
  waiter.join();
  return 0;
}
