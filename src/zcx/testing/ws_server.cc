/*
 * Runs an asynchronous websocket server on one I/O thread and lets a test drive it with blocking
 * calls. Each connection goes from Accept through Upgrade into the Read loop, and what it delivers
 * reaches the test through channels and atomic counters. Calls that change the server go through
 * OnLoop, so sessions, outboxes and refusal settings are touched by one thread at a time and need
 * no lock.
 */
#include "zcx/testing/ws_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/chan.h"

namespace qv::zcx::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// State of one connection. Pending handlers hold a shared_ptr to it, so the stream and its buffers
// stay alive after CloseSessions drops the list's reference, until the last handler is gone.
struct Session : std::enable_shared_from_this<Session> {
  explicit Session(tcp::socket s) : ws(std::move(s)) {}
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // Payloads with their text flag. The front entry stays in place while it is being written,
  // because async_write only borrows its bytes.
  std::deque<std::pair<std::string, bool>> outbox;
  bool writing = false;
};

}  // namespace

struct WsTestServer::Impl {
  asio::io_context ioc;
  // Keeps run() from returning when nothing is pending, as after StopListening. Without it the
  // thread would end and the next OnLoop would wait forever.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  std::optional<tcp::acceptor> acceptor;
  int port = 0;
  std::vector<std::shared_ptr<Session>> sessions;  // I/O thread only
  base::Chan<std::string> headers{1000};
  base::Chan<Frame> frames{100000};
  std::atomic<int> pings{0}, accepted{0};
  int refuse_status = 0;  // I/O thread only
  std::string refuse_body;
  std::thread thread;

  void Open() {
    acceptor.emplace(ioc);
    // The first call binds port 0, so the system picks a free port, which is stored below; later
    // calls bind that same number again.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    acceptor->open(ep.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(ep);
    acceptor->listen();
    port = acceptor->local_endpoint().port();
    Accept();
  }

  void Accept() {
    acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
      // Closing the acceptor completes this with an error, which ends the accept chain; Open
      // starts a new one.
      if (ec) return;
      auto s = std::make_shared<Session>(std::move(socket));
      // Listed before the request is read, so CloseSessions also cuts connections still in their
      // upgrade.
      sessions.push_back(s);
      // The HTTP request is read beneath the websocket layer, so that Upgrade can still choose
      // between a plain HTTP answer and the websocket handshake.
      http::async_read(s->ws.next_layer(), s->buffer, s->request,
                       [this, s](beast::error_code e, std::size_t) { Upgrade(s, e); });
      Accept();
    });
  }

  void Upgrade(const std::shared_ptr<Session>& s, beast::error_code ec) {
    if (ec) return;
    if (refuse_status != 0) {
      // Shared with the completion handler because async_write does not copy the message.
      // Returning after this leaves refused attempts out of Accepted and NextHeader.
      auto res = std::make_shared<http::response<http::string_body>>(
          static_cast<http::status>(refuse_status), 11);
      res->body() = refuse_body;
      res->prepare_payload();
      http::async_write(s->ws.next_layer(), *res, [s, res](beast::error_code, std::size_t) {
        beast::error_code ignored;
        s->ws.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
      });
      return;
    }
    // Beast calls this from within read operations, so pings are counted only while the Read loop
    // is running.
    s->ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++pings;
    });
    s->ws.async_accept(s->request, [this, s](beast::error_code e) {
      if (e) return;
      ++accepted;
      headers.TrySend(std::string(s->request["Zcx-Quorvel"]));
      // The same buffer now collects frames, and async_read appends to it. It must be empty before
      // each read, or a frame would begin with older bytes.
      s->buffer.clear();
      Read(s);
    });
  }

  void Read(const std::shared_ptr<Session>& s) {
    s->ws.async_read(s->buffer, [this, s](beast::error_code ec, std::size_t) {
      if (ec) return;
      frames.TrySend(Frame{s->ws.got_text(), beast::buffers_to_string(s->buffer.data())});
      s->buffer.consume(s->buffer.size());
      Read(s);
    });
  }

  void Write(const std::shared_ptr<Session>& s) {
    // Beast allows one message write at a time. If "b" is queued while "a" is being written, this
    // returns, and the handler for "a" pops it and calls Write again to send "b".
    if (s->writing || s->outbox.empty()) return;
    s->writing = true;
    s->ws.text(s->outbox.front().second);
    s->ws.async_write(asio::buffer(s->outbox.front().first),
                      [this, s](beast::error_code ec, std::size_t) {
                        s->writing = false;
                        s->outbox.pop_front();
                        if (!ec) Write(s);
                      });
  }

  void CloseSessions() {
    for (auto& s : sessions) {
      beast::error_code ignored;
      s->ws.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
      s->ws.next_layer().socket().close(ignored);
    }
    sessions.clear();
  }

  // Runs `f` on the I/O thread and waits for it.
  template <class F>
  void OnLoop(F f) {
    // The captures by reference hold because the caller waits here until f has run. Calling this
    // from the I/O thread would deadlock, since that thread would wait for itself.
    std::promise<void> done;
    asio::post(ioc, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }
};

WsTestServer::WsTestServer() : impl_(std::make_unique<Impl>()) {
  // Runs before the thread exists, so no handler can run alongside it and port is set once the
  // constructor returns.
  impl_->Open();
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

WsTestServer::~WsTestServer() {
  // Closing needs the loop still running, so it comes before stop(). The join comes last, because
  // handlers use Impl until the thread has ended.
  impl_->OnLoop([this] {
    impl_->CloseSessions();
    if (impl_->acceptor) impl_->acceptor->close();
  });
  impl_->work.reset();
  impl_->ioc.stop();
  impl_->thread.join();
}

int WsTestServer::port() const { return impl_->port; }
std::string WsTestServer::URL() const { return absl::StrCat("ws://127.0.0.1:", impl_->port, "/ws"); }

std::optional<std::string> WsTestServer::NextHeader(std::chrono::milliseconds wait) {
  return impl_->headers.RecvFor(wait);
}
std::optional<Frame> WsTestServer::NextFrame(std::chrono::milliseconds wait) {
  return impl_->frames.RecvFor(wait);
}
int WsTestServer::Pings() const { return impl_->pings.load(); }
int WsTestServer::Accepted() const { return impl_->accepted.load(); }

void WsTestServer::Send(std::string data, bool text) {
  impl_->OnLoop([&] {
    // Without a session the frame is dropped and the caller is not told.
    if (impl_->sessions.empty()) return;
    auto& s = impl_->sessions.back();
    s->outbox.emplace_back(std::move(data), text);
    impl_->Write(s);
  });
}

void WsTestServer::DropConnections() {
  impl_->OnLoop([this] { impl_->CloseSessions(); });
}

void WsTestServer::StopListening() {
  impl_->OnLoop([this] {
    impl_->CloseSessions();
    impl_->acceptor->close();
  });
}

void WsTestServer::Listen() {
  impl_->OnLoop([this] { impl_->Open(); });
}

void WsTestServer::RefuseUpgrades(int status, std::string body) {
  impl_->OnLoop([&] {
    // Read when a request arrives, so connections already upgraded are unaffected; status 0 turns
    // refusal off.
    impl_->refuse_status = status;
    impl_->refuse_body = std::move(body);
  });
}

}  // namespace qv::zcx::testing
