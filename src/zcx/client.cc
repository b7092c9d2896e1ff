#include "zcx/client.h"

#include <bit>
#include <exception>

#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "zcx/ws_conn.h"

namespace qv::zcx {

std::chrono::nanoseconds HeartbeatPeriod(std::chrono::nanoseconds interval, int64_t fail_count) {
  uint64_t n = static_cast<uint64_t>(fail_count < 0 ? 0 : fail_count) + 2;
  return interval * (std::bit_width(n) - 1);
}

ClientOption WithWebsocketAddress(std::string address) {
  return [a = std::move(address)](ClientSettings& s) { s.websocket_address = a; };
}
ClientOption WithLogger(std::shared_ptr<base::Logger> logger) {
  return [l = std::move(logger)](ClientSettings& s) { s.logger = l; };
}
ClientOption WithActionHandlerMap(ActionHandlerMap actions) {
  return [a = std::move(actions)](ClientSettings& s) { s.actions = a; };
}
ClientOption WithQuorvel(Quorvel quorvel) {
  return [q = std::make_shared<const Quorvel>(std::move(quorvel))](ClientSettings& s) {
    s.quorvel = q;
  };
}
ClientOption WithOnInitialized(std::function<void(Client&)> callback) {
  return [c = std::move(callback)](ClientSettings& s) { s.on_initialized = c; };
}
ClientOption WithTimeout(std::chrono::nanoseconds timeout) {
  return [timeout](ClientSettings& s) { s.timeout = timeout; };
}
ClientOption WithHeartbeatWait(HeartbeatWait wait) {
  return [w = std::move(wait)](ClientSettings& s) { s.heartbeat_wait = w; };
}
ClientOption WithRootCA(std::string pem) {
  return [p = std::move(pem)](ClientSettings& s) { s.root_ca_pem = p; };
}

absl::StatusOr<std::shared_ptr<Client>> NewClient(const std::vector<ClientOption>& options) {
  ClientSettings settings;
  for (const ClientOption& opt : options) opt(settings);
  if (!settings.logger) settings.logger = base::SLogger("zcx_websocket");
  if (settings.websocket_address.empty()) {
    return absl::InvalidArgumentError("websocket address is empty");
  }
  if (!settings.quorvel || settings.quorvel->WorkspaceUUID.empty() ||
      settings.quorvel->ConnID.empty()) {
    return absl::InvalidArgumentError("quorvel is nil, or workspace uuid or conn id is empty");
  }
  return std::make_shared<Client>(std::move(settings));
}

Client::Client(ClientSettings settings) : settings_(std::move(settings)) {
  if (!settings_.heartbeat_wait) {
    settings_.heartbeat_wait = [](std::chrono::nanoseconds period, const base::Sem& closed) {
      return closed.SleepOrClose(period);
    };
  }
}

Client::~Client() {
  Stop();
  threads_.clear();  // joins
}

void Client::Start() {
  std::call_once(started_, [this] {
    threads_.emplace_back([this] { RunTask("heartbeat", [this] { HeartbeatLoop(); }); });
    threads_.emplace_back([this] { RunTask("read", [this] { ReadLoop(); }); });
    threads_.emplace_back([this] { RunTask("send", [this] { SendLoop(); }); });
  });
}

void Client::Stop() {
  // Closing first ends a dial in progress, which holds the lock.
  close_.Close();
  std::unique_lock lock(rw_);
  if (conn_) {
    conn_->Close();
    conn_.reset();
  }
}

// A task that throws is logged and not started again.
void Client::RunTask(std::string_view name, const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    settings_.logger->Errorf("recover panic: %s", absl::StrCat(base::ToAbsl(name), ": ", e.what()));
  }
}

std::shared_ptr<WsConn> Client::Conn() const {
  std::shared_lock lock(rw_);
  return conn_;
}

void Client::SetQuorvel(std::shared_ptr<const Quorvel> quorvel) {
  if (!quorvel) {
    settings_.logger->Warnf("quorvel is nil, not to update the old quorvel");
    return;
  }
  std::unique_lock lock(rw_);
  settings_.quorvel = std::move(quorvel);
}

