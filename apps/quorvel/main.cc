// The Quorvel agent: loads conf.d/quorvel.conf under its install directory and
// serves the HTTP API until SIGTERM or SIGINT; SIGHUP is logged and ignored.
//
//   quorvel [--install-dir DIR] [--listen ADDR] [--socket PATH] [--access-log PATH|stdout]
//
// DIR defaults to the platform's install directory; the other flags override
// the configuration's [http_api] listen, listen_socket and [logging]
// access_log. A reload (GET /restart, /v1/zcx/reload) reads the file again.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "absl/status/statusor.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "base/sem.h"
#include "base/strview.h"
#include "config/config.h"
#include "httpapi/agent_conf.h"
#include "httpapi/api_metrics.h"
#include "httpapi/build_info.h"
#include "httpapi/lifecycle.h"

namespace {

struct Flags {
  std::string install_dir = qv::base::InstallDir();
  std::string listen, socket, access_log;
};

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

absl::StatusOr<std::shared_ptr<qv::config::Config>> LoadConfig(const std::string& path) {
  auto cfg = std::make_shared<qv::config::Config>(qv::config::DefaultConfig());
  if (absl::Status s = cfg->LoadMainTOML(path); !s.ok()) return s;
  return cfg;
}

// The gateway endpoints; a failure leaves the agent without tokens.
void InitGateway(qv::config::Config* cfg) {
  auto log = qv::base::SLogger("quorvel");
  // Endpoints are only built for configured addresses: the built-in default
  // address is never contacted by an agent that has none.
  auto& hv = cfg->Halvern;
  if (hv && (!hv->URLs.empty() || !hv->DeprecatedURL.empty())) {
    if (absl::Status s = hv->Init(); !s.ok()) {
      log->Errorf("init halvern failed: %s", qv::base::ToStd(s.message()));
    }
  }
}

absl::Status SetupLogging(const qv::config::Config& cfg) {
  if (!cfg.Logging) return absl::OkStatus();
  if (cfg.Logging->Rotate > 0) qv::base::RotateMaxSizeMB = cfg.Logging->Rotate;
  if (cfg.Logging->RotateBackups > 0) qv::base::RotateMaxBackups = cfg.Logging->RotateBackups;
  qv::base::Option opt{
      .path = cfg.Logging->Log, .error_path = cfg.Logging->ErrorLog, .level = cfg.Logging->Level};
  return qv::base::InitRoot(&opt);
}

qv::httpapi::HttpServerConf ServerConf(std::shared_ptr<const qv::config::Config> cfg,
                                       const Flags& flags) {
  auto conf = qv::httpapi::ServerConfFromConfig(std::move(cfg), flags.install_dir);
  if (!flags.listen.empty()) conf.api.listen = flags.listen;
  if (!flags.socket.empty()) conf.api.listen_socket = flags.socket;
  if (!flags.access_log.empty()) conf.access_log = flags.access_log;
  return conf;
}

}  // namespace

int main(int argc, char** argv) {
  qv::httpapi::StartTime();
  // Signals are taken by one thread with sigwait; every other thread, the
  // ones the loggers and the gateway client start included, inherits them
  // blocked, so this comes first. Writes to closed peers fail with EPIPE.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // A hangup (the terminal that started the agent went away) must not end
  // it silently: it is logged and ignored.
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-version") == 0) {
      std::printf("%s\n", qv::httpapi::Version().c_str());
      return 0;
    }
    if (FlagValue(argc, argv, &i, "--install-dir", &flags.install_dir) ||
        FlagValue(argc, argv, &i, "--listen", &flags.listen) ||
        FlagValue(argc, argv, &i, "--socket", &flags.socket) ||
        FlagValue(argc, argv, &i, "--access-log", &flags.access_log)) {
      continue;
    }
    std::fprintf(stderr,
                 "usage: %s [--install-dir DIR] [--listen ADDR] [--socket PATH] "
                 "[--access-log PATH]\n",
                 argv[0]);
    return 2;
  }

  const std::string main_conf = qv::base::InstallLayout::For(flags.install_dir).MainConfPath;
  auto loaded = LoadConfig(main_conf);
  if (!loaded.ok()) {
    std::fprintf(stderr, "quorvel: load main configuration %s failed: %s\n", main_conf.c_str(),
                 std::string(qv::base::ToStd(loaded.status().message())).c_str());
    return 1;
  }
  if (absl::Status s = SetupLogging(**loaded); !s.ok()) {
    std::fprintf(stderr, "quorvel: set up logging failed: %s\n",
                 std::string(qv::base::ToStd(s.message())).c_str());
    return 1;
  }
  auto log = qv::base::SLogger("quorvel");
  // The host name is read by every request, so it is set once, here.
  if (absl::Status s = (*loaded)->SetHostname(); !s.ok()) {
    log->Warnf("set host name failed: %s", qv::base::ToStd(s.message()));
  }
  InitGateway(loaded->get());
  log->Infof("quorvel %s started, configuration %s", qv::httpapi::Version(), main_conf);

  std::thread waiter([&stop, log] {
    int sig = 0;
    while (sigwait(&stop, &sig) != 0 || sig == SIGHUP) {
      if (sig == SIGHUP) log->Warnf("signal %s received, ignored", strsignal(sig));
      sig = 0;
    }
    log->Infof("signal %s received, stopping", strsignal(sig));
    qv::base::Exit().Close();
  });

  qv::httpapi::RegisterAPIMetrics();
  std::shared_ptr<const qv::config::Config> current = *loaded;
  qv::httpapi::HttpServerConf first = ServerConf(current, flags);
  // A reload reads the file again; a file that no longer loads keeps the
  // settings of the last start.
  qv::httpapi::SetReloadHooks({.server_conf = [main_conf, flags, current]() mutable {
    auto next = LoadConfig(main_conf);
    if (next.ok()) {
      InitGateway(next->get());
      current = *std::move(next);
    } else {
      qv::base::SLogger("quorvel")->Errorf("reload %s failed, settings kept: %s", main_conf,
                                           qv::base::ToStd(next.status().message()));
    }
    return ServerConf(current, flags);
  }});
  std::thread server([first] { qv::httpapi::HTTPStart(first); });
  qv::base::Exit().Wait();
  server.join();
  qv::httpapi::WaitHTTPServers();
  waiter.join();
  log->Info("quorvel exited");
  return 0;
}
