// The API server's sessions over TLS and over Unix sockets: apart from the
// plain TCP ones in server.cc, so that the shipped programs compile these,
// which the write road does not take, for size.
#include "httpapi/server_session.h"
#include "net/byte_stream.h"

namespace qv::httpapi::serving {
namespace {

using TlsStream = beast::ssl_stream<TcpStream>;

// A TLS connection as its session sees it: reads and writes go through the
// type-erased byte stream, whose operations over TLS the HTTP client's
// connections already have, so that the session's reads and writes are not
// compiled over TLS once more; the handshake and the connection below are
// the TLS stream's own.
class ServedTls {
 public:
  using executor_type = IOExecutor;

  ServedTls(TcpStream tcp, ssl::context& ctx)
      : parts_(std::make_unique<Parts>(std::move(tcp), ctx)) {}

  executor_type get_executor() { return parts_->tls.get_executor(); }
  TcpStream& next_layer() { return parts_->tls.next_layer(); }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    parts_->io.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    parts_->io.async_write_some(buffers, std::forward<Handler>(handler));
  }
  template <class Handler>
  void async_handshake(ssl::stream_base::handshake_type type, Handler&& handler) {
    parts_->tls.async_handshake(type, std::forward<Handler>(handler));
  }

 private:
  // On the heap, so that the byte stream's hold on the TLS stream survives
  // the moves of the session's stream.
  struct Parts {
    Parts(TcpStream tcp, ssl::context& ctx) : tls(std::move(tcp), ctx) {}
    TlsStream tls;
    net::ByteStreamOver<TlsStream> io{tls};
  };
  std::unique_ptr<Parts> parts_;
};

}  // namespace

void StartTlsSession(TcpSocket socket, ssl::context& ctx, std::shared_ptr<Shared> sh,
                     std::string peer, std::string remote, IOLease lease) {
  std::make_shared<Session<ServedTls>>(ServedTls(TcpStream(std::move(socket)), ctx), std::move(sh),
                                       std::move(peer), std::move(remote), std::move(lease))
      ->Start(true);
}

void StartUnixSession(LocalSocket socket, std::shared_ptr<Shared> sh, IOLease lease) {
  std::make_shared<Session<LocalStream>>(LocalStream(std::move(socket)), std::move(sh), "@", "@",
                                         std::move(lease))
      ->Start(false);
}

}  // namespace qv::httpapi::serving
