// Gateway client: the write-ahead queues with their disk caches (under the
// install's cache directory unless [halvern.wal] path names another) and
// their flush workers, which stop only when the agent's flush stop closes,
// and the watch of the gateway hosts' addresses (a changed address rebuilds
// the endpoints' clients), once a minute until the exit signal.
// Without a gateway address there are no queues and points are dropped.
// A reload hands the queues its own gateway client (reload_step.cc).

#include "agent/agent.h"
#include "base/logger.h"
#include "gateway/dns_watch.h"
#include "gateway/wal/halvern_wal.h"

namespace qv::agent {

absl::Status StartGateway(config::Config& cfg, Agent& agent) {
  gateway::Halvern* hv = cfg.Halvern.get();
  if (hv == nullptr || hv->GetEndpoints().empty()) {
    base::SLogger("quorvel")->Warnf("no gateway endpoint, collected points are dropped");
    return absl::OkStatus();
  }
  // The built-in default names the platform's install directory.
  if (hv->WAL.Path == base::JoinToCacheDir("hv-wal")) {
    hv->WAL.Path = base::JoinToCacheDir("hv-wal", agent.layout);
  }
  // Acknowledged writes are stored on disk, where a reader finds them once
  // the write file has been idle for the wake-up time or holds records older
  // than it: kept short, so they leave soon after they came. A write waiting
  // on a full no-drop queue is refused once the exit signal closes, so the
  // HTTP API's stop, which waits for it, ends.
  agent.wal = std::make_unique<gateway::HalvernWAL>(
      *hv, gateway::HalvernWALOptions{.stop = &agent.flush_stop,
                                      .put_stop = &base::Exit(),
                                      .disk_wakeup = absl::Milliseconds(200)});
  // The queues hold the record their client lives in, as a reload's does.
  agent.wal->SetClient(std::shared_ptr<gateway::Halvern>(agent.cfg, hv));
  if (absl::Status s = agent.wal->StartFlushWorkers(); !s.ok()) return s;
  if (!agent.dns_watch.joinable()) {
    agent.dns_watch = std::jthread([] { gateway::WatchDNS(absl::Minutes(1), base::Exit()); });
  }
  return absl::OkStatus();
}

}  // namespace qv::agent
