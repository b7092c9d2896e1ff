#pragma once
// The agent's start-up and orderly stop. Start runs the steps in order, each
// a function of its own file that takes the configuration and fills its part
// of the running agent:
//
//   LoadMainConfig   file, ENV_* overrides, apply (logging, host, tags, gateway)
//   StartPackages    the libraries' package start-up, once the root logger is set
//   StartGateway     write-ahead queues, their flush workers, the DNS watch
//   StartCompactor   the feed's output
//   StartScripts     script manager over the workspace, reloaded on change
//   StartFilters     io.filters and the gateway's filter pull as the feed's
//                    point filter
//   StartAggregator  the [aggregator] reload loop
//   StartRecorder    the [recorder] of fed points
//   StartKV          the key-value fetch from <data>/.kv: read once for the
//                    inputs' templates, then followed, a change rebuilding
//                    the inputs of the templates it touches
//   StartInputs      conf.d inputs through the loader and the runner
//   InstallReload    the agent reload (GET /restart, /v1/zcx/reload) over
//                    these same steps, set before the API serves
//   StartHTTP        the HTTP API with the data and dynamic routes
//
// Stop runs after the exit signal closed: the key-value fetch ends, the API
// and the inputs stop, the compactor hands its points to the write-ahead
// queues, the flush workers end and the disk caches close. A point a write
// request was answered 2xx for is then delivered or on disk.

#include <memory>
#include <string>
#include <thread>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "agent/config_hooks.h"
#include "base/install_paths.h"
#include "base/sem.h"
#include "config/config.h"

namespace qv::gateway {
class HalvernWAL;
}
namespace qv::scripthost {
class Manager;
}
namespace qv::feed {
class FilterLoader;
}
namespace qv::feed::aggr {
class Aggregator;
}
namespace qv::inputs {
class Runner;
}
namespace qv::inputs::conf {
class Loader;
}

namespace qv::agent {

class AggUpload;
class Compactor;

struct Options {
  std::string install_dir = base::InstallDir();
  // Overrides of [http_api] listen and listen_socket and [logging] access_log.
  std::string listen, socket, access_log;
  // How often the script workspace is checked for changes.
  absl::Duration script_poll = absl::Seconds(2);
  // The edition the program is built as: "lite", "sordane", or empty.
  std::string build_tag;
};

struct Agent {
  explicit Agent(Options o);
  ~Agent();

  const Options opts;
  const base::InstallLayout layout;
  // The configuration in force; a reload replaces it.
  std::shared_ptr<config::Config> cfg;
  // Set while the main configuration is applied.
  GitRepo git_repo;
  // The flush workers' stop: closed only after the compactor has drained.
  base::Sem flush_stop;
  std::unique_ptr<gateway::HalvernWAL> wal;
  std::shared_ptr<Compactor> compactor;
  std::shared_ptr<scripthost::Manager> scripts;
  // Where the scripts' aggregation buckets send their points.
  std::shared_ptr<AggUpload> agg_upload;
  std::shared_ptr<feed::aggr::Aggregator> aggregator;
  // Installs and refreshes the feed's point filter.
  std::unique_ptr<feed::FilterLoader> filters;
  // The input configuration loader (its key-value templates call back into
  // it) and the runner of the instances.
  std::unique_ptr<inputs::conf::Loader> loader;
  std::unique_ptr<inputs::Runner> runner;
  std::jthread script_watch;
  std::jthread local_ip;
  std::thread http;
  // Re-resolves the gateway hosts; ends with the exit signal.
  std::jthread dns_watch;
};

absl::Status LoadMainConfig(config::Config& cfg, Agent& agent);
absl::Status StartPackages(config::Config& cfg, Agent& agent);
absl::Status StartGateway(config::Config& cfg, Agent& agent);
absl::Status StartCompactor(config::Config& cfg, Agent& agent);
absl::Status StartScripts(config::Config& cfg, Agent& agent);
absl::Status StartFilters(config::Config& cfg, Agent& agent);
absl::Status StartAggregator(config::Config& cfg, Agent& agent);
absl::Status StartRecorder(config::Config& cfg, Agent& agent);
absl::Status StartKV(config::Config& cfg, Agent& agent);
absl::Status StartInputs(config::Config& cfg, Agent& agent);
absl::Status InstallReload(config::Config& cfg, Agent& agent);
absl::Status StartHTTP(config::Config& cfg, Agent& agent);

// The point filter's conditions from `cfg` (io.filters, and the pull of its
// gateway client); start-up and reload alike.
void ConfigureFilters(std::shared_ptr<config::Config> cfg, Agent& agent);
// The scripts of every workspace namespace, loaded again with the
// http_request settings of the configuration in force.
void LoadWorkspaceScripts(Agent& agent);
// Where the input configurations are read: the git repository's conf.d when
// one is in force, else the install's.
std::string InputConfDir(const Agent& agent);

// Every step in order; the first failure ends the start-up with its error.
absl::Status Start(Agent& agent);
// Call once the exit signal has closed.
void Stop(Agent& agent);

}  // namespace qv::agent
