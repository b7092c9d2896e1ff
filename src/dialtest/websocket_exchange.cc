/*
 * Runs one dial, upgrade, write and read on a private io_context and blocks the caller until they
 * end. Exchange opens a plain or TLS stream and wraps it in a WebsocketLayer for
 * UpgradeAndExchange, which works the same over both. The awaited operations report into an
 * error_code instead of throwing: a failure up to the upgrade lands in out.dial, a later write or
 * read failure in out.exchange. Time limits sit on the TcpStream at the bottom, armed once for the
 * dial and again for the exchange.
 */
#include "dialtest/websocket_exchange.h"

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <random>

#include "absl/strings/numbers.h"
#include "net/byte_stream.h"
#include "net/peer_cert.h"

namespace qv::dialtest {

namespace websocket_io {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// The exchange's coroutines, streams and handlers are bound to the context
// they run on: no type-erased executor is kept or copied.
using IOExecutor = asio::io_context::executor_type;
template <class T>
using Awaitable = asio::awaitable<T, IOExecutor>;
constexpr asio::use_awaitable_t<IOExecutor> kUseAwaitable;

using TcpStream = beast::basic_stream<tcp, IOExecutor>;
using TlsStream = beast::ssl_stream<TcpStream>;

// The stream a websocket runs over, plain or TLS alike, so that the
// websocket's operations are compiled once: it also closes and tears down
// as the stream below does.
class WebsocketLayer : public net::ByteStream {
 public:
  using ByteStream::ByteStream;

  friend void beast_close_socket(WebsocketLayer& layer) { layer.Close(); }
  // Found by beast through argument-dependent lookup. Hold wraps the handler, whose type varies,
  // because a virtual function cannot be a template.
  template <class Handler>
  friend void async_teardown(beast::role_type role, WebsocketLayer& layer, Handler&& handler) {
    layer.Teardown(role, Hold(std::forward<Handler>(handler)));
  }

 protected:
  virtual void Close() = 0;
  virtual void Teardown(beast::role_type role, PendingPtr done) = 0;
};

template <class Stream>
class WebsocketLayerOver final : public net::ByteStreamOver<Stream, WebsocketLayer> {
 public:
  using net::ByteStreamOver<Stream, WebsocketLayer>::ByteStreamOver;

 private:
  using Base = net::ByteStreamOver<Stream, WebsocketLayer>;