std::shared_ptr<const Quorvel> Client::GetQuorvel() const {
  std::shared_lock lock(rw_);
  return settings_.quorvel;
}

absl::Status Client::Init() {
  {
    std::unique_lock lock(rw_);
    if (conn_) {
      conn_->Close();
      conn_.reset();
    }
    if (close_.IsClosed()) return absl::CancelledError("websocket client stopped");
    DialOptions opts{std::string(kDescriptorHeader), settings_.quorvel->Bytes(),
                     settings_.handshake_timeout, settings_.root_ca_pem};
    absl::StatusOr<std::shared_ptr<WsConn>> conn =
        DialWebsocket(settings_.websocket_address, opts, close_);
    if (!conn.ok()) return conn.status();
    if (close_.IsClosed()) {
      (*conn)->Close();
      return absl::CancelledError("websocket client stopped");
    }
    settings_.logger->Infof("websocket connection established");
    conn_ = *std::move(conn);
  }
  {
    std::lock_guard lock(gen_mu_);
    ++gen_;
  }
  gen_cv_.notify_all();
  if (settings_.on_initialized) settings_.on_initialized(*this);
  return absl::OkStatus();
}

absl::Status Client::DoHeartbeat() {
  std::shared_ptr<WsConn> conn = Conn();
  if (!conn) return absl::UnavailableError("conn is nil");
  if (absl::Status s = conn->Ping(settings_.timeout); !s.ok()) {
    return absl::UnavailableError(absl::StrCat("ping failed: ", s.message()));
  }
  return absl::OkStatus();
}

void Client::HeartbeatLoop() {
  std::chrono::nanoseconds period = settings_.heartbeat_interval;
  int64_t fail_count = 0;
  for (;;) {
    if (absl::Status s = DoHeartbeat(); !s.ok()) {
      settings_.logger->Warnf("heartbeat failed: %s", s.message());
      if (absl::Status d = Init(); !d.ok()) {
        ++fail_count;
        settings_.logger->Warnf("failed to init websocket: %s, fail %d times", d.message(),
                                fail_count);
      } else {
        fail_count = 0;
      }
    }
    if (fail_count > 0) period = HeartbeatPeriod(settings_.heartbeat_interval, fail_count);
    if (fail_count > 1000) fail_count = 10;
    if (!settings_.heartbeat_wait(period, close_)) break;
  }
  settings_.logger->Infof("exit heartbeat");
}

void Client::ReadLoop() {
  while (!close_.IsClosed()) {
    uint64_t seen;
    {
      std::lock_guard lock(gen_mu_);
      seen = gen_;
    }
    std::shared_ptr<WsConn> conn = Conn();
    absl::StatusOr<Frame> frame =
        conn ? conn->Read() : absl::UnavailableError("connection is nil");
    if (!frame.ok()) {
      if (close_.IsClosed()) break;
      settings_.logger->Warnf("read failed: %s", frame.status().message());
      std::unique_lock lock(gen_mu_);
      close_.WaitUntil(lock, gen_cv_, base::Sem::DeadlineAfter(settings_.heartbeat_interval),
                       [&] { return gen_ != seen; });
      continue;
    }
    // Frames carry configuration texts: only their size is logged.
    settings_.logger->Debugf("get message: %s", absl::StrCat(frame->data.size(), " bytes"));
    if (!frame->text) {
      settings_.logger->Warnf("message type: %d, ignored", 2);
      continue;
    }
    DealMessage(frame->data);
  }
  settings_.logger->Infof("exit read");
}

