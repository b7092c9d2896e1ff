// The API server's sessions over TLS and over Unix sockets: apart from the
// plain TCP ones in server.cc, so that the shipped programs compile these,
// which the write road does not take, for size.
#include "httpapi/server_session.h"

namespace qv::httpapi::serving {

void StartTlsSession(TcpSocket socket, ssl::context& ctx, std::shared_ptr<Shared> sh,
                     std::string peer, std::string remote, IOLease lease) {
  using TlsStream = beast::ssl_stream<TcpStream>;
  std::make_shared<Session<TlsStream>>(TlsStream(TcpStream(std::move(socket)), ctx), std::move(sh),
                                       std::move(peer), std::move(remote), std::move(lease))
      ->Start(true);
}

void StartUnixSession(LocalSocket socket, std::shared_ptr<Shared> sh, IOLease lease) {
  std::make_shared<Session<LocalStream>>(LocalStream(std::move(socket)), std::move(sh), "@", "@",
                                         std::move(lease))
      ->Start(false);
}

}  // namespace qv::httpapi::serving
