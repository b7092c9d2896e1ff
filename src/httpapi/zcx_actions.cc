#include "httpapi/zcx_actions.h"

#include <fstream>
#include <sstream>

#include "absl/strings/str_cat.h"
#include "base/install_paths.h"
#include "base/json_writer.h"
#include "base/strview.h"
#include "httpapi/lifecycle.h"
#include "httpapi/zcx_config_files.h"
#include "httpapi/zcx_log.h"
#include "httpapi/zcx_side_conn.h"
#include "httpapi/zcx_stats.h"

namespace qv::httpapi {
namespace zcx_actions {
namespace {

constexpr absl::Duration kReloadDeadline = absl::Hours(1);
constexpr std::string_view kConnIDQuery = "Header_New_WebSocket_Connection_ID";

// The configuration operations act on this process's own install root; the
// upgrader replaces these entries with forwarders to the agent.
const ConfigFiles& Files() {
  static const auto* files = new ConfigFiles(base::InstallDir());
  return *files;
}

void Fail(zcx::ZCXResponse& reply, const ResponseError& err) {
  reply.SetError(err);
}

}  // namespace
}  // namespace zcx_actions

void getQuorvelStatsAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData&,
                           const zcx::Quorvel&) {
  auto stats = GetQuorvelStats();
  if (!stats.ok()) {
    ZcxLog()->Errorf("get quorvel stats failed: %s", base::ToStd(stats.status().message()));
    return reply.SetError();
  }
  reply.SetSuccess(*stats);
}

void getQuorvelConfigAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                            const zcx::Quorvel&) {
  auto got = zcx_actions::Files().DoGetConfig(data.FirstQuery("path"));
  if (auto* err = std::get_if<ResponseError>(&got)) return zcx_actions::Fail(reply, *err);
  reply.SetSuccess(zcx::JSONText(std::get<std::string>(got)));
}

void saveQuorvelConfigAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                             const zcx::Quorvel&) {
  auto p = ParseSaveConfigParam(data.Body);
  if (!p) {
    ZcxLog()->Error("Json unmarshal error: body is not a save request");
    return zcx_actions::Fail(reply, {500, "params.invalid.body_invalid", "invalid body"});
  }
  if (auto err = zcx_actions::Files().DoSaveConfig(*p)) return zcx_actions::Fail(reply, *err);
  reply.SetSuccess(SavedConfigJSON(*p));
}

void deleteQuorvelConfigAction(zcx::Client&, zcx::ZCXResponse& reply,
                               const zcx::ActionData& data, const zcx::Quorvel&) {
  auto p = ParseDeleteConfigParam(data.Body);
  if (!p) return zcx_actions::Fail(reply, {400, "param.json.invalid", "body invalid json format"});
  if (auto err = zcx_actions::Files().DoDeleteConfig(p->inputName, p->path)) {
    return zcx_actions::Fail(reply, *err);
  }
  reply.SetSuccess();
}

void getQuorvelFilterAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData&,
                            const zcx::Quorvel& q) {
  // Without a data directory there is no file to read (not "/.pull").
  std::string path = q.Runtime.DataDir.empty() ? "" : base::CleanPath(q.Runtime.DataDir + "/.pull");
  std::ifstream in;
  if (!path.empty()) in.open(path, std::ios::binary);
  std::ostringstream text;
  if (in.is_open()) text << in.rdbuf();
  if (!in.is_open() || in.bad()) path.clear();
  base::JsonWriter w;
  w.BeginObject()
      .Key("content").String(path.empty() ? "" : text.str())
      .Key("filePath").String(path)
      .EndObject();
  auto out = w.Finish();
  if (!out.ok()) return reply.SetError();
  reply.SetSuccess(*out);
}

void reloadQuorvelAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData&,
                         const zcx::Quorvel&) {
  if (absl::Status s = ReloadQuorvel(absl::Now() + zcx_actions::kReloadDeadline); !s.ok()) {
    ZcxLog()->Errorf("reload quorvel failed: %s", base::ToStd(s.message()));
    return reply.SetError();
  }
  reply.SetSuccess();
}

absl::Status newWebsocketConnectionAction(zcx::Client& client, int64_t, std::string_view raw) {
  auto msg = zcx::WebsocketMessage::FromJSON(raw);
  absl::StatusOr<zcx::ActionData> data =
      msg.ok() ? zcx::ActionData::FromJSON(msg->Data.empty() ? "null" : msg->Data)
               : absl::StatusOr<zcx::ActionData>(msg.status());
  if (!data.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat("failed to unmarshal data: ", data.status().message()));
  }
  const std::string conn_id = data->FirstQuery(zcx_actions::kConnIDQuery);
  if (conn_id.empty()) ZcxLog()->Warn("newWebsocketConnectionAction: connID is empty");
  auto conn = DialSideConnection(client.WebsocketAddress(), conn_id);
  if (!conn.ok()) {
    ZcxLog()->Errorf("dial failed: %s", base::ToStd(conn.status().message()));
    return absl::OkStatus();
  }
  // The descriptor is held by the task itself: the client may go first.
  StartSideConnection(*std::move(conn), [q = client.GetQuorvel()] {
    return q ? LogFiles{q->Runtime.Log, q->Runtime.AccessLog} : LogFiles{};
  });
  return absl::OkStatus();
}

namespace {

void Add(zcx::ActionHandlerMap& m, std::string name, zcx::HandlerFunc h) {
  m.emplace(name, zcx::GetActionHandler(name, std::move(h)));
}

}  // namespace

zcx::ActionHandlerMap DescriptorActionHandlers() {
  zcx::ActionHandlerMap m;
  Add(m, "get_quorvel_pipeline_action", getQuorvelPipelineAction);
  Add(m, "patch_quorvel_pipeline_action", saveQuorvelPipelineAction(PipelineSaveMode::kUpdate));
  Add(m, "create_quorvel_pipeline_action", saveQuorvelPipelineAction(PipelineSaveMode::kCreate));
  Add(m, "get_quorvel_pipeline_detail_action", getQuorvelPipelineDetailAction);
  Add(m, "test_quorvel_pipeline_action", testQuorvelPipelineAction);
  Add(m, "delete_quorvel_pipeline_action", deleteQuorvelPipelineAction);
  Add(m, "get_quorvel_filter_action", getQuorvelFilterAction);
  m.emplace("new_websocket_connection_action", newWebsocketConnectionAction);
  return m;
}

zcx::ActionHandlerMap QuorvelActionHandlers() {
  zcx::ActionHandlerMap m = DescriptorActionHandlers();
  Add(m, "get_quorvel_stats_action", getQuorvelStatsAction);
  Add(m, "get_quorvel_config_action", getQuorvelConfigAction);
  Add(m, "save_quorvel_config_action", saveQuorvelConfigAction);
  Add(m, "delete_quorvel_config_action", deleteQuorvelConfigAction);
  Add(m, "reload_quorvel_action", reloadQuorvelAction);
  return m;
}

}  // namespace qv::httpapi
