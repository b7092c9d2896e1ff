#include "httpapi/zcx_side_conn.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "httpapi/zcx_log.h"
#include "net/url.h"

namespace qv::httpapi {
namespace zcx_side_conn {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr auto kCloseWait = std::chrono::seconds(5);

Clock::duration Std(absl::Duration d) { return absl::ToChronoNanoseconds(d); }

absl::Status Err(std::string_view what, const error_code& ec) {
  return absl::UnavailableError(absl::StrCat(base::ToAbsl(what), ": ", ec.message()));
}

// All operations of one connection run on its own io_context, driven only
// from the thread that serves it, so a read stays pending while the
// operation waits or writes and tells at once when the peer goes.
template <class WS>
class BeastSideConn final : public SideConn {
 public:
  template <class... Args>
  BeastSideConn(std::unique_ptr<asio::io_context> ioc, SideConnTimeouts t, Args&&... args)
      : ioc_(std::move(ioc)), timeouts_(t), ws_(std::forward<Args>(args)...) {}

  ~BeastSideConn() override {
    if (!gone_) {
      bool closed = false;
      ws_.async_close(websocket::close_code::normal, [&](error_code) { closed = true; });
      RunUntil([&] { return closed || gone_; }, kCloseWait);
    }
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    RunUntil([&] { return !reading_ && !writing_; }, kCloseWait);
  }

  WS& ws() { return ws_; }
  asio::io_context& ioc() { return *ioc_; }

  // Runs the connection's handlers until `done` or the wait is over.
  template <class Done>
  bool RunUntil(Done done, Clock::duration wait) {
    const auto deadline = Clock::now() + wait;
    while (!done()) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      if (ioc_->stopped()) ioc_->restart();
      if (ioc_->run_one_for(deadline - now) == 0 && ioc_->stopped()) return done();
    }
    return true;
  }

  absl::StatusOr<std::string> ReadMessage() override {
    StartRead();
    RunUntil([&] { return got_.has_value() || gone_; }, Std(timeouts_.request));
    if (got_) {
      std::string out = std::move(*got_);
      got_.reset();
      return out;
    }
    return gone_ ? Err("read", read_error_) : absl::DeadlineExceededError("no request came");
  }

  absl::Status SendText(std::string_view json) override { return Send(json, true); }
  absl::Status SendBinary(std::string_view bytes) override { return Send(bytes, false); }

  bool PeerStays(absl::Duration d) override {
    StartRead();
    RunUntil([&] { return gone_; }, Std(d));
    got_.reset();  // the connection carries one request; more is ignored
    return !gone_;
  }

 private:
  void StartRead() {
    if (reading_ || gone_) return;
    if (got_) return;
    reading_ = true;
    ws_.async_read(rbuf_, [this](error_code ec, size_t) {
      reading_ = false;
      if (ec) {
        gone_ = true;
        read_error_ = ec;
        return;
      }
      got_ = beast::buffers_to_string(rbuf_.data());
      rbuf_.consume(rbuf_.size());
      if (!gone_) StartRead();
    });
  }

  absl::Status Send(std::string_view bytes, bool text) {
    if (gone_) return absl::UnavailableError("the peer has gone");
    ws_.text(text);
    std::optional<error_code> result;
    writing_ = true;
    ws_.async_write(asio::buffer(bytes.data(), bytes.size()), [&](error_code ec, size_t) {
      writing_ = false;
      result = ec;
    });
    if (!RunUntil([&] { return result.has_value(); }, Std(timeouts_.send))) {
      error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      gone_ = true;
      RunUntil([&] { return result.has_value(); }, kCloseWait);
      return absl::DeadlineExceededError("send message timeout");
    }
    if (*result) {
      gone_ = true;
      return Err("write", *result);
    }
    return absl::OkStatus();
  }

