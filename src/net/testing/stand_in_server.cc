/*
 * Serves scripted HTTP/1.1 replies over loopback from one background thread that runs an
 * io_context. One coroutine accepts connections and starts a session for each; a session does the
 * TLS handshake if a certificate was given, then reads requests in a loop, records each one, picks
 * its reply by path and sends it. Scripts, records and counters are shared between that thread and
 * the test's own, so the methods that touch them take mu_. A script must be in place before the
 * request it answers, since the reply is picked as soon as the request has been read and recorded.
 */
#include "net/testing/stand_in_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "absl/strings/str_cat.h"

namespace qv::net::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

TestCert MakeTestCert(const std::string& dir, const std::string& name) {
  TestCert c;
  c.cert_file = dir + "/" + name + ".crt";
  c.key_file = dir + "/" + name + ".key";
  // -nodes leaves the key unencrypted, so it loads without a passphrase. The IP entry is needed
  // because URL() names the server by address, and a client that verifies the certificate checks
  // it against that.
  std::string cmd = absl::StrCat(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2",
      " -subj /CN=", name, " -addext subjectAltName=DNS:", name, ",IP:127.0.0.1", " -keyout '",
      c.key_file, "' -out '", c.cert_file, "' >/dev/null 2>&1");
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req -x509 failed");
  c.cert_pem = Slurp(c.cert_file);
  c.key_pem = Slurp(c.key_file);
  return c;
}

