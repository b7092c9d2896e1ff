#pragma once
// The API server's lifecycle: HTTPStart serves one start's settings on the
// TCP listener (retrying a busy port every second) and the optional unix
// socket until the exit signal or a reload, then stops gracefully (10 s).
// Reloads are serialised. A reload whose listen addresses, socket mode and
// TLS switch are those of the running start keeps its server, listeners and
// connections and serves the new settings and routes from the next request
// on, so no connection is refused and no request cut; with TLS the key pair
// is read again for the connections accepted after it (a pair that does not
// load is logged and the one in use stays). Any other reload waits
// for the old server to stop before the new one starts, so one server owns
// the address at a time.
//
// ReloadQuorvel reloads the whole agent through hooks the agent's start-up
// sets (main configuration, inputs, scripts, the server's settings). Its
// steps run in the caller's task, so the caller learns of a failure; the
// server restart that ends it runs behind, so a caller served by that very
// server answers first. Every restart rebuilds the request limiter and the
// package routes.

#include <functional>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "httpapi/server_conf.h"

namespace qv::base {
class Sem;
}

namespace qv::httpapi {

// Blocks until the server of this start has stopped. `exit` ends it for good
// (the process exit signal by default).
void HTTPStart(HttpServerConf conf, const base::Sem* exit = nullptr);

// Stops the running server and starts one with `conf`; nothing before the
// first start or after the exit signal. Returns once the new start is under
// way.
void ReloadTheNormalServer(HttpServerConf conf);

struct ReloadHooks {
  // Every step may fail; the reload then ends with that error, the steps
  // after it not run.
  std::function<absl::Status()> check_input_cfg;
  // Reads and applies the main configuration of the next start; a failure
  // leaves the last good one in force.
  std::function<absl::Status()> reload_main_config;
  std::function<absl::Status()> stop_inputs;
  std::function<absl::Status()> reload_input_config;
  std::function<absl::Status()> load_pipelines;
  // Starts the inputs, which register their routes again.
  std::function<absl::Status()> run_inputs;
  // Routes the packages register at start, registered again after the
  // registry is emptied.
  std::function<void()> package_routes;
  // The settings of the next start; unset: those of the last start. Called
  // under the reload lock, so it never sees a reload half done.
  std::function<HttpServerConf()> server_conf;
};
void SetReloadHooks(ReloadHooks hooks);

// Runs `fn` under the reload lock: no agent reload is half done meanwhile.
void UnderReloadLock(const std::function<void()>& fn);

// The agent reload; "reload timeout" when `deadline` passes between steps.
// Reloads run one at a time; the server restart of the last step is handed
// to ReloadHTTPServer.
absl::Status ReloadQuorvel(absl::Time deadline);
// Restarts the server with the settings of server_conf, in the background:
// one thread runs the restarts, and those asked for while one waits to run
// are served by it, so no number of requests piles up threads. Nothing
// before the first start.
void ReloadHTTPServer();

// Joins the restarted servers and the restart thread; call after the exit
// signal has closed.
void WaitHTTPServers();

}  // namespace qv::httpapi
