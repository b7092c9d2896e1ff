#pragma once
// The upgrader's control bridge. Each sync reads the agent's /v1/zcx/info;
// while the agent has remote control enabled, one websocket client to the
// control application named there is kept, bound to the descriptor's
// connection id (a new id replaces the client), and every sync sends
// "update_quorvel" with the fresh descriptor. An agent that cannot be reached
// is reported as "update_quorvel_status" "stopped".
//
// Actions: stats, reload and the three configuration actions are forwarded to
// the agent's routes and answered with the agent's envelope as it came;
// upgrade and restart start their work as a control task and answer "ok" at
// once (an upgrade asked for while one runs is answered 406 "busy", a version
// text that could shape the download address is refused); stop stops the
// agent service in the handler. Control work that throws is run again, up to
// six runs in all. An agent that refuses the secret is logged once per sync
// and not reported as stopped. Every other action of the base table runs as
// given.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "base/logger.h"
#include "base/sem.h"
#include "metrics/taskgroup.h"
#include "upgrader/agent_api.h"
#include "upgrader/self_upgrade.h"
#include "zcx/client.h"

namespace qv::upgrader {

struct BridgeSettings {
  std::string agent_url;  // "http://host:port" of the agent's HTTP API
  std::shared_ptr<AgentAPI> agent;
  std::shared_ptr<SelfUpgrader> upgrader;
  std::function<absl::Status()> restart_agent;
  zcx::ActionHandlerMap base_actions;  // the agent-side table, copied first
  std::shared_ptr<base::Logger> logger;
  std::vector<zcx::ClientOption> client_options;  // added to every client made
  // Runs the upgrade and restart work; null: the process's group "control".
  taskgroup::Group* control = nullptr;
};

// The process's task group "control" (made on the first call).
taskgroup::Group* ControlGroup();

class Bridge {
 public:
  explicit Bridge(BridgeSettings settings);
  // Stops the client and waits for the control tasks.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // One sync; the sync loop alone calls it.
  void SyncQuorvel();
  // Syncs at once and then every `period` until `stop` closes; then Exit.
  void Run(const base::Sem& stop, absl::Duration period = absl::Seconds(15));
  // Stops and drops the websocket client.
  void Exit();

  // Waits at most `limit` for the control tasks; true when none runs.
  bool WaitControl(absl::Duration limit);

  const zcx::ActionHandlerMap& actions() const { return actions_; }
  const std::string& agent_url() const { return settings_.agent_url; }
  std::shared_ptr<zcx::Client> client() const { return client_; }

 private:
  struct ZCXSettings {
    bool enable = false;
    std::string websocket_server;
  };
  void LoadConfig(const zcx::Quorvel& descriptor, const std::optional<ZCXSettings>& zcx);
  void UpdateQuorvelStatus(std::string_view status);
  void UpdateQuorvel(const zcx::Quorvel& descriptor);
  absl::Status RestartClient(const std::string& server, const zcx::Quorvel& descriptor);
  void BuildActions();
  zcx::HandlerFunc Forward(std::string method, std::string path, bool with_data,
                           std::string failure);
  void SpawnControl(std::function<void()> task);

  BridgeSettings settings_;
  zcx::ActionHandlerMap actions_;
  std::shared_ptr<zcx::Client> client_;
  std::optional<zcx::Quorvel> accepted_;

  std::mutex control_mu_;
  std::condition_variable control_cv_;
  int control_running_ = 0;
};

// The sync loop of the upgrader's service: runs `bridge` until `done`
// closes. "init qvClient failed: ..." when the agent's address is not set.
absl::Status StartZCX(Bridge& bridge, const base::Sem& done);

}  // namespace qv::upgrader
