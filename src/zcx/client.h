#pragma once
// Client: one websocket link to the control application on behalf of one
// agent. The upgrade request carries the agent descriptor in the header
// "Zcx-Quorvel". Three threads run once Start was called:
// - heartbeat: pings every period; a failed ping dials again (the first
//   cycle makes the first connection). After failures the period grows with
//   the count of consecutive failed dials (HeartbeatPeriod); a good dial
//   resets the count but keeps the period.
// - reader: reads frames; each text frame that decodes as a WebsocketMessage
//   runs the handler of its action, one after another. An unknown action or a
//   failing handler is answered with {"success":false,"errorCode":
//   "invalid.action","code":500,"message":"action failed"}; frames that are
//   not text or not a message are dropped without a reply.
// - sender: writes the messages that SendMessage hands over, one at a time.
// Stop ends the link for good; every wait of the threads ends with it, and
// the destructor joins them. A stopped client is never started again.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/logger.h"
#include "base/sem.h"
#include "zcx/messages.h"
#include "zcx/quorvel.h"

namespace qv::zcx {

class Client;
class WsConn;

// An action-table entry: (client, action id, the raw received message).
using ActionHandler = std::function<absl::Status(Client&, int64_t, std::string_view)>;
using ActionHandlerMap = std::map<std::string, ActionHandler, std::less<>>;
// A plain handler: fills the reply from the action's data and the descriptor.
using HandlerFunc =
    std::function<void(Client&, ZCXResponse&, const ActionData&, const Quorvel&)>;

// The handler that decodes the message's "data" as ActionData ("failed to
// unmarshal data: ..."), refuses a client without descriptor ("quorvel is
// required"), runs `handle` on a fresh reply and sends {id, action, reply}.
ActionHandler GetActionHandler(std::string action, HandlerFunc handle);

// Waits one heartbeat period; false when `closed` closed first.
using HeartbeatWait = std::function<bool(std::chrono::nanoseconds period, const base::Sem& closed)>;

// interval × ⌊log2(fail_count + 2)⌋: 1× for one failure, 2× for 2-5, 3× for
// 6-13, ... 9× for 1000.
std::chrono::nanoseconds HeartbeatPeriod(std::chrono::nanoseconds interval, int64_t fail_count);

inline constexpr std::string_view kDescriptorHeader = "Zcx-Quorvel";

struct ClientSettings {
  std::string websocket_address;
  std::shared_ptr<base::Logger> logger;
  ActionHandlerMap actions;
  std::shared_ptr<const Quorvel> quorvel;
  // Runs on the heartbeat thread after each successful dial.
  std::function<void(Client&)> on_initialized;
  std::chrono::nanoseconds heartbeat_interval = std::chrono::seconds(10);
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);  // frame writes, SendMessage
  std::chrono::nanoseconds handshake_timeout = std::chrono::seconds(45);
  HeartbeatWait heartbeat_wait;  // unset: a real wait
  std::string root_ca_pem;       // roots for wss://; empty: the system's
};
using ClientOption = std::function<void(ClientSettings&)>;

ClientOption WithWebsocketAddress(std::string address);
ClientOption WithLogger(std::shared_ptr<base::Logger> logger);
ClientOption WithActionHandlerMap(ActionHandlerMap actions);
ClientOption WithQuorvel(Quorvel quorvel);
ClientOption WithOnInitialized(std::function<void(Client&)> callback);
ClientOption WithTimeout(std::chrono::nanoseconds timeout);
ClientOption WithHeartbeatWait(HeartbeatWait wait);
ClientOption WithRootCA(std::string pem);

// Fails with "websocket address is empty", then with "quorvel is nil, or
// workspace uuid or conn id is empty". Makes no connection.
absl::StatusOr<std::shared_ptr<Client>> NewClient(const std::vector<ClientOption>& options);

class Client {
 public:
  explicit Client(ClientSettings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Start();
  void Stop();

  // Hands the message to the sender within the timeout, else "send message
  // timeout"; after Stop, "websocket client stopped". A message taken while
  // no connection exists is dropped without an error here.
  absl::Status SendMessage(WebsocketMessage message);

  // A null descriptor is refused with a warning.
  void SetQuorvel(std::shared_ptr<const Quorvel> quorvel);
  std::shared_ptr<const Quorvel> GetQuorvel() const;
  const std::string& WebsocketAddress() const { return settings_.websocket_address; }
  const std::shared_ptr<base::Logger>& logger() const { return settings_.logger; }

 private:
  void RunTask(std::string_view name, const std::function<void()>& task);
  void HeartbeatLoop();
  void ReadLoop();
  void SendLoop();
  absl::Status DoHeartbeat();
  absl::Status Init();
  void DealMessage(std::string_view raw);
  absl::Status DoSendMessage(WebsocketMessage message);
  std::shared_ptr<WsConn> Conn() const;

  ClientSettings settings_;
  base::Sem close_;

  mutable std::shared_mutex rw_;  // held for a whole dial
  std::shared_ptr<WsConn> conn_;

  // Connection generations, so a reader pausing after a failed read resumes
  // as soon as a new connection is installed.
  std::mutex gen_mu_;
  std::condition_variable gen_cv_;
  uint64_t gen_ = 0;

  // The hand-over to the sender: one message at a time.
  std::mutex send_mu_;
  std::condition_variable send_cv_;
  std::optional<WebsocketMessage> slot_;
  uint64_t put_seq_ = 0, taken_seq_ = 0;

  std::once_flag started_;
  std::vector<std::jthread> threads_;
};

}  // namespace qv::zcx