void Client::DealMessage(std::string_view raw) {
  absl::StatusOr<WebsocketMessage> msg = WebsocketMessage::FromJSON(raw);
  if (!msg.ok()) {
    settings_.logger->Warnf("failed to unmarshal message: %s, ignore", msg.status().message());
    return;
  }
  const ActionHandler* handler = nullptr;
  {
    std::shared_lock lock(rw_);
    auto it = settings_.actions.find(msg->Action);
    if (it != settings_.actions.end()) handler = &it->second;
  }
  absl::Status result;
  if (handler == nullptr) {
    result = absl::NotFoundError(absl::StrCat("unknown action: ", msg->Action));
  } else {
    try {
      result = (*handler)(*this, msg->ID, raw);
    } catch (const std::exception& e) {
      result = absl::InternalError(absl::StrCat("recover panic: ", e.what()));
    }
  }
  if (result.ok()) return;
  settings_.logger->Warnf("failed to do action: %s, ignore", result.message());
  ZCXResponse reply;
  reply.ErrorCode = "invalid.action";
  reply.Code = 500;
  reply.Message = "action failed";
  SendMessage({0, msg->ID, msg->Action, reply.Bytes()}).IgnoreError();
}

absl::Status Client::SendMessage(WebsocketMessage message) {
  const auto deadline = base::Sem::DeadlineAfter(settings_.timeout);
  std::unique_lock lock(send_mu_);
  auto gave_up = [&] {
    return close_.IsClosed() ? absl::CancelledError("websocket client stopped")
                             : absl::DeadlineExceededError("send message timeout");
  };
  if (!close_.WaitUntil(lock, send_cv_, deadline, [&] { return !slot_.has_value(); })) {
    return gave_up();
  }
  slot_ = std::move(message);
  const uint64_t mine = ++put_seq_;
  send_cv_.notify_all();
  if (close_.WaitUntil(lock, send_cv_, deadline, [&] { return taken_seq_ >= mine; })) {
    return absl::OkStatus();
  }
  slot_.reset();
  --put_seq_;
  send_cv_.notify_all();
  return gave_up();
}

void Client::SendLoop() {
  for (;;) {
    std::optional<WebsocketMessage> msg;
    {
      std::unique_lock lock(send_mu_);
      if (!close_.Wait(lock, send_cv_, [&] { return slot_.has_value(); })) break;
      msg = std::move(slot_);
      slot_.reset();
      ++taken_seq_;
    }
    send_cv_.notify_all();
    if (absl::Status s = DoSendMessage(*std::move(msg)); !s.ok()) {
      settings_.logger->Warnf("send message failed: %s", s.message());
    }
  }
  settings_.logger->Infof("exit send");
}

absl::Status Client::DoSendMessage(WebsocketMessage message) {
  std::shared_ptr<WsConn> conn = Conn();
  if (!conn) {
    settings_.logger->Warnf("websocket connection is nil, ignore message");
    return absl::OkStatus();
  }
  if (message.MessageType == 0) message.MessageType = 1;
  absl::Status s = conn->Write(message.Bytes(), message.MessageType == 1, settings_.timeout);
  if (!s.ok()) {
    settings_.logger->Warnf("send message failed: %s, ignore", s.message());
    return absl::UnavailableError(absl::StrCat("send message failed: ", s.message()));
  }
  return absl::OkStatus();
}

ActionHandler GetActionHandler(std::string action, HandlerFunc handle) {
  return [action = std::move(action), handle = std::move(handle)](
             Client& client, int64_t id, std::string_view raw) -> absl::Status {
    absl::StatusOr<WebsocketMessage> msg = WebsocketMessage::FromJSON(raw);
    absl::StatusOr<ActionData> data =
        msg.ok() ? ActionData::FromJSON(msg->Data.empty() ? "null" : msg->Data)
                 : absl::StatusOr<ActionData>(msg.status());
    if (!data.ok()) {
      return absl::InvalidArgumentError(
          absl::StrCat("failed to unmarshal data: ", data.status().message()));
    }
    std::shared_ptr<const Quorvel> quorvel = client.GetQuorvel();
    if (!quorvel) return absl::FailedPreconditionError("quorvel is required");
    ZCXResponse reply;
    handle(client, reply, *data, *quorvel);
    return client.SendMessage({0, id, action, reply.Bytes()});
  };
}

}  // namespace qv::zcx
