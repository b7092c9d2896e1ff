/*
 * Dials a websocket over a plain or TLS stream and offers blocking calls on top of asynchronous
 * I/O. DialWebsocket picks the stream type from the scheme, then Handshake resolves, connects,
 * tunnels through a proxy if one applies, sets up TLS for wss and upgrades, all under one deadline
 * and one stop signal. Conn::Run is the bridge for every step and for later reads and writes: it
 * posts the operation to the connection's own thread, waits for its completion, and closes the
 * socket when the wait gives up.
 */
#include "zcx/ws_conn.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "absl/strings/str_cat.h"
#include "web/go_url.h"
#include "net/dial.h"
#include "net/proxy_tunnel.h"

namespace qv::zcx {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = base::Sem::Clock;
using Done = std::function<void(beast::error_code)>;

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// How the wait in Run ended. It is separate from the error code, which tells how the operation
// itself ended.
enum class Outcome { kDone, kTimeout, kStopped };

// The I/O thread of one connection. Every operation on the stream is started
// on it; callers wait for the completion, and a wait that gives up closes the
// socket and still waits for the completion, so no operation outlives its
// caller's buffers.
class IoThread {
 public:
  IoThread() : work_(asio::make_work_guard(ioc_)), thread_([this] { ioc_.run(); }) {}
  ~IoThread() { Stop(); }
  // May be called twice: ~Conn stops the thread and ~IoThread calls this again, where joinable()
  // skips the join. Handlers still queued at stop() are not run. It must not be called on the I/O
  // thread, which cannot join itself.
  void Stop() {
    work_.reset();
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }
  asio::io_context& ioc() { return ioc_; }

 private:
  // Declared before thread_, as is the guard, so both exist when the thread enters run(). The
  // guard keeps run() going between operations.
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Completion record of one Run call. It is shared with the handler, which may still be releasing
// mu when the waiting caller has already woken and returned.
struct OpState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  beast::error_code ec;
};

template <class Stream>
class Conn final : public WsConn {
 public:
  template <class... Args>
  explicit Conn(std::unique_ptr<ssl::context> tls, Args&&... args)
      : tls_(std::move(tls)), ws_(io_.ioc(), std::forward<Args>(args)...) {}

  // Every caller's operation has completed (each waits for its own), so the
  // thread stops with nothing of ours pending on it.
  ~Conn() override {
    // The thread is joined first, so the stream can then be touched from here without a race. The
    // direct close is needed because a CloseSocket queued by Close may never have run.
    io_.Stop();
    CloseSocket();
  }

  Stream& ws() { return ws_; }

  // Starts `start` on the I/O thread and waits until it calls its Done, the
  // deadline passes or `stop` closes.
  template <class Start>
  Outcome Run(Clock::time_point deadline, const base::Sem* stop, beast::error_code* ec,
              Start start) {
    auto st = std::make_shared<OpState>();
    Done done = [st](beast::error_code e) {
      std::lock_guard lock(st->mu);
      st->ec = e;
      st->done = true;
      st->cv.notify_all();
    };
    // Capturing start by reference is sound because Run does not return before done has been
    // called. In turn, start must lead to a call of done, or the last wait below never ends.
    asio::post(io_.ioc(), [&start, done] { start(done); });
    std::unique_lock lock(st->mu);
    const auto finished = [&] { return st->done; };
    bool ok = stop != nullptr ? stop->WaitUntil(lock, st->cv, deadline, finished)
                              : st->cv.wait_until(lock, deadline, finished);
    Outcome outcome = Outcome::kDone;
    if (!ok) {
      // A closed stop wins over the deadline when both have happened.
      outcome = stop != nullptr && stop->IsClosed() ? Outcome::kStopped : Outcome::kTimeout;
      lock.unlock();
      // Close only queues the socket close, behind start on the same thread, so the socket is
      // closed after this operation began and its handler then reports the end.
      Close();
      lock.lock();
      st->cv.wait(lock, finished);
    }
    *ec = st->ec;
    // The outcome stands even if the operation succeeded at the last moment: a write that finishes
    // just after its deadline gives kTimeout with a clear ec, and the socket is closed all the
    // same. Callers must therefore look at the outcome before ec.
    return outcome;
  }

