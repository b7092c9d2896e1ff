#pragma once
// The workspace the agent reports in its remote-control descriptor. It is
// unknown at start and learnt from the gateway: the first endpoint token is
// sent to the workspace query, and the first "ws_uuid" of the reply becomes
// the process-wide workspace UUID. Once known it is never cleared, so only
// lookups before the first success reach the gateway.

#include <functional>
#include <string>
#include <vector>

#include "absl/status/status.h"

namespace qv::httpapi {

// The gateway's answer to one workspace query: a reply, or the error of a
// request that got none.
struct WorkspaceReply {
  int status = 0;
  std::string body;
  absl::Status err;
};
using WorkspaceQueryFunc = std::function<WorkspaceReply(std::string body)>;

// Without a non-empty token nothing is asked and OK is returned. Errors:
// "workspace query failed: %w" (no reply), "workspace query failed: %s"
// (a status other than 200, with the body), "unmarshal response body %w".
absl::Status SetWorkspace(const std::vector<std::string>& tokens, const WorkspaceQueryFunc& query);

std::string WorkspaceUUID();
// For tests: back to unknown.
void ResetWorkspaceUUID();

}  // namespace qv::httpapi
