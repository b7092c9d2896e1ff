#pragma once
// The action table the control application drives an agent with over the
// websocket client: the status snapshot, the configuration files, the
// scripts of each data category, the point-filter file, the reload and the
// side connection for log files. Built once per process, read-only after.
//
// The upgrader serves the entries of DescriptorActionHandlers itself and
// forwards the status, reload and configuration actions to the agent, so
// these handlers also run there: they take every directory and log path
// from the agent descriptor, never from this process's settings. Script files are named by a
// category and a file name, each one path element, and must stay inside the descriptor's
// pipeline_dir once links are followed.

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "zcx/client.h"

namespace qv::httpapi {

zcx::ActionHandlerMap QuorvelActionHandlers();
// The entries that work on the descriptor's files and the side connection
// alone (scripts, filter, log files), without this process's agent state.
zcx::ActionHandlerMap DescriptorActionHandlers();
// Adds the handler under the action's name (an entry already there stays).
void AddAction(zcx::ActionHandlerMap& m, std::string name, zcx::HandlerFunc h);

// The handlers, each of the shape zcx::HandlerFunc.
void getQuorvelStatsAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                           const zcx::Quorvel& q);
void getQuorvelConfigAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                            const zcx::Quorvel& q);
void saveQuorvelConfigAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                             const zcx::Quorvel& q);
void deleteQuorvelConfigAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                               const zcx::Quorvel& q);
void getQuorvelPipelineAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                              const zcx::Quorvel& q);
void getQuorvelPipelineDetailAction(zcx::Client&, zcx::ZCXResponse& reply,
                                    const zcx::ActionData& data, const zcx::Quorvel& q);
enum class PipelineSaveMode { kUpdate, kCreate };
zcx::HandlerFunc saveQuorvelPipelineAction(PipelineSaveMode mode);
void deleteQuorvelPipelineAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                                 const zcx::Quorvel& q);
void testQuorvelPipelineAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                               const zcx::Quorvel& q);
void getQuorvelFilterAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                            const zcx::Quorvel& q);
void reloadQuorvelAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                         const zcx::Quorvel& q);
// Dials the side connection the message names and serves it on a thread of
// its own; never replies on the main connection.
absl::Status newWebsocketConnectionAction(zcx::Client& client, int64_t id, std::string_view raw);

// The largest number of samples one script test takes.
inline constexpr size_t kMaxTestSamples = 1000;

}  // namespace qv::httpapi