  absl::StatusOr<Frame> Read() override {
    Frame frame;
    // A new buffer for each call loses nothing, because Beast's stream keeps bytes beyond the
    // current message to itself.
    beast::flat_buffer buffer;
    beast::error_code ec;
    Run(Clock::time_point::max(), nullptr, &ec, [&](Done done) {
      ws_.async_read(buffer, [&, done](beast::error_code e, std::size_t) {
        // Taken in the handler so that the stream's state is read on the I/O thread.
        frame.text = ws_.got_text();
        done(e);
      });
    });
    if (ec) return absl::UnavailableError(ec.message());
    frame.data = beast::buffers_to_string(buffer.data());
    return frame;
  }

  absl::Status Write(std::string_view data, bool text, std::chrono::nanoseconds timeout) override {
    // Locked before the deadline is computed, so waiting for another writer does not use up the
    // timeout. With 5 s timeouts, a second writer may take nearly 10 s in all.
    std::lock_guard lock(write_mu_);
    beast::error_code ec;
    Outcome o = Run(base::Sem::DeadlineAfter(timeout), nullptr, &ec, [&](Done done) {
      ws_.text(text);
      ws_.async_write(asio::buffer(data), [done](beast::error_code e, std::size_t) { done(e); });
    });
    return Result(o, ec);
  }

  absl::Status Ping(std::chrono::nanoseconds timeout) override {
    std::lock_guard lock(write_mu_);
    beast::error_code ec;
    Outcome o = Run(base::Sem::DeadlineAfter(timeout), nullptr, &ec, [&](Done done) {
      // Completes once the ping has been sent; it does not wait for the pong.
      ws_.async_ping({}, [done](beast::error_code e) { done(e); });
    });
    return Result(o, ec);
  }

  void Close() override {
    // Posted because the socket belongs to the I/O thread, so this returns before the socket is
    // closed. Repeated calls do no harm, since CloseSocket ignores errors.
    asio::post(io_.ioc(), [this] { CloseSocket(); });
  }

  static absl::Status Result(Outcome o, const beast::error_code& ec) {
    if (o == Outcome::kTimeout) return absl::DeadlineExceededError("i/o timeout");
    if (o == Outcome::kStopped) return absl::CancelledError("client stopped");
    if (ec) return absl::UnavailableError(ec.message());
    return absl::OkStatus();
  }

