#pragma once
// POST /v1/dialtesting/debug: runs one dial test once and answers its result.
// The route is registered only when ENV_INPUT_DIALTESTING_ENABLE_DEBUG_API is
// true at start. Internal destinations are refused unless
// ENV_INPUT_DIALTESTING_DISABLE_INTERNAL_NETWORK_TASK is set false; a
// non-empty ENV_INPUT_DIALTESTING_DISABLED_INTERNAL_NETWORK_CIDR_LIST names
// the internal networks instead of the built-in classes. The check runs
// twice: on the task's host names before the run, and on the addresses the
// probe itself resolves and connects to (every kind; redirects, address
// literals and reconnects included), so a name that answers differently the
// second time cannot reach an internal address. At most two tests run at
// once; a request past them gets 503 "server busy" with Retry-After at once,
// so that waiting probes never take the workers the data routes need.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "dialtest/task.h"
#include "dialtest/vars.h"
#include "httpapi/handler.h"

namespace qv::httpapi {

struct DialtestingDebugSwitches {
  bool enable_debug_api = false;
  bool disable_internal_network_task = true;
  std::vector<std::string> disabled_cidrs;
};

// Reads the three variables; a value that does not parse keeps the default
// with a warning.
DialtestingDebugSwitches ReadDialtestingDebugEnv();
// The switches the route works with (set once at start, before serving).
void SetDialtestingDebugSwitches(DialtestingDebugSwitches switches);
const DialtestingDebugSwitches& DialtestingSwitches();

// Every address of a host; an address literal is its own. The default is
// the system resolver; tests set their own before serving.
using HostResolver = std::function<absl::StatusOr<std::vector<std::string>>(std::string_view)>;
void SetHostResolver(HostResolver resolver);

// Whether any address of `host` is internal: inside one of `cidrs` when the
// list is not empty (a text that does not parse is skipped with a warning),
// else in the built-in internal classes. "lookup ip failed: ..." when the
// host does not resolve.
absl::StatusOr<bool> IsInternalHost(std::string_view host, const std::vector<std::string>& cidrs);
// Whether a debug run may reach every host (always, with the switch off).
absl::StatusOr<bool> IsAllowedHost(const std::vector<std::string>& hosts);

// The run's hooks; the process uses prodDialtestingMock.
class dialtestingMock {
 public:
  virtual ~dialtestingMock() = default;
  virtual absl::Status debugInit(dialtest::ITask& task, const dialtest::GlobalVars& vars) = 0;
  virtual absl::Status debugRun(dialtest::ITask& task) = 0;
  virtual dialtest::Result getResults(dialtest::ITask& task) = 0;
  virtual const dialtest::Vars* getVars(dialtest::ITask& task) = 0;
};
class prodDialtestingMock final : public dialtestingMock {
 public:
  absl::Status debugInit(dialtest::ITask& task, const dialtest::GlobalVars& vars) override;
  absl::Status debugRun(dialtest::ITask& task) override { return task.Run(); }
  dialtest::Result getResults(dialtest::ITask& task) override { return task.GetResults(); }
  const dialtest::Vars* getVars(dialtest::ITask& task) override { return task.GetPostScriptVars(); }
};
void SetDialtestingMock(std::shared_ptr<dialtestingMock> mock);

ApiResult apiDebugDialtestingHandler(Context& c, const Extras& extras);

// Registers the route (and the dial-test kinds) when the switch is on.
void RegisterDialtestingDebugRoute();

}  // namespace qv::httpapi
