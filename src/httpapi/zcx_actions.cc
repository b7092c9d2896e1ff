/*
 * Builds the table of actions that need no more than the agent descriptor, and implements two of
 * them: reading the point-filter file and opening a side connection. Entries added through
 * AddAction are wrapped by zcx::GetActionHandler and answer by filling a reply. The
 * side-connection entry goes into the map unwrapped, because it parses the raw message itself and
 * returns just a status.
 */
#include "httpapi/zcx_actions.h"

#include <fstream>
#include <sstream>

#include "absl/strings/str_cat.h"
#include "base/install_paths.h"
#include "base/json_writer.h"
#include "base/strview.h"
#include "httpapi/zcx_log.h"
#include "httpapi/zcx_side_conn.h"

namespace qv::httpapi {
namespace {

constexpr std::string_view kConnIDQuery = "Header_New_WebSocket_Connection_ID";

}  // namespace

void getQuorvelFilterAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData&,
                            const zcx::Quorvel& q) {
  // Without a data directory there is no file to read (not "/.pull").
  std::string path = q.Runtime.DataDir.empty() ? "" : base::CleanPath(q.Runtime.DataDir + "/.pull");
  std::ifstream in;
  if (!path.empty()) in.open(path, std::ios::binary);
  std::ostringstream text;
  if (in.is_open()) text << in.rdbuf();
  // A file that cannot be opened still gives a success reply, with content and path both empty. An
  // existing empty file keeps its path: inserting nothing sets failbit on text, not on in.
  if (!in.is_open() || in.bad()) path.clear();
  base::JsonWriter w;
  w.BeginObject()
      .Key("content")
      .String(path.empty() ? "" : text.str())
      .Key("filePath")
      .String(path)
      .EndObject();
  auto out = w.Finish();
  if (!out.ok()) return reply.SetError();
  reply.SetSuccess(*out);
}

absl::Status newWebsocketConnectionAction(zcx::Client& client, int64_t, std::string_view raw) {
  auto msg = zcx::WebsocketMessage::FromJSON(raw);
  // Empty data is parsed as JSON null. A message that failed to parse passes its status on, so the
  // one check below covers both failures.
  absl::StatusOr<zcx::ActionData> data =
      msg.ok() ? zcx::ActionData::FromJSON(msg->Data.empty() ? "null" : msg->Data)
               : absl::StatusOr<zcx::ActionData>(msg.status());
  if (!data.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat("failed to unmarshal data: ", data.status().message()));
  }
  const std::string conn_id = data->FirstQuery(kConnIDQuery);
  // An empty ID is no reason to stop: the dial goes ahead with it.
  if (conn_id.empty()) ZcxLog()->Warn("newWebsocketConnectionAction: connID is empty");
  auto conn = DialSideConnection(client.WebsocketAddress(), conn_id);
  if (!conn.ok()) {
    // The failure ends here: it is logged and the caller gets OK.
    ZcxLog()->Errorf("dial failed: %s", base::ToStd(conn.status().message()));
    return absl::OkStatus();
  }
  // The descriptor is held by the task itself: the client may go first.
  StartSideConnection(*std::move(conn), [q = client.GetQuorvel()] {
    // Without a descriptor both log paths are empty.
    return q ? LogFiles{q->Runtime.Log, q->Runtime.AccessLog} : LogFiles{};
  });
  return absl::OkStatus();
}

void AddAction(zcx::ActionHandlerMap& m, std::string name, zcx::HandlerFunc h) {
  m.emplace(name, zcx::GetActionHandler(name, std::move(h)));
}

zcx::ActionHandlerMap DescriptorActionHandlers() {
  zcx::ActionHandlerMap m;
  AddAction(m, "get_quorvel_pipeline_action", getQuorvelPipelineAction);
  AddAction(m, "patch_quorvel_pipeline_action",
            saveQuorvelPipelineAction(PipelineSaveMode::kUpdate));
  AddAction(m, "create_quorvel_pipeline_action",
            saveQuorvelPipelineAction(PipelineSaveMode::kCreate));
  AddAction(m, "get_quorvel_pipeline_detail_action", getQuorvelPipelineDetailAction);
  AddAction(m, "test_quorvel_pipeline_action", testQuorvelPipelineAction);
  AddAction(m, "delete_quorvel_pipeline_action", deleteQuorvelPipelineAction);
  AddAction(m, "get_quorvel_filter_action", getQuorvelFilterAction);
  m.emplace("new_websocket_connection_action", newWebsocketConnectionAction);
  return m;
}

}  // namespace qv::httpapi
