/*
 * Runs a small CONNECT proxy on the loopback address for tests. One thread accepts, and each
 * connection gets its own thread, which reads the request, records it, and either answers with a
 * status or relays bytes to the fixed upstream. The mutex guards what these threads share with the
 * test: the stop flag, the refusal status, the recorded requests and the socket list. Destruction
 * stops the accept thread first, then waits for the connections.
 */
#include "net/testing/connect_proxy.h"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <list>
#include <mutex>
#include <thread>

#include "absl/strings/str_cat.h"
#include "net/dial.h"

namespace qv::net::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct ConnectProxy::Impl {
  explicit Impl(std::string to) : upstream(std::move(to)) {
    acceptor.open(tcp::v4());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    // Port 0 lets the system pick a free port, which is read back below for URL().
    acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // Started last, since the loop uses the acceptor and the members at once.
    accept_thread = std::thread([this] { AcceptLoop(); });
  }

  ~Impl() {
    // Shutting the sockets down wakes every blocked accept and read; they
    // are closed only once no thread uses them.
    {
      std::lock_guard lock(mu);
      stopping = true;
      ::shutdown(acceptor.native_handle(), SHUT_RDWR);
      beast::error_code ignored;
      for (auto& s : sockets) s->shutdown(tcp::socket::shutdown_both, ignored);
    }
    // Joined outside the lock, because the loop takes mu after each accept and would otherwise
    // never finish. It goes before the others since it is the one that adds to threads.
    accept_thread.join();
    for (std::thread& t : threads) t.join();
  }

  void AcceptLoop() {
    for (;;) {
      auto client = std::make_shared<tcp::socket>(ioc);
      beast::error_code ec;
      acceptor.accept(*client, ec);
      // Checking stopping and listing the socket under one lock leaves no gap: either the
      // destructor finds the socket in the list, or this loop sees the flag and starts no thread.
      std::lock_guard lock(mu);
      if (ec || stopping) return;
      sockets.push_back(client);
      threads.emplace_back([this, client] { Serve(client); });
    }
  }

  // A socket the destructor closes, or null once it runs.
  std::shared_ptr<tcp::socket> NewSocket() {
    std::lock_guard lock(mu);
    if (stopping) return nullptr;
    auto s = std::make_shared<tcp::socket>(ioc);
    sockets.push_back(s);
    return s;
  }

  void Serve(const std::shared_ptr<tcp::socket>& client) {
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    beast::error_code ec;
    http::read_header(*client, buffer, parser, ec);
    if (ec) return;
    const auto& req = parser.get();
    // Other methods get 405 and are not recorded, whereas a refused CONNECT is.
    if (req.method() != http::verb::connect) return Answer(*client, 405);
    TunnelRequest record{std::string(req.target()), {}};
    for (const auto& field : req) {
      record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    int refuse;
    {
      std::lock_guard lock(mu);
      requests.push_back(std::move(record));
      // Copied under the lock, so that the answer is written without holding it.
      refuse = refuse_status;
    }
    if (refuse != 0) return Answer(*client, refuse);
    std::shared_ptr<tcp::socket> server = NewSocket();
    auto hp = SplitHostPort(upstream);
    if (!server || !hp.ok()) return;
    server->connect({asio::ip::make_address(hp->first),
                     static_cast<unsigned short>(std::stoi(hp->second))},
                    ec);
    if (ec) return Answer(*client, 502);
    asio::write(*client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
    if (ec) return;
    // Reading the header may have taken in bytes that follow it; they belong to the tunnel and
    // must reach the server before the relay starts.
    if (buffer.size() > 0) asio::write(*server, buffer.data(), ec);
    // One thread per direction. It refers to both sockets by reference, so it is joined before
    // Serve returns.
    std::thread back([&] { Relay(*server, *client); });
    Relay(*client, *server);
    back.join();
  }

  // Copies until either side ends, then ends both.
  static void Relay(tcp::socket& from, tcp::socket& to) {
    char data[16384];
    beast::error_code ec;
    for (;;) {
      size_t n = from.read_some(asio::buffer(data), ec);
      if (ec) break;
      asio::write(to, asio::buffer(data, n), ec);
      if (ec) break;
    }
    // Shutting both sockets down wakes the relay of the other direction, which may be blocked in a
    // read.
    from.shutdown(tcp::socket::shutdown_both, ec);
    to.shutdown(tcp::socket::shutdown_both, ec);
  }

  static void Answer(tcp::socket& client, int status) {
    std::string reply = absl::StrCat("HTTP/1.1 ", status, " Proxy Says No\r\nContent-Length: 0\r\n\r\n");
    beast::error_code ec;
    asio::write(client, asio::buffer(reply), ec);
  }

  const std::string upstream;
  // Declared before the acceptor and the sockets, which use it and so must be destroyed first.
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  int port = 0;
  mutable std::mutex mu;
  bool stopping = false;
  // 0 lets tunnels through; any other value is sent as the answer's status.
  int refuse_status = 0;
  std::vector<TunnelRequest> requests;
  std::list<std::shared_ptr<tcp::socket>> sockets;
  std::list<std::thread> threads;  // touched by the accept thread until it ends
  std::thread accept_thread;
};

ConnectProxy::ConnectProxy(std::string upstream) : impl_(std::make_unique<Impl>(std::move(upstream))) {}
// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
ConnectProxy::~ConnectProxy() = default;

std::string ConnectProxy::URL() const { return absl::StrCat("http://127.0.0.1:", impl_->port); }

std::vector<TunnelRequest> ConnectProxy::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Takes effect for requests recorded from now on; tunnels already open carry on.
void ConnectProxy::Refuse(int status) {
  std::lock_guard lock(impl_->mu);
  impl_->refuse_status = status;
}

}  // namespace qv::net::testing