  // Closes the socket at the very bottom, so over TLS no shutdown message is sent.
  void Close() override { beast::close_socket(beast::get_lowest_layer(this->stream())); }
  void Teardown(beast::role_type role, typename Base::PendingPtr done) override {
    using websocket::async_teardown;
    async_teardown(role, this->stream(), typename Base::Resume{std::move(done)});
  }
};

using Websocket = websocket::stream<WebsocketLayer&>;

absl::Status ErrorOf(const beast::error_code& ec) {
  return absl::UnavailableError(ec.message());
}

// The time left until `t`, none when it has passed.
std::chrono::steady_clock::duration Until(absl::Time t) {
  // The one-year cap keeps an infinite deadline from becoming the largest chrono value, which
  // would overflow once added to the clock's current time.
  const absl::Duration left = t - absl::Now();
  if (left <= absl::ZeroDuration()) return std::chrono::steady_clock::duration::zero();
  if (left > absl::Hours(24 * 365)) return std::chrono::hours(24 * 365);
  return absl::ToChronoNanoseconds(left);
}

// A masked client close frame with status 1000 and no reason.
std::array<unsigned char, 8> CloseFrame() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  const uint32_t key = rng();
  // 0x88 is a final frame with the close opcode; 0x82 is the mask bit plus a payload length of 2.
  // With the 4-byte mask that makes 8 bytes.
  std::array<unsigned char, 8> f{0x88, 0x82};
  for (int i = 0; i < 4; ++i) f[2 + i] = static_cast<unsigned char>(key >> (8 * i));
  // Status 1000 is 0x03E8, high byte first, each byte XORed with its mask byte. A key of
  // 0x04030201 gives the mask 01 02 03 04 and the payload 02 EA.
  f[6] = 0x03 ^ f[2];
  f[7] = 0xE8 ^ f[3];
  return f;
}

// `tcp` is the connection under the websocket.
Awaitable<void> UpgradeAndExchange(Websocket& ws, TcpStream& tcp,
                                   const WebsocketExchangeRequest& req,
                                   WebsocketExchangeOutcome& out, absl::Time dial_start) {
  beast::error_code ec;
  ws.set_option(websocket::stream_base::decorator([&req](websocket::request_type& r) {
    // Two passes on purpose: erasing inside the insert loop would drop the earlier value of a name
    // listed twice.
    for (const auto& [name, value] : req.headers) r.erase(name);
    for (const auto& [name, value] : req.headers) r.insert(name, value);
  }));
  ws.read_message_max(req.max_message);
  websocket::response_type res;
  // No new expiry is set here: the one armed before the connect still runs, so connect, TLS and
  // upgrade share dial_deadline.
  co_await ws.async_handshake(res, req.host, req.target, asio::redirect_error(kUseAwaitable, ec));
  if (ec) {
    out.dial = ErrorOf(ec);
    co_return;
  }
  out.dial_cost = absl::Now() - dial_start;
  WebsocketHandshake hs;
  hs.status = static_cast<int>(res.result_int());
  for (const auto& f : res) hs.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.response = std::move(hs);

  // Replaces the dial's expiry, which could otherwise cut off the write or read. This is why the
  // TcpStream is passed beside ws, whose layer type hides it.
  tcp.expires_after(Until(req.deadline));
  ws.text(true);
  co_await ws.async_write(asio::buffer(req.message), asio::redirect_error(kUseAwaitable, ec));
  if (ec) {
    out.exchange = ErrorOf(ec);
    co_return;
  }
  beast::flat_buffer buffer;
  co_await ws.async_read(buffer, asio::redirect_error(kUseAwaitable, ec));
  if (ec) {
    out.exchange = ErrorOf(ec);
    co_return;
  }
  out.reply = beast::buffers_to_string(buffer.data());
  // The close frame goes straight to the layer below: the websocket stream's
  // own close would wait for the server's answer.
  const std::array<unsigned char, 8> frame = CloseFrame();
  // The outcome of this write is dropped: the reply is already stored, so a server that has hung
  // up does not spoil the exchange.
  co_await asio::async_write(ws.next_layer(), asio::buffer(frame),
                             asio::redirect_error(kUseAwaitable, ec));
}

Awaitable<void> Exchange(asio::io_context& ioc, const WebsocketExchangeRequest& req,
                         WebsocketExchangeOutcome& out) {
  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(req.ip, ec);
  if (ec) {
    out.dial = absl::InvalidArgumentError("invalid address: " + req.ip);
    co_return;
  }
  int port = 0;
  // The range check must precede the cast below: 70000 would wrap to 4464 and dial the wrong port.
  if (!absl::SimpleAtoi(req.port, &port) || port < 0 || port > 65535) {
    out.dial = absl::InvalidArgumentError("invalid port: " + req.port);
    co_return;
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  const absl::Time start = absl::Now();
  if (!req.tls) {
    TcpStream tcp(ioc);
    tcp.expires_after(Until(req.dial_deadline));
    co_await tcp.async_connect(endpoint, asio::redirect_error(kUseAwaitable, ec));
    if (ec) {
      out.dial = ErrorOf(ec);
      co_return;
    }
    // Declaration order matters: ws holds a reference to layer, so layer has to be destroyed after
    // it.
    WebsocketLayerOver<TcpStream> layer(tcp);
    Websocket ws(layer);
    co_await UpgradeAndExchange(ws, tcp, req, out, start);
    co_return;
  }
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_default_verify_paths();
  ctx.set_verify_mode(ssl::verify_peer);
  TlsStream tls(ioc, ctx);
  tls.set_verify_callback(ssl::host_name_verification(req.server_name));
  // Only a test for an address literal, since SNI carries host names and not addresses. The error
  // it leaves for a name is overwritten by the connect.
  asio::ip::make_address(req.server_name, ec);
  if (ec) SSL_set_tlsext_host_name(tls.native_handle(), req.server_name.c_str());
  TcpStream& tcp = tls.next_layer();
  tcp.expires_after(Until(req.dial_deadline));
  co_await tcp.async_connect(endpoint, asio::redirect_error(kUseAwaitable, ec));
  if (!ec) co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(kUseAwaitable, ec));
  if (ec) {
    out.dial = ErrorOf(ec);
    co_return;
  }
  // Taken before the upgrade, so the expiry is reported even when the upgrade then fails.
  out.cert_not_after = net::PeerCertNotAfter(tls.native_handle());
  WebsocketLayerOver<TlsStream> layer(tls);
  Websocket ws(layer);
  co_await UpgradeAndExchange(ws, tcp, req, out, start);
}

}  // namespace
}  // namespace websocket_io

WebsocketExchangeOutcome WebsocketExchange(const WebsocketExchangeRequest& req) {
  WebsocketExchangeOutcome out;
  boost::asio::io_context ioc;
  // The coroutine keeps references to req and out. That holds because run() returns only when the
  // context has no work left, before either goes away.
  boost::asio::co_spawn(ioc.get_executor(), websocket_io::Exchange(ioc, req, out),
                        boost::asio::detached);
  ioc.run();
  return out;
}

}  // namespace qv::dialtest
