// Key-value fetch: the values of the input templates ("{{.key}}") come from
// the file at the install's KVPath (<data>/.kv, see kv/local_fetch.h). It is
// read once before the inputs load, so they start with its values, and then
// looked at every 30 s in the task group "KV"; QV_KV_FETCH_INTERVAL (a
// duration such as "500ms") shortens the pause for tests. A change
// re-renders the templates and replaces the inputs built from those whose
// text changed. The task ends at the exit signal; Stop waits for it before
// the inputs go. The store's five self-metrics are registered here, once.

#include <cstdlib>
#include <memory>
#include <mutex>

#include "agent/agent.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "httpapi/lifecycle.h"
#include "kv/kv_metrics.h"
#include "kv/local_fetch.h"
#include "metrics/taskgroup.h"

namespace qv::agent {
namespace {

absl::Duration FetchInterval() {
  const char* env = std::getenv("QV_KV_FETCH_INTERVAL");
  if (env == nullptr || *env == '\0') return kv::kFetchInterval;
  absl::Duration d;
  if (absl::ParseDuration(env, &d) && d > absl::ZeroDuration()) return d;
  base::SLogger("config")->Warnf("QV_KV_FETCH_INTERVAL %s is not a positive duration, using %s",
                                 env, absl::FormatDuration(kv::kFetchInterval));
  return kv::kFetchInterval;
}

}  // namespace

absl::Status StartKV(config::Config&, Agent& agent) {
  static std::once_flag registered;
  std::call_once(registered, kv::RegisterKVMetrics);
  auto fetch = std::make_shared<kv::LocalFetch>(kv::DefaultKV(), agent.layout.KVPath);
  fetch->Pull();
  taskgroup::G("KV")->Spawn([fetch, every = FetchInterval()](std::stop_token stop) {
    // A changed file replaces inputs in the registry that an agent reload
    // empties and refills: never while one is half done, or an input started
    // under the old configuration would run on unregistered.
    fetch->Run(every, base::Exit(), stop, httpapi::UnderReloadLock);
    return absl::OkStatus();
  });
  return absl::OkStatus();
}

}  // namespace qv::agent
