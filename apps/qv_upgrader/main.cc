// qv_upgrader: the upgrader service.
//
//   qv_upgrader [env [--PATH=...] [--QUORVEL_HOME=...] [--QVUPGRADER_HOME=...]]
//       runs the upgrader (what the installed service does): loads main.conf,
//       sets up its log (a log that cannot be opened ends it with exit 1),
//       and bridges the control application until SIGTERM, SIGINT or SIGHUP;
//       it is gone within two seconds of one whatever it was doing.
//   qv_upgrader service --status|-R|-T|-S|-U|-I
//       acts on the installed service "qv_upgrader".
//   qv_upgrader --version
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/install_paths.h"
#include "base/logger.h"
#include "base/strview.h"
#include "httpapi/agent_conf.h"
#include "httpapi/zcx_actions.h"
#include "installer/build_info.h"
#include "installer/road/restart.h"
#include "installer/road/upgrader_conf.h"
#include "installer/road/upgrader_service.h"
#include "upgrader/bridge.h"
#include "upgrader/command_line.h"
#include "upgrader/logging.h"
#include "upgrader/program.h"
#include "upgrader/service_command.h"

namespace {

namespace road = qv::installer::road;
using road::MainConfig;
using road::UpgraderPaths;

constexpr auto kTaskGrace = std::chrono::milliseconds(1500);
constexpr auto kControlGrace = absl::Milliseconds(300);

UpgraderPaths PathsFor(const std::string& home) {
  return home.empty() ? road::UpgraderDefaultPaths() : UpgraderPaths::For(home, road::kUpgraderLogDir);
}

// The defaults, then main.conf when there is one.
MainConfig LoadConfig(const UpgraderPaths& paths, absl::Status* loaded) {
  MainConfig config = road::DefaultMainConfig(paths);
  if (std::filesystem::exists(paths.MainConf)) *loaded = config.LoadMainTOML(paths.MainConf);
  return config;
}

int ServiceMain(qv::upgrader::UpgraderFlags& flags, const std::vector<std::string>& args) {
  if (absl::Status s = flags.service_set.Parse(args); !s.ok()) {
    if (qv::cmds::IsHelpRequested(s)) return 0;
    std::cerr << s.message() << "\n" << flags.service_set.Usage();
    return 2;
  }
  const char* home = std::getenv("QVUPGRADER_HOME");
  const UpgraderPaths paths = PathsFor(home != nullptr ? home : "");
  absl::Status loaded = absl::OkStatus();
  MainConfig config = LoadConfig(paths, &loaded);
  if (!loaded.ok()) std::cerr << "unable to load main config: " << loaded.message() << ", ignored\n";
  road::UpgraderHost host;
  host.paths = paths;
  auto svc = host.NewDefaultService(config.Username);
  if (!svc.ok()) {
    std::cerr << "unable to create upgrade service: " << svc.status().message() << "\n";
    return 1;
  }
  return qv::upgrader::RunServiceCommand(flags.service, flags.service_set, **svc, std::cout);
}

// The "env" flags: a bad one is reported and the rest of the line ignored.
void ApplyEnv(qv::upgrader::UpgraderFlags& flags, std::vector<std::string> args) {
  if (!args.empty() && args[0] == "env") args.erase(args.begin());
  if (absl::Status s = flags.env_set.Parse(args); !s.ok()) {
    std::fprintf(stderr, "%s, ignored\n", std::string(s.message()).c_str());
  }
  const qv::upgrader::EnvFlags& env = flags.env;
  if (!env.PATH.empty()) {
    const char* now = std::getenv("PATH");
    std::string path = now != nullptr && *now != '\0' ? std::string(now) + ":" + env.PATH : env.PATH;
    setenv("PATH", path.c_str(), 1);
  }
  if (!env.QUORVEL_HOME.empty()) setenv("QUORVEL_HOME", env.QUORVEL_HOME.c_str(), 1);
  if (!env.QVUPGRADER_HOME.empty()) setenv("QVUPGRADER_HOME", env.QVUPGRADER_HOME.c_str(), 1);
}

int RunUpgrader(qv::upgrader::UpgraderFlags& flags, const std::vector<std::string>& args) {
  ApplyEnv(flags, args);
  // Stop signals are taken by one thread; every thread made later inherits
  // the mask, and children get a clean one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop_signals, s);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const UpgraderPaths paths = PathsFor(flags.env.QVUPGRADER_HOME);
  absl::Status loaded = absl::OkStatus();
  const MainConfig config = LoadConfig(paths, &loaded);
  if (absl::Status s = qv::upgrader::SetLogging(config); !s.ok()) {
    std::fprintf(stderr, "qv_upgrader: %s\n", std::string(s.message()).c_str());
    return 1;
  }
  auto log = qv::base::SLogger("qv_upgrader");
  if (!loaded.ok()) log->Warnf("unable to load main config: %s", loaded.message());

  const char* agent_home = std::getenv("QUORVEL_HOME");
  const std::string agent_conf =
      (agent_home != nullptr && *agent_home != '\0' ? std::string(agent_home)
                                                    : qv::base::InstallDir()) +
      "/conf.d/quorvel.conf";
  auto agent = std::make_shared<qv::upgrader::AgentAPI>(
      [agent_conf] { return qv::httpapi::ZCXSecretFromFile(agent_conf); }, nullptr);
  if (!agent->HasSecret()) {
    log->Warnf("no remote-control secret in %s yet: the agent refuses the upgrader until it has one",
               agent_conf);
  }

  std::unique_ptr<qv::upgrader::Bridge> bridge;
  auto program = std::make_shared<qv::upgrader::Program>(qv::upgrader::EntryFunc(
      [&bridge](const qv::base::Sem& done) { return qv::upgrader::StartZCX(*bridge, done); }, log));
  qv::upgrader::BridgeSettings settings;
  settings.agent_url = std::string(config.QuorvelAPIHTTPS ? "https" : "http") + "://" +
                       config.QuorvelAPIListen;
  settings.agent = agent;
  settings.upgrader = std::make_shared<qv::upgrader::SelfUpgrader>(
      config, qv::upgrader::UpgradeHost{}, log, program->stop());
  // The agent-side actions (scripts, filter, log side connection) run here
  // too, on the paths of the agent descriptor; the bridge adds the ones it
  // forwards.
  settings.base_actions = qv::httpapi::DescriptorActionHandlers();
  settings.restart_agent = [] { return road::RestartQuorvel(road::LocalRestartHost()); };
  settings.logger = log;
  bridge = std::make_unique<qv::upgrader::Bridge>(std::move(settings));

  auto service_config = std::make_shared<qv::service::Config>(
      road::UpgraderServiceConfig(paths, config.Username, {}));
  service_config->Option.Set("RunWait", std::function<void()>([&] {
                               int sig = 0;
                               sigwait(&stop_signals, &sig);
                               log->Infof("get signal %d, wait & exit", sig);
                             }));
  auto svc = qv::service::New(program, service_config);
  if (!svc.ok()) {
    log->Errorf("new %s service failed: %s", "linux", svc.status().message());
    return 1;
  }
  log->Infof("qv_upgrader %s started, agent at %s", std::string(qv::installer::kBuildVersion),
             config.QuorvelAPIListen);
  absl::Status run = (*svc)->Run();
  if (!run.ok()) log->Errorf("run service failed: %s", run.message());
  // A sync or a stop action may be waiting on the agent; the process does
  // not wait for it longer than the grace.
  if (!program->Join(kTaskGrace) || !bridge->WaitControl(kControlGrace)) {
    log->Warnf("exit with work still running");
    std::_Exit(run.ok() ? 0 : 1);
  }
  bridge.reset();
  return run.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--version" || args[0] == "-version")) {
    std::printf("qv_upgrader %s\n", std::string(qv::installer::kBuildVersion).c_str());
    return 0;
  }
  qv::upgrader::UpgraderFlags flags;
  if (!args.empty() && args[0] == "service") {
    return ServiceMain(flags, std::vector<std::string>(args.begin() + 1, args.end()));
  }
  return RunUpgrader(flags, args);
}
