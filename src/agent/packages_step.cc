// The libraries' package start-up, run once the root logger is set so that
// the named loggers taken here write to the agent's log: the point switches
// and unsigned integers, the process and catalogue metrics, the last-error
// intake, the usage-trace and log-tailer loggers and task groups, the run id,
// the edition and the resource limit in force.

#include <pwd.h>
#include <unistd.h>

#include <mutex>

#include "agent/agent.h"
#include "agent/feed_adapters.h"
#include "base/install_paths.h"
#include "base/resource_limit.h"
#include "base/usage_trace.h"
#include "base/xid.h"
#include "httpapi/build_info.h"
#include "httpapi/proxy_routes.h"
#include "metrics/catalogues.h"
#include "metrics/runtime.h"
#include "metrics/taskgroup.h"
#include "point/startup.h"

namespace qv::agent {
namespace {

std::string CurrentUser() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : std::to_string(::geteuid());
}

// The installer turns [resource_limit] into the service's limits, so the
// settings are the limit the agent runs under.
void RecordResourceLimit(const config::Config& cfg) {
  if (!cfg.ResourceLimitOptions) return;
  const config::ResourceLimitOptions& c = *cfg.ResourceLimitOptions;
  base::ResourceLimitOptions o;
  o.Path = c.Path;
  o.CPUMaxDeprecated = c.CPUMaxDeprecated;
  o.CPUCores = c.CPUCores;
  o.MemMax = c.MemMax;
  o.DisableOOM = c.DisableOOM;
  o.Enable = c.Enable;
  o.Setup();
  base::SetActiveLimit({.options = o, .user = CurrentUser()});
}

}  // namespace

// Registrations and groups are process-wide and made once, however often an
// agent starts in the process.
absl::Status StartPackages(config::Config& cfg, Agent& agent) {
  static std::once_flag once;
  std::call_once(once, [&agent, &cfg] {
    point::Init();
    base::Switches().LiteEdition = agent.opts.build_tag == "lite";
    base::Switches().SordaneEdition = agent.opts.build_tag == "sordane";
    RecordResourceLimit(cfg);
    metrics::RegisterProcessMetrics();
    metrics::RegisterCatalogues();
    httpapi::SetLastErrorFeeder(NewLastErrorFeed());
    base::UsageTraceLogger();
    taskgroup::G("usage_trace");
    taskgroup::G("socketLog");
  });
  httpapi::SetRuntimeID(base::XID("run_"));
  return absl::OkStatus();
}

}  // namespace qv::agent