  std::unique_ptr<asio::io_context> ioc_;
  SideConnTimeouts timeouts_;
  WS ws_;
  beast::flat_buffer rbuf_;
  std::optional<std::string> got_;
  bool reading_ = false;
  bool writing_ = false;
  bool gone_ = false;
  error_code read_error_;
};

using PlainWS = websocket::stream<beast::tcp_stream>;
using TlsWS = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Conn>
absl::Status Handshake(Conn& conn, const net::URL& url, std::string_view conn_id,
                       SideConnTimeouts t) {
  auto& ws = conn.ws();
  auto& tcp_stream = beast::get_lowest_layer(ws);
  const auto wait = Std(t.handshake);
  std::optional<error_code> step;
  auto done = [&] { return step.has_value(); };
  auto run = [&](std::string_view what) -> absl::Status {
    if (!conn.RunUntil(done, wait)) return absl::DeadlineExceededError(absl::StrCat(
                                            base::ToAbsl(what), ": handshake timeout"));
    if (*step) return Err(what, *step);
    step.reset();
    return absl::OkStatus();
  };

  tcp::resolver resolver(conn.ioc());
  error_code ec;
  auto endpoints = resolver.resolve(url.host, url.EffectivePort(), ec);
  if (ec) return Err("resolve", ec);
  tcp_stream.expires_after(wait);
  tcp_stream.async_connect(endpoints, [&](error_code e, const tcp::endpoint&) { step = e; });
  if (absl::Status s = run("connect"); !s.ok()) return s;
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(ws)>, TlsWS>) {
    auto& tls = ws.next_layer();
    if (!SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str())) {
      return absl::InternalError("tls: cannot set the server name");
    }
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(url.host));
    tls.async_handshake(asio::ssl::stream_base::client, [&](error_code e) { step = e; });
    if (absl::Status s = run("tls handshake"); !s.ok()) return s;
  }
  tcp_stream.expires_never();
  websocket::stream_base::timeout opt{};
  opt.handshake_timeout = wait;
  opt.idle_timeout = websocket::stream_base::none();
  opt.keep_alive_pings = false;
  ws.set_option(opt);
  ws.set_option(websocket::stream_base::decorator([id = std::string(conn_id)](
                                                      websocket::request_type& req) {
    req.set(beast::string_view(kSideConnectionIDHeader.data(), kSideConnectionIDHeader.size()), id);
  }));
  ws.async_handshake(url.HostPort(), url.RequestURI(), [&](error_code e) { step = e; });
  return run("websocket handshake");
}

struct Threads {
  std::mutex mu;
  std::condition_variable idle;
  std::list<std::thread> running;
  std::list<std::list<std::thread>::iterator> finished;
};
Threads& SideThreads() {
  static auto* t = new Threads();
  return *t;
}

void ReapLocked(Threads& t) {
  for (auto it : t.finished) {
    it->join();
    t.running.erase(it);
  }
  t.finished.clear();
}

}  // namespace
}  // namespace zcx_side_conn

absl::StatusOr<std::unique_ptr<SideConn>> DialSideConnection(std::string_view url,
                                                             std::string_view conn_id,
                                                             SideConnTimeouts timeouts) {
  using namespace zcx_side_conn;
  auto parsed = net::ParseURL(url);
  if (!parsed.ok()) return parsed.status();
  const bool tls = parsed->scheme == "wss" || parsed->scheme == "https";
  if (!tls && parsed->scheme != "ws" && parsed->scheme != "http") {
    return absl::InvalidArgumentError(
        absl::StrCat("unsupported scheme ", parsed->scheme, " for a websocket"));
  }
  if (parsed->port.empty()) parsed->port = tls ? "443" : "80";
  auto ioc = std::make_unique<asio::io_context>(1);
  if (!tls) {
    auto* io = ioc.get();
    auto conn = std::make_unique<BeastSideConn<PlainWS>>(std::move(ioc), timeouts, *io);
    if (absl::Status s = Handshake(*conn, *parsed, conn_id, timeouts); !s.ok()) return s;
    return conn;
  }
  static auto* ssl_ctx = [] {
    auto* ctx = new asio::ssl::context(asio::ssl::context::tls_client);
    ctx->set_default_verify_paths();
    return ctx;
  }();
  auto* io = ioc.get();
  auto conn = std::make_unique<BeastSideConn<TlsWS>>(std::move(ioc), timeouts, *io, *ssl_ctx);
  if (absl::Status s = Handshake(*conn, *parsed, conn_id, timeouts); !s.ok()) return s;
  return conn;
}

void StartSideConnection(std::unique_ptr<SideConn> conn, std::function<LogFiles()> descriptor) {
  using namespace zcx_side_conn;
  Threads& t = SideThreads();
  std::lock_guard lock(t.mu);
  ReapLocked(t);
  t.running.emplace_front();
  auto self = t.running.begin();
  *self = std::thread([&t, self, conn = std::move(conn), descriptor = std::move(descriptor)]() mutable {
    ServeSideConnection(*conn, descriptor);
    conn.reset();
    std::lock_guard done(t.mu);
    t.finished.push_back(self);
    t.idle.notify_all();
  });
}

void WaitSideConnections() {
  using namespace zcx_side_conn;
  Threads& t = SideThreads();
  std::unique_lock lock(t.mu);
  t.idle.wait(lock, [&] { return t.finished.size() == t.running.size(); });
  ReapLocked(t);
}

}  // namespace qv::httpapi