// Member order matters: the acceptor is built on ioc, so ioc comes first, and the thread comes
// last so that it is the first to be destroyed.
struct StandInServer::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<ssl::context> tls_ctx;
  std::jthread thread;

  // Sends a reply whose body is made piece by piece; false when the
  // connection is to be closed.
  template <typename Stream>
  static asio::awaitable<bool> SendStreamed(Stream& stream, const ScriptedReply& reply) {
    beast::error_code ec;
    // 11 means HTTP/1.1. The body type is empty because only the header goes through the
    // serializer; the pieces are written to the stream directly.
    http::response<http::empty_body> res{static_cast<http::status>(reply.status), 11};
    for (const auto& [k, v] : reply.headers) res.insert(k, v);
    if (reply.chunked) {
      res.chunked(true);
    } else {
      // The announced length is not compared with what body_stream produces. For a well-formed
      // reply the pieces must add up to it: 10 announced needs, say, pieces of 4 and 6 bytes.
      res.content_length(reply.streamed_length);
    }
    http::response_serializer<http::empty_body> sr{res};
    co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    std::string piece;
    while (!ec) {
      piece.clear();
      // The call that returns false may still have appended a piece, so the piece is written
      // before `more` is tested.
      bool more = reply.body_stream(&piece);
      // An empty piece must be skipped: in chunked encoding a chunk of size zero marks the end of
      // the body.
      if (!piece.empty()) {
        if (reply.chunked) {
          co_await asio::async_write(stream, http::make_chunk(asio::buffer(piece)),
                                     asio::redirect_error(asio::use_awaitable, ec));
        } else {
          co_await asio::async_write(stream, asio::buffer(piece),
                                     asio::redirect_error(asio::use_awaitable, ec));
        }
      }
      if (!more) break;
    }
    if (ec) co_return false;
    if (reply.stall > absl::ZeroDuration()) {
      asio::steady_timer timer(stream.get_executor(), absl::ToChronoNanoseconds(reply.stall));
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // Returning false here ends Serve and closes the socket before the last chunk is sent, so a
    // chunked body reaches the client without its end mark.
    if (reply.cut_short) co_return false;
    if (reply.chunked) {
      co_await asio::async_write(stream, http::make_chunk_last(),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return !ec;
  }

  // Handles one request per turn of the loop, so requests on a connection are answered in order.
  // Stream is the bare socket or the TLS stream around it; returning lets Session destroy it,
  // which closes the connection.
  template <typename Stream>
  static asio::awaitable<void> Serve(StandInServer* owner, Stream& stream, int id) {
    // Lives outside the loop because a read may take in bytes past the end of one request; they
    // belong to the next.
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      http::request<http::string_body> req;
      http::request_parser<http::string_body> parser;
      // 256 << 20 is 268435456 bytes (256 MiB), raised from Beast's much smaller default so that
      // tests can send large bodies.
      parser.body_limit(256 << 20);
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      // Also the normal way out, when the client closes a kept-alive connection.
      if (ec) co_return;
      req = parser.release();
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      std::string origin = rec.target;
      if (size_t scheme = origin.find("://"); scheme != std::string::npos) {
        size_t slash = origin.find('/', scheme + 3);
        origin = slash == std::string::npos ? "/" : origin.substr(slash);
      }
      size_t q = origin.find('?');
      rec.path = origin.substr(0, q);
      if (q != std::string::npos) rec.raw_query = origin.substr(q + 1);
      for (const auto& f : req) {
        rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      }
      rec.body = req.body();
      rec.connection = id;
      // A CONNECT target is host:port and has no path, so its replies are scripted under the key
      // "CONNECT", whatever host is asked for.
      std::string path = req.method() == http::verb::connect ? "CONNECT" : rec.path;
      // Recording comes before the reply is picked or sent, so a client that has its answer can
      // count on finding the request in the records. `path` is taken beforehand because rec is
      // moved from here.
      owner->Record(std::move(rec));
      ScriptedReply reply = owner->NextReply(path);
      if (reply.delay > absl::ZeroDuration()) {
        asio::steady_timer timer(stream.get_executor(), absl::ToChronoNanoseconds(reply.delay));
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (reply.close_silently) co_return;
      if (reply.body_stream) {
        if (!co_await SendStreamed(stream, reply)) co_return;
        continue;
      }
      http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
      // A scripted Connection header is only searched for "close", in any letter case, and not
      // copied. keep_alive() writes that field itself, so copying it too would send it twice.
      bool close = false;
      for (const auto& [k, v] : reply.headers) {
        close = close || (beast::iequals(k, "Connection") && beast::iequals(v, "close"));
      }
      res.keep_alive(req.keep_alive() && !close);
      for (const auto& [k, v] : reply.headers) {
        if (!beast::iequals(k, "Connection")) res.insert(k, v);
      }
      res.body() = reply.body;
      if (reply.chunked) {
        res.chunked(true);
      } else {
        // Sets Content-Length from the body, so the client can tell where the reply ends on a
        // connection that stays open.
        res.prepare_payload();
      }
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !res.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> Session(StandInServer* owner, tcp::socket socket) {
    // The id is taken before the handshake, so a connection whose TLS handshake fails still counts
    // in ConnectionCount().
    int id = owner->NewConnection();
    beast::error_code ec;
    if (!tls_ctx) {
      co_await Serve(owner, socket, id);
    } else {
      ssl::stream<tcp::socket> stream(std::move(socket), *tls_ctx);
      co_await stream.async_handshake(ssl::stream_base::server,
                                      asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) co_await Serve(owner, stream, id);
    }
  }

  asio::awaitable<void> Accept(StandInServer* owner) {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Detached, so the loop goes back to accepting at once and a slow or stalled reply on one
      // connection does not hold up the others.
      asio::co_spawn(ioc, Session(owner, std::move(socket)), asio::detached);
    }
  }
};

StandInServer::StandInServer(const TestCert* cert) : impl_(std::make_unique<Impl>()) {
  if (cert != nullptr) {
    tls_ = true;
    // The TLS context must be complete before the thread starts, because Session decides between
    // TLS and plain HTTP by whether it is set.
    impl_->tls_ctx.emplace(ssl::context::tls_server);
    impl_->tls_ctx->use_certificate_chain(asio::buffer(cert->cert_pem));
    impl_->tls_ctx->use_private_key(asio::buffer(cert->key_pem), ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, so servers can run side by side; the real number is
  // read back after bind. As listen() is done before the constructor returns, a client may connect
  // right away.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts, since run() returns at once when the io_context has no work.
  asio::co_spawn(impl_->ioc, impl_->Accept(this), asio::detached);
  impl_->thread = std::jthread([this] { impl_->ioc.run(); });
}

StandInServer::~StandInServer() {
  impl_->ioc.stop();
  // Assigning an empty jthread joins the old one. It has to happen here: mu_, scripts_ and
  // requests_ are declared after impl_ and so are destroyed before it, while a running session
  // could still use them. stop() does not interrupt a handler in progress, so the join waits for a
  // body_stream call to return.
  impl_->thread = std::jthread();
}

std::string StandInServer::URL() const {
  return absl::StrCat(tls_ ? "https" : "http", "://127.0.0.1:", port_);
}

// Replaces what is left of an earlier script for the path. The key has no query string, and an
// empty list brings back the default reply.
void StandInServer::Script(const std::string& path, std::vector<ScriptedReply> replies) {
  std::lock_guard lock(mu_);
  scripts_[path] = std::move(replies);
}

void StandInServer::SetDefaultReply(ScriptedReply reply) {
  std::lock_guard lock(mu_);
  default_reply_ = std::move(reply);
}

ScriptedReply StandInServer::NextReply(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = scripts_.find(path);
  if (it == scripts_.end() || it->second.empty()) return default_reply_;
  // Copied before the erase, which would destroy it. With replies A and B scripted, the calls give
  // A, B, B and so on, because the last one is not erased.
  ScriptedReply reply = it->second.front();
  if (it->second.size() > 1) it->second.erase(it->second.begin());
  return reply;
}

void StandInServer::Record(RecordedRequest request) {
  std::lock_guard lock(mu_);
  // Counted even when records are off, so RequestCount() can be larger than Requests().size().
  ++request_count_;
  if (keep_records_) requests_.push_back(std::move(request));
}

// Switching off keeps the requests already recorded.
void StandInServer::KeepRecords(bool on) {
  std::lock_guard lock(mu_);
  keep_records_ = on;
}

int StandInServer::NewConnection() {
  std::lock_guard lock(mu_);
  return ++connections_;
}

std::vector<RecordedRequest> StandInServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> StandInServer::RequestsFrom(size_t first) const {
  std::lock_guard lock(mu_);
  // `first` indexes the kept records, not the request count. With 5 kept, 3 gives the last two,
  // and 5 or more gives none.
  if (first >= requests_.size()) return {};
  return {requests_.begin() + static_cast<std::ptrdiff_t>(first), requests_.end()};
}

size_t StandInServer::RequestCount() const {
  std::lock_guard lock(mu_);
  return request_count_;
}

int StandInServer::ConnectionCount() const {
  std::lock_guard lock(mu_);
  return connections_;
}

}  // namespace qv::net::testing
