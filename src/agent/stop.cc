// The orderly stop, after the exit signal: the key-value fetch, the HTTP API
// and the inputs end first, so nothing new is fed; the compactor then hands
// every point it holds to the write-ahead queues; the flush workers end and
// the last worker of a category closes its queue, which keeps on disk what
// is still in memory.

#include "agent/agent.h"
#include "agent/agg_upload.h"
#include "agent/compactor.h"
#include "base/logger.h"
#include "feed/aggr/aggregator.h"
#include "gateway/wal/halvern_wal.h"
#include "httpapi/lifecycle.h"
#include "inputs/registry.h"
#include "metrics/taskgroup.h"
#include "scripthost/manager.h"

namespace qv::agent {

void Stop(Agent& agent) {
  // A fetch may be replacing inputs and restarting the HTTP server.
  (void)taskgroup::G("KV")->Wait();
  if (agent.http.joinable()) agent.http.join();
  httpapi::WaitHTTPServers();
  (void)inputs::DefaultRegistry().StopInputs();
  if (agent.aggregator) agent.aggregator->Stop();
  agent.script_watch = {};
  // The buckets' last flush still reaches the compactor before it drains.
  if (agent.scripts) agent.scripts->StopScripts();
  if (agent.agg_upload) agent.agg_upload->Close();
  agent.local_ip = {};
  if (agent.compactor) agent.compactor->Stop();
  agent.flush_stop.Close();
  if (agent.wal) {
    agent.wal->WaitWorkers();
    agent.wal.reset();
  }
  base::SLogger("quorvel")->Info("quorvel exited");
}

}  // namespace qv::agent
