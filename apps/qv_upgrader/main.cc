// qv_upgrader: the upgrader service. Arguments are what its service
// definition passes ("env", then --PATH=, --QUORVEL_HOME=, --QVUPGRADER_HOME=)
// and --version. It loads main.conf, sets up its log and runs the control
// bridge until SIGTERM, SIGINT or SIGHUP, and is gone within two seconds of
// one whatever it was doing.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/install_paths.h"
#include "base/logger.h"
#include "base/sem.h"
#include "httpapi/agent_conf.h"
#include "httpapi/zcx_actions.h"
#include "installer/build_info.h"
#include "installer/road/restart.h"
#include "installer/road/upgrader_conf.h"
#include "upgrader/bridge.h"
#include "upgrader/logging.h"

namespace {

using qv::installer::road::MainConfig;
using qv::installer::road::UpgraderPaths;

constexpr auto kLoopGrace = std::chrono::milliseconds(1500);
constexpr auto kControlGrace = absl::Milliseconds(300);

// The value of "--NAME=value", or nullptr.
const char* FlagValue(std::string_view arg, std::string_view name) {
  if (arg.size() < name.size() + 3 || arg.substr(0, 2) != "--" || arg.substr(2, name.size()) != name ||
      arg[2 + name.size()] != '=') {
    return nullptr;
  }
  return arg.data() + name.size() + 3;
}

}  // namespace

int main(int argc, char** argv) {
  std::string home;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version" || arg == "-version") {
      std::printf("qv_upgrader %s\n", std::string(qv::installer::kBuildVersion).c_str());
      return 0;
    }
    if (arg == "env") continue;
    if (const char* v = FlagValue(arg, "PATH")) {
      const char* now = std::getenv("PATH");
      std::string path = now != nullptr && *now != '\0' ? std::string(now) + ":" + v : v;
      setenv("PATH", path.c_str(), 1);
    } else if (const char* v = FlagValue(arg, "QUORVEL_HOME")) {
      setenv("QUORVEL_HOME", v, 1);
    } else if (const char* v = FlagValue(arg, "QVUPGRADER_HOME")) {
      home = v;
      setenv("QVUPGRADER_HOME", v, 1);
    } else {
      std::fprintf(stderr, "unknown argument %s, ignored\n", argv[i]);
    }
  }

  // Stop signals are taken by one thread; every thread made later inherits
  // the mask, and children get a clean one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop_signals, s);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const UpgraderPaths paths =
      home.empty() ? qv::installer::road::UpgraderDefaultPaths()
                   : UpgraderPaths::For(home, qv::installer::road::kUpgraderLogDir);
  MainConfig config = qv::installer::road::DefaultMainConfig(paths);
  absl::Status loaded = absl::OkStatus();
  if (std::filesystem::exists(paths.MainConf)) loaded = config.LoadMainTOML(paths.MainConf);
  (void)qv::upgrader::SetLogging(config);
  auto log = qv::base::SLogger("qv_upgrader");
  if (!loaded.ok()) log->Warnf("unable to load main config: %s", loaded.message());

  const char* agent_home = std::getenv("QUORVEL_HOME");
  const std::string agent_conf =
      (agent_home != nullptr && *agent_home != '\0' ? std::string(agent_home)
                                                    : qv::base::InstallDir()) +
      "/conf.d/quorvel.conf";
  std::string secret = qv::httpapi::ZCXSecretFromFile(agent_conf);
  if (secret.empty()) {
    log->Warnf("no remote-control secret in %s: the agent will refuse the upgrader", agent_conf);
  }

  qv::base::Sem stop;
  auto upgrader = std::make_shared<qv::upgrader::SelfUpgrader>(config, qv::upgrader::UpgradeHost{},
                                                                log, stop);
  qv::upgrader::BridgeSettings settings;
  settings.agent_url = std::string(config.QuorvelAPIHTTPS ? "https" : "http") + "://" +
                       config.QuorvelAPIListen;
  settings.agent = std::make_shared<qv::upgrader::AgentAPI>(std::move(secret), nullptr);
  settings.upgrader = upgrader;
  // The agent-side actions (scripts, filter, log side connection) run here
  // too, on the paths of the agent descriptor; the bridge replaces the ones
  // it forwards.
  settings.base_actions = qv::httpapi::QuorvelActionHandlers();
  settings.restart_agent = [] {
    return qv::installer::road::RestartQuorvel(qv::installer::road::LocalRestartHost());
  };
  settings.logger = log;
  auto bridge = std::make_unique<qv::upgrader::Bridge>(std::move(settings));
  log->Infof("qv_upgrader %s started, agent at %s", std::string(qv::installer::kBuildVersion),
             config.QuorvelAPIListen);

  qv::base::Sem loop_done;
  std::thread loop([&] {
    bridge->Run(stop);
    loop_done.Close();
  });
  int sig = 0;
  sigwait(&stop_signals, &sig);
  log->Infof("get signal %d, wait & exit", sig);
  stop.Close();
  // A sync or a stop action may be waiting on the agent; the process does
  // not wait for it longer than the grace.
  if (!loop_done.WaitFor(kLoopGrace) || !bridge->WaitControl(kControlGrace)) {
    log->Warnf("exit with work still running");
    std::_Exit(0);
  }
  loop.join();
  bridge.reset();
  return 0;
}
