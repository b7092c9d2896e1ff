/*
 * Links the agent with a control application. Run polls the agent through SyncQuorvel, and
 * LoadConfig then starts, keeps or stops the websocket client and announces the agent's
 * descriptor. In the other direction, the handlers made by BuildActions forward actions to the
 * agent or have it upgraded, stopped or restarted. client_ and accepted_ are used without a lock,
 * so Run, Exit and destruction must not overlap; control_mu_ guards only the count of control
 * tasks.
 */
#include "upgrader/bridge.h"


#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "zcx/json_value.h"

namespace qv::upgrader {

// Looked up once and shared by the bridges whose settings name no group.
taskgroup::Group* ControlGroup() {
  static taskgroup::Group* const group = taskgroup::G("control");
  return group;
}

Bridge::Bridge(BridgeSettings settings) : settings_(std::move(settings)) {
  if (!settings_.logger) settings_.logger = base::SLogger("qv_upgrader");
  if (settings_.control == nullptr) settings_.control = ControlGroup();
  BuildActions();
}

// The client goes first, since its handlers hold this and can start control tasks. The wait that
// follows has no limit: running tasks hold this too, and the bridge must not vanish under them.
Bridge::~Bridge() {
  Exit();
  std::unique_lock lock(control_mu_);
  control_cv_.wait(lock, [&] { return control_running_ == 0; });
}

// True when no control task is left, false when the limit passes first. The tasks go on running
// either way.
bool Bridge::WaitControl(absl::Duration limit) {
  std::unique_lock lock(control_mu_);
  return control_cv_.wait_for(lock, absl::ToChronoNanoseconds(limit),
                              [&] { return control_running_ == 0; });
}

// A control task runs in the group "control", which runs a task that throws
// again, a few times.
void Bridge::SpawnControl(std::function<void()> task) {
  {
    // Counted before the task is handed over, so one that is queued but has not begun is waited
    // for too.
    std::lock_guard lock(control_mu_);
    ++control_running_;
  }
  // Counts the task as ended once it returns or has thrown its last time
  // (when the group drops it).
  std::shared_ptr<void> done(nullptr, [this](void*) {
    // Notifying under the lock keeps the destructor from finishing, and destroying control_cv_,
    // before notify_all has returned.
    std::lock_guard lock(control_mu_);
    --control_running_;
    control_cv_.notify_all();
  });
  settings_.control->Spawn([task = std::move(task), done](std::stop_token) mutable {
    // A throw skips the reset, so the task stays counted while the group runs it again. Failures
    // that are not thrown are logged by the task itself and do not reach the group, which gets OK.
    task();
    done.reset();
    return absl::OkStatus();
  });
}

// Blocks until stop is signalled. The first sync comes at once, the later ones after each period.
void Bridge::Run(const base::Sem& stop, absl::Duration period) {
  SyncQuorvel();
  while (!stop.WaitFor(absl::ToChronoNanoseconds(period))) SyncQuorvel();
  settings_.logger->Infof("stop zcx");
  Exit();
}

absl::Status StartZCX(Bridge& bridge, const base::Sem& done) {
  if (bridge.agent_url().ends_with("://")) {
    return absl::InvalidArgumentError("init qvClient failed: quorvel_api_listen is empty");
  }
  bridge.Run(done);
  return absl::OkStatus();
}

// May be called repeatedly: without a client it does nothing. A null client_ is also what makes
// LoadConfig create a new one.
void Bridge::Exit() {
  if (!client_) return;
  client_->Stop();
  client_.reset();
  settings_.logger->Infof("zcx exit");
}

void Bridge::SyncQuorvel() {
  settings_.logger->Debugf("sync quorvel info");
  absl::StatusOr<zcx::ZCXResponse> reply =
      settings_.agent->Request("GET", "/info", settings_.agent_url);
  if (!reply.ok()) {
    settings_.logger->Warnf("get zcx info failed: %s", reply.status().message());
    // An agent that refuses the secret is up; only one that cannot be
    // reached is reported as stopped.
    if (!IsRefused(reply.status())) UpdateQuorvelStatus(zcx::kStatusStopped);
    return;
  }
  // The agent did answer, so it is not reported as stopped; the client and the accepted descriptor
  // stay as they are.
  if (!reply->Success) {
    settings_.logger->Warnf("get zcx info failed: %s", reply->Message);
    return;
  }
  // Empty content is parsed as null, which is no object, so the sync ends without a warning.
  absl::StatusOr<zcx::json::Value> info = zcx::json::Parse(reply->Content.empty() ? "null" : reply->Content);
  if (!info.ok() || !info->is_object()) return;
  std::string descriptor_json = zcx::json::Member(*info, "quorvel");
  if (descriptor_json.empty()) return;
  absl::StatusOr<zcx::Quorvel> descriptor = zcx::Quorvel::FromJSON(descriptor_json);
  if (!descriptor.ok()) {
    settings_.logger->Warnf("get zcx info failed: %s", descriptor.status().message());
    return;
  }
  // The address that was just used and the fact of a reply take the place of whatever the agent's
  // descriptor says.
  descriptor->URL = settings_.agent_url;
  descriptor->Status = zcx::kStatusRunning;
  // Stays empty when the reply has no ZCXConfig object, which LoadConfig treats like a disabled
  // one.
  std::optional<ZCXSettings> zcx;
  auto config = info->find("config");
  if (config != info->end() && config->is_object()) {
    auto section = config->find("ZCXConfig");
    if (section != config->end() && section->is_object()) {
      ZCXSettings s;
      s.enable = zcx::json::BoolMember(*section, "enable").value_or(false);
      s.websocket_server = zcx::json::TextMember(*section, "websocket_server").value_or("");
      zcx = s;
    }
  }
  LoadConfig(*descriptor, zcx);
}

void Bridge::LoadConfig(const zcx::Quorvel& descriptor, const std::optional<ZCXSettings>& zcx) {
  if (!zcx || !zcx->enable) {
    settings_.logger->Debugf("zcx not enabled, ignore, exit");
    Exit();
    return;
  }
  // A changed ConnID needs a new connection. With the same one the client is kept and only
  // receives the new descriptor.
  if (!client_ || !accepted_ || accepted_->ConnID != descriptor.ConnID) {
    if (absl::Status s = RestartClient(zcx->websocket_server, descriptor); !s.ok()) {
      settings_.logger->Warnf("create websocket client failed: %s", s.message());
    } else {
      settings_.logger->Infof("websocket client created");
    }
  }
  // After a failed restart there is no client, so nothing is sent; the next sync finds client_
  // null and tries again.
  UpdateQuorvel(descriptor);
  accepted_ = descriptor;
}

namespace {

// The descriptor travels as the body of the action, without a query.
zcx::WebsocketMessage UpdateQuorvelMessage(const zcx::Quorvel& descriptor) {
  return {0, 0, "update_quorvel", zcx::ActionData{descriptor.Bytes(), std::nullopt}.Bytes()};
}

}  // namespace

absl::Status Bridge::RestartClient(const std::string& server, const zcx::Quorvel& descriptor) {
  // The old client is stopped before the new one is made, so two never run together. If creation
  // fails, client_ stays null.
  Exit();
  if (server.starts_with("ws://")) {
    settings_.logger->Warnf("control application %s is reached without encryption", server);
  }
  std::vector<zcx::ClientOption> opts = {
      zcx::WithWebsocketAddress(server), zcx::WithLogger(settings_.logger),
      zcx::WithActionHandlerMap(actions_), zcx::WithQuorvel(descriptor),
      zcx::WithOnInitialized([log = settings_.logger](zcx::Client& client) {
        // After a redial: the descriptor the client holds, announced again.
        std::shared_ptr<const zcx::Quorvel> q = client.GetQuorvel();
        if (!q) return;
        if (absl::Status s = client.SendMessage(UpdateQuorvelMessage(*q)); !s.ok()) {
          log->Warnf("send message failed: %s", s.message());
        }
      })};
  opts.insert(opts.end(), settings_.client_options.begin(), settings_.client_options.end());
  absl::StatusOr<std::shared_ptr<zcx::Client>> client = zcx::NewClient(opts);
  if (!client.ok()) {
    return absl::Status(client.status().code(),
                        absl::StrCat("create websocket client failed: ", client.status().message()));
  }
  client_ = *std::move(client);
  client_->Start();
  return absl::OkStatus();
}

void Bridge::UpdateQuorvel(const zcx::Quorvel& descriptor) {
  if (!client_) return;
  // Set before the message is sent, so a redial announces this descriptor even when the send
  // fails.
  client_->SetQuorvel(std::make_shared<const zcx::Quorvel>(descriptor));
  if (absl::Status s = client_->SendMessage(UpdateQuorvelMessage(descriptor)); !s.ok()) {
    settings_.logger->Warnf("send message failed: %s", s.message());
  }
}

void Bridge::UpdateQuorvelStatus(std::string_view status) {
  // Until a descriptor has been accepted there is no RunTimeID to report a status for. After that
  // the status is recorded even while there is no client to send it.
  if (!accepted_) return;
  accepted_->Status = std::string(status);
  if (!client_) return;
  zcx::ActionData data{"", zcx::QueryValues{{"status", {std::string(status)}},
                                            {"runtimeID", {accepted_->RunTimeID}}}};
  if (absl::Status s = client_->SendMessage({0, 0, "update_quorvel_status", data.Bytes()}); !s.ok()) {
    settings_.logger->Warnf("send message failed: %s", s.message());
  }
}

// Makes a handler that passes an action to one route of the agent and hands back the agent's
// reply. The text in failure is a format with one %s for the error, which goes to the log; the
// caller gets an error without that detail. The handler holds this, so the bridge must outlive it.
zcx::HandlerFunc Bridge::Forward(std::string method, std::string path, bool with_data,
                                 std::string failure) {
  return [this, method = std::move(method), path = std::move(path), with_data,
          failure = std::move(failure)](zcx::Client&, zcx::ZCXResponse& reply,
                                        const zcx::ActionData& data, const zcx::Quorvel& q) {
    absl::StatusOr<zcx::ZCXResponse> got =
        settings_.agent->Request(method, path, q.URL, with_data ? &data : nullptr);
    if (!got.ok()) {
      settings_.logger->Warnf(failure, got.status().message());
      reply.SetError();
      return;
    }
    reply.SetResponse(&*got);
  };
}

void Bridge::BuildActions() {
  // The base actions are copied first, so an action added below replaces a base action of the same
  // name.
  actions_ = settings_.base_actions;
  auto add = [&](std::string name, zcx::HandlerFunc handler) {
    actions_[name] = zcx::GetActionHandler(name, std::move(handler));
  };
  add("get_quorvel_stats_action", Forward("GET", "/stat", false, "get quorvel stats failed: %s"));
  add("reload_quorvel_action", Forward("GET", "/reload", false, "reload quorvel failed: %s"));
  add("save_quorvel_config_action", Forward("POST", "/saveConfig", true, "save config failed: %s"));
  add("delete_quorvel_config_action", Forward("DELETE", "/config", true, "delete config failed: %s"));
  add("get_quorvel_config_action", Forward("GET", "/config", true, "get config failed: %s"));

  add("upgrade_quorvel_action", [this](zcx::Client&, zcx::ZCXResponse& reply,
                                       const zcx::ActionData& data, const zcx::Quorvel&) {
    std::string version = data.FirstQuery("version");
    // Any non-empty value turns force on.
    const bool force = !data.FirstQuery("force").empty();
    // An empty version passes this check and is handed to the upgrader as it is.
    if (!version.empty() && !ValidVersionText(version)) {
      settings_.logger->Warnf("upgrade refused: invalid version text");
      reply.SetError({400, "quorvel.invalidVersion", "invalid version"});
      return;
    }
    if (settings_.upgrader->Busy()) {
      reply.SetError({406, "quorvel.upgradeIsOnGoing", "busy"});
      return;
    }
    // The reply says only that the upgrade was started; how it ended is found in the log.
    SpawnControl([this, version, force] {
      absl::Status s = settings_.upgrader->Upgrade({WithVersion(version), WithForce(force)});
      if (s.ok()) {
        settings_.logger->Infof("upgrade quorvel success");
      } else {
        settings_.logger->Errorf("upgrade quorvel error: %s", s.message());
      }
    });
    reply.SetSuccess(zcx::JSONText("ok"));
  });

  add("stop_quorvel_action", [this](zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData&,
                                    const zcx::Quorvel&) {
    // Runs inside the handler, so here the reply tells whether the stop succeeded, unlike for
    // upgrade and restart.
    if (absl::Status s = settings_.upgrader->ForceStopService(); !s.ok()) {
      settings_.logger->Errorf("force stop quorvel failed: %s", s.message());
      reply.SetError({500, "service.stop.failed", "Fail to stop quorvel"});
      return;
    }
    reply.SetSuccess(zcx::JSONText("ok"));
  });

  add("restart_quorvel_action", [this](zcx::Client&, zcx::ZCXResponse& reply,
                                       const zcx::ActionData&, const zcx::Quorvel&) {
    // The reply does not wait for the restart, and a failure is seen only in the log.
    SpawnControl([this] {
      if (absl::Status s = settings_.restart_agent(); !s.ok()) {
        settings_.logger->Errorf("restart quorvel failed: %s", s.message());
      }
    });
    reply.SetSuccess(zcx::JSONText("ok"));
  });
}

}  // namespace qv::upgrader
