#pragma once
// One websocket connection to the control application. Each connection runs
// its own I/O thread; one read and one write may be outstanding at a time
// (Write and Ping are serialised here, so callers on several threads may use
// them). Close ends pending and later operations at once.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "base/sem.h"
#include "net/env_proxy.h"

namespace qv::zcx {

struct Frame {
  bool text = true;  // false: a binary frame
  std::string data;
};

class WsConn {
 public:
  virtual ~WsConn() = default;
  // Waits for one data frame; no deadline (ends on Close).
  virtual absl::StatusOr<Frame> Read() = 0;
  // Writes one frame (text when `text`) within `timeout`; on expiry the
  // connection is closed.
  virtual absl::Status Write(std::string_view data, bool text, std::chrono::nanoseconds timeout) = 0;
  virtual absl::Status Ping(std::chrono::nanoseconds timeout) = 0;
  virtual void Close() = 0;
};

struct DialOptions {
  // Header name and value sent with the upgrade request.
  std::string header_name, header_value;
  std::chrono::nanoseconds handshake_timeout = std::chrono::seconds(45);
  // Roots that verify a wss:// server; empty: the system's trusted roots.
  std::string root_ca_pem;
  // Proxy settings; unset: this process's environment at the time of the
  // dial. A proxy is reached in the clear and asked for a CONNECT tunnel.
  std::optional<net::ProxyEnvironment> proxy;
};

// Connects to a "ws://" or "wss://" URL (wss verifies the server's
// certificate and name), through the proxy the settings name for it
// (net/env_proxy.h). A dial that `stop` interrupts fails and leaves no
// connection behind. Errors: "dial failed: ..." for the transport, "request
// failed: <body>" when the server answers the upgrade with another status,
// "dial failed: proxy refused the tunnel: <status>".
absl::StatusOr<std::shared_ptr<WsConn>> DialWebsocket(std::string_view url, const DialOptions& opts,
                                                      const base::Sem& stop);

}  // namespace qv::zcx
