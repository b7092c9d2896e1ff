#pragma once
// One websocket exchange for the websocket dial test: connects to a resolved
// address (TLS for wss, verified against the system's trusted roots for the
// server name), upgrades, writes one text frame, reads one whole message of
// any type and writes a close frame (1000) without waiting for the server's.
// The dial ends at dial_deadline, the exchange at deadline; nothing waits
// beyond them.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"

namespace qv::dialtest {

struct WebsocketExchangeRequest {
  bool tls = false;
  std::string ip;           // the dial target, whatever the URL names
  std::string port;
  std::string server_name;  // TLS server name and verified host
  std::string host;         // the upgrade request's Host
  std::string target;       // path and query
  // Sent as header lines under these exact names.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string message;
  absl::Time dial_deadline;
  absl::Time deadline;
  // A longer message is a read error.
  size_t max_message = 8 << 20;
};

struct WebsocketHandshake {
  int status = 0;
  // Names as the server wrote them, values in order.
  std::vector<std::pair<std::string, std::string>> headers;
};

struct WebsocketExchangeOutcome {
  absl::Status dial;  // connection, TLS or upgrade failed
  absl::Duration dial_cost;
  std::optional<WebsocketHandshake> response;  // after a successful upgrade
  std::optional<absl::Time> cert_not_after;
  absl::Status exchange;  // write or read failed
  std::string reply;
};

WebsocketExchangeOutcome WebsocketExchange(const WebsocketExchangeRequest& req);

}  // namespace qv::dialtest
