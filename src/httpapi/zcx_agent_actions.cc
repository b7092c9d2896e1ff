// The actions that reach this agent's own state: the status snapshot, its
// configuration files and the reload. Kept apart from the descriptor actions
// so that a program serving only those does not link the agent's gathering.

#include <string>
#include <variant>

#include "base/install_paths.h"
#include "base/strview.h"
#include "httpapi/lifecycle.h"
#include "httpapi/zcx_actions.h"
#include "httpapi/zcx_config_files.h"
#include "httpapi/zcx_log.h"
#include "httpapi/zcx_stats.h"

namespace qv::httpapi {
namespace zcx_actions {
namespace {

// ReloadQuorvel takes a point in time, not a length, so the reload handler adds this to the
// current time on each request.
constexpr absl::Duration kReloadDeadline = absl::Hours(1);

// The configuration operations act on this process's own install root; the
// upgrader replaces these entries with forwarders to the agent.
const ConfigFiles& Files() {
  // The object is built on the first call and never deleted, so no destructor runs at exit while a
  // handler may still hold the reference. The install root is read that once, and a later change
  // of it has no effect here.
  static const auto* files = new ConfigFiles(base::InstallDir());
  return *files;
}

// Handlers use it as "return Fail(...)", which fills in the refusal and leaves the void handler in
// one statement.
void Fail(zcx::ZCXResponse& reply, const ResponseError& err) { reply.SetError(err); }

}  // namespace
}  // namespace zcx_actions

void getQuorvelStatsAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData&,
                           const zcx::Quorvel&) {
  auto stats = GetQuorvelStats();
  if (!stats.ok()) {
    ZcxLog()->Errorf("get quorvel stats failed: %s", base::ToStd(stats.status().message()));
    // The reason goes to the log alone; the reply gets the argument-free error, so the caller
    // learns just that the snapshot failed.
    return reply.SetError();
  }
  reply.SetSuccess(*stats);
}

void getQuorvelConfigAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                            const zcx::Quorvel&) {
  auto got = zcx_actions::Files().DoGetConfig(data.FirstQuery("path"));
  if (auto* err = std::get_if<ResponseError>(&got)) return zcx_actions::Fail(reply, *err);
  // JSONText turns the file's text into a JSON string, because a success reply carries its content
  // as JSON.
  reply.SetSuccess(zcx::JSONText(std::get<std::string>(got)));
}

void saveQuorvelConfigAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                             const zcx::Quorvel&) {
  auto p = ParseSaveConfigParam(data.Body);
  if (!p) {
    ZcxLog()->Error("Json unmarshal error: body is not a save request");
    return zcx_actions::Fail(reply, {500, "params.invalid.body_invalid", "invalid body"});
  }
  // A set optional means failure here. On success the reply repeats the path as it was sent, not
  // the cleaned form that was written.
  if (auto err = zcx_actions::Files().DoSaveConfig(*p)) return zcx_actions::Fail(reply, *err);
  reply.SetSuccess(SavedConfigJSON(*p));
}

void deleteQuorvelConfigAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                               const zcx::Quorvel&) {
  auto p = ParseDeleteConfigParam(data.Body);
  if (!p) return zcx_actions::Fail(reply, {400, "param.json.invalid", "body invalid json format"});
  // The input name comes before the path. Both are strings, so swapping them would still compile.
  if (auto err = zcx_actions::Files().DoDeleteConfig(p->inputName, p->path)) {
    return zcx_actions::Fail(reply, *err);
  }
  reply.SetSuccess();
}

void reloadQuorvelAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData&,
                         const zcx::Quorvel&) {
  if (absl::Status s = ReloadQuorvel(absl::Now() + zcx_actions::kReloadDeadline); !s.ok()) {
    ZcxLog()->Errorf("reload quorvel failed: %s", base::ToStd(s.message()));
    return reply.SetError();
  }
  reply.SetSuccess();
}

zcx::ActionHandlerMap QuorvelActionHandlers() {
  // The map starts with the descriptor actions, and the entries below bind each action name to its
  // handler above.
  zcx::ActionHandlerMap m = DescriptorActionHandlers();
  AddAction(m, "get_quorvel_stats_action", getQuorvelStatsAction);
  AddAction(m, "get_quorvel_config_action", getQuorvelConfigAction);
  AddAction(m, "save_quorvel_config_action", saveQuorvelConfigAction);
  AddAction(m, "delete_quorvel_config_action", deleteQuorvelConfigAction);
  AddAction(m, "reload_quorvel_action", reloadQuorvelAction);
  return m;
}

}  // namespace qv::httpapi
