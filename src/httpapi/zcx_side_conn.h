#pragma once
// The side connection the control application asks for with a connection
// id: a websocket dialled to the server of the main connection (ws:// or
// wss://, the certificate verified), the id in the request header
// kSideConnectionIDHeader. Each connection is served on a thread of its own
// (zcx_log_files.h) and closed when its one operation ends.

#include <functional>
#include <memory>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "httpapi/zcx_log_files.h"

namespace qv::httpapi {

inline constexpr std::string_view kSideConnectionIDHeader = "Header_New_WebSocket_Connection_ID";

struct SideConnTimeouts {
  absl::Duration handshake = absl::Seconds(45);
  absl::Duration send = absl::Seconds(30);
  // How long the peer has to send its request once connected.
  absl::Duration request = absl::Minutes(1);
};

absl::StatusOr<std::unique_ptr<SideConn>> DialSideConnection(std::string_view url,
                                                             std::string_view conn_id,
                                                             SideConnTimeouts timeouts = {});

// Serves `conn` on a new thread; `descriptor` gives the log paths when the
// request has come.
void StartSideConnection(std::unique_ptr<SideConn> conn, std::function<LogFiles()> descriptor);
// Blocks until every side connection started so far has ended.
void WaitSideConnections();

}  // namespace qv::httpapi