 private:
  void CloseSocket() {
    beast::error_code ignored;
    // Ends the TCP connection directly, without a websocket close frame or a TLS shutdown, so it
    // never waits for the peer.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  IoThread io_;  // first: outlives the stream, which is closed before it stops
  // Declared before ws_, which is built from this context, so it is created earlier and destroyed
  // later. Null for a plain stream.
  std::unique_ptr<ssl::context> tls_;
  Stream ws_;
  std::mutex write_mu_;
};

using PlainStream = websocket::stream<beast::tcp_stream>;
using TLSStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

absl::StatusOr<std::unique_ptr<ssl::context>> ClientContext(const DialOptions& opts) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_verify_mode(ssl::verify_peer);
  beast::error_code ec;
  // Given roots replace the system's rather than add to them. Bad PEM text is reported here, while
  // a failure to load the system roots shows up only later, as a failed verification.
  if (!opts.root_ca_pem.empty()) {
    ctx->add_certificate_authority(asio::buffer(opts.root_ca_pem), ec);
    if (ec) return absl::InvalidArgumentError(absl::StrCat("tls: CA: ", ec.message()));
  } else {
    ctx->set_default_verify_paths(ec);
    if (std::filesystem::exists(kSystemBundle)) ctx->load_verify_file(kSystemBundle, ec);
  }
  return ctx;
}

bool IsIPLiteral(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Asks the proxy at the other end of the connected socket for a tunnel to
// `address`; the websocket handshake then runs inside it.
template <class Stream>
absl::Status Tunnel(Conn<Stream>& conn, const web::URL& proxy, const std::string& address,
                    Clock::time_point deadline, const base::Sem& stop) {
  namespace http = beast::http;
  http::request<http::empty_body> req = net::TunnelRequest(proxy, address);
  beast::error_code ec;
  // The request goes to the lowest layer, in the clear, before any TLS or websocket bytes are sent
  // on the socket.
  Outcome o = conn.Run(deadline, &stop, &ec, [&](Done done) {
    http::async_write(beast::get_lowest_layer(conn.ws()), req,
                      [done](beast::error_code e, std::size_t) { done(e); });
  });
  // Bytes read past the answer's header are dropped with this buffer. None are expected, since the
  // client speaks first in both TLS and the websocket upgrade.
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a tunnel's answer has no body
  // Skipped when sending failed, so that o and ec still describe that failure in the check below.
  if (o == Outcome::kDone && !ec) {
    o = conn.Run(deadline, &stop, &ec, [&](Done done) {
      http::async_read(beast::get_lowest_layer(conn.ws()), buffer, parser,
                       [done](beast::error_code e, std::size_t) { done(e); });
    });
  }
  if (o != Outcome::kDone || ec) {
    return absl::UnavailableError(
        absl::StrCat("dial failed: proxy connect: ", Conn<Stream>::Result(o, ec).message()));
  }
  if (absl::Status s = net::TunnelResult(parser.get().result_int()); !s.ok()) {
    return absl::UnavailableError(absl::StrCat("dial failed: ", s.message()));
  }
  return absl::OkStatus();
}

// Runs the dial steps in their required order; the first failure ends it. The deadline is a point
// in time shared by all steps: with 45 s in total, a lookup of 5 s and a connect of 10 s leave 30
// s for the rest.
template <class Stream>
absl::Status Handshake(Conn<Stream>& conn, const web::GoURL& url, const DialOptions& opts,
                       Clock::time_point deadline, const base::Sem& stop) {
  const std::string host = url.Hostname();
  std::string port = url.Port();
  constexpr bool kTLS = std::is_same_v<Stream, TLSStream>;
  if (port.empty()) port = kTLS ? "443" : "80";
  beast::error_code ec;
  auto failed = [&](Outcome o) {
    return absl::StrCat("dial failed: ", Conn<Stream>::Result(o, ec).message());
  };

  web::URL server;
  server.scheme = url.scheme;
  server.host = host;
  server.port = port;
  absl::StatusOr<std::optional<web::URL>> proxy =
      net::ProxyFor(opts.proxy ? *opts.proxy : net::ProxyEnvironment::FromProcess(), server);
  if (!proxy.ok()) return absl::InvalidArgumentError(absl::StrCat("dial failed: ", proxy.status().message()));

  tcp::resolver resolver(conn.ws().get_executor());
  tcp::resolver::results_type addresses;
  const std::string& connect_host = *proxy ? (*proxy)->host : host;
  const std::string connect_port = *proxy ? (*proxy)->EffectivePort() : port;
  Outcome o = conn.Run(deadline, &stop, &ec, [&](Done done) {
    resolver.async_resolve(connect_host, connect_port,
                           [&, done](beast::error_code e, tcp::resolver::results_type r) {
                             addresses = std::move(r);
                             done(e);
                           });
  });
  if (o != Outcome::kDone || ec) return absl::UnavailableError(failed(o));
  o = conn.Run(deadline, &stop, &ec, [&](Done done) {
    beast::get_lowest_layer(conn.ws()).async_connect(
        addresses, [done](beast::error_code e, const tcp::endpoint&) { done(e); });
  });
  if (o != Outcome::kDone || ec) return absl::UnavailableError(failed(o));
  if (*proxy) {
    absl::Status tunnel = Tunnel(conn, **proxy, net::JoinHostPort(host, port), deadline, stop);
    if (!tunnel.ok()) return tunnel;
  }

  if constexpr (kTLS) {
    SSL* handle = conn.ws().next_layer().native_handle();
    // Verifying the chain alone would accept any certificate from a trusted root, so the expected
    // address or name is set before the handshake. An IP literal is matched as an address and
    // sends no SNI, which carries only DNS names.
    if (IsIPLiteral(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), host.c_str());
    } else {
      SSL_set_tlsext_host_name(handle, host.c_str());
      SSL_set1_host(handle, host.c_str());
    }
    o = conn.Run(deadline, &stop, &ec, [&](Done done) {
      conn.ws().next_layer().async_handshake(ssl::stream_base::client, done);
    });
    if (o != Outcome::kDone || ec) {
      long verify = SSL_get_verify_result(handle);
      // A verification failure is named only if the handshake ended by itself; after a timeout or
      // stop, that is the cause to report.
      if (o == Outcome::kDone && verify != X509_V_OK) {
        return absl::UnavailableError(absl::StrCat("dial failed: tls: failed to verify certificate: ",
                                                   X509_verify_cert_error_string(verify)));
      }
      return absl::UnavailableError(failed(o));
    }
  }

  // Time limits come from Run alone, so a Read may stay idle for as long as the connection lives.
  beast::get_lowest_layer(conn.ws()).expires_never();
  conn.ws().set_option(
      websocket::stream_base::decorator([&opts](websocket::request_type& req) {
        if (!opts.header_name.empty()) req.set(opts.header_name, opts.header_value);
      }));
  std::string target = url.raw_path.empty() ? url.path : url.raw_path;
  if (target.empty()) target = "/";
  if (!url.raw_query.empty()) absl::StrAppend(&target, "?", url.raw_query);
  websocket::response_type response;
  o = conn.Run(deadline, &stop, &ec, [&](Done done) {
    conn.ws().async_handshake(response, url.host, target, done);
  });
  // The server did answer, but not with a switch to websocket, so its body is passed on in place
  // of a transport error.
  if (o == Outcome::kDone && ec == websocket::error::upgrade_declined) {
    return absl::UnavailableError(absl::StrCat("request failed: ", response.body()));
  }
  if (o != Outcome::kDone || ec) return absl::UnavailableError(failed(o));
  return absl::OkStatus();
}

template <class Stream, class... Args>
absl::StatusOr<std::shared_ptr<WsConn>> DialAs(const web::GoURL& url, const DialOptions& opts,
                                               const base::Sem& stop,
                                               std::unique_ptr<ssl::context> tls, Args&&... args) {
  auto conn = std::make_shared<Conn<Stream>>(std::move(tls), std::forward<Args>(args)...);
  Clock::time_point deadline = base::Sem::DeadlineAfter(opts.handshake_timeout);
  // On failure conn is the only owner, so returning destroys it, which joins its thread and closes
  // the socket.
  if (absl::Status s = Handshake(*conn, url, opts, deadline, stop); !s.ok()) return s;
  // stop may close after the last step has finished, when no Run is left to notice it.
  if (stop.IsClosed()) return absl::CancelledError("dial failed: client stopped");
  return conn;
}

}  // namespace

absl::StatusOr<std::shared_ptr<WsConn>> DialWebsocket(std::string_view raw, const DialOptions& opts,
                                                      const base::Sem& stop) {
  absl::StatusOr<web::GoURL> url = web::ParseGoURL(raw);
  if (!url.ok()) return absl::InvalidArgumentError(absl::StrCat("dial failed: ", url.status().message()));
  if (url->scheme == "ws") return DialAs<PlainStream>(*url, opts, stop, nullptr);
  if (url->scheme != "wss") {
    return absl::InvalidArgumentError(absl::StrCat("dial failed: bad scheme \"", url->scheme, "\""));
  }
  absl::StatusOr<std::unique_ptr<ssl::context>> ctx = ClientContext(opts);
  if (!ctx.ok()) return ctx.status();
  // Taken before the pointer is moved, because the order in which arguments are evaluated is not
  // fixed. The move transfers ownership but leaves the context where it is, so the reference stays
  // valid.
  ssl::context& ref = **ctx;
  return DialAs<TLSStream>(*url, opts, stop, *std::move(ctx), ref);
}

}  // namespace qv::zcx
