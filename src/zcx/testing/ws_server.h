#pragma once
// WsTestServer: a websocket server on 127.0.0.1 for tests. It records the
// descriptor header of each accepted connection and every frame it receives,
// counts pings, and lets the test send frames, drop connections and stop or
// resume listening on the same port.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "zcx/ws_conn.h"

namespace qv::zcx::testing {

class WsTestServer {
 public:
  WsTestServer();
  ~WsTestServer();

  int port() const;
  std::string URL() const;  // "ws://127.0.0.1:<port>/ws"

  // The "Zcx-Quorvel" header of the next accepted connection.
  std::optional<std::string> NextHeader(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // The next frame received on any connection.
  std::optional<Frame> NextFrame(std::chrono::milliseconds wait = std::chrono::seconds(10));
  int Pings() const;
  int Accepted() const;

  // Frames to the newest connection.
  void Send(std::string data, bool text = true);
  // Closes every connection; listening goes on.
  void DropConnections();
  // Closes the listener and every connection; Listen opens the same port again.
  void StopListening();
  void Listen();
  // Answers the next upgrade requests with this status and body instead.
  void RefuseUpgrades(int status, std::string body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::zcx::testing
