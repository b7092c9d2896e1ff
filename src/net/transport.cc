// The pooled HTTP/1.1 transport over Boost.Beast and OpenSSL. Each connection
// owns a small io_context so that whichever thread takes it from the pool can
// drive it synchronously: every operation is started asynchronously with the
// stream's expiry set to the phase's deadline and then run to completion.

#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>

#include "absl/functional/function_ref.h"
#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "net/byte_stream.h"
#include "net/cli.h"
#include "net/dial.h"
#include "net/env_proxy.h"
#include "net/peer_cert.h"
#include "net/proxy_tunnel.h"
#include "net/tls_context.h"

namespace qv::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;

constexpr int64_t kDefaultIdlePerHost = 2;
constexpr size_t kHeaderLimit = 1 << 20;

std::chrono::steady_clock::time_point Steady(absl::Time deadline) {
  if (deadline == absl::InfiniteFuture()) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() + absl::ToChronoNanoseconds(deadline - absl::Now());
}

void Hook(const ClientTrace* t, const std::function<void()> ClientTrace::*hook) {
  if (t != nullptr && t->*hook) (t->*hook)();
}

absl::Status IOError(std::string_view op, const beast::error_code& ec) {
  if (ec == beast::error::timeout) {
    return absl::DeadlineExceededError(absl::StrCat(base::ToAbsl(op), ": i/o timeout"));
  }
  if (ec == asio::error::eof || ec == http::error::end_of_stream ||
      ec == http::error::partial_message) {
    return absl::UnavailableError(absl::StrCat(base::ToAbsl(op), ": EOF"));
  }
  if (ec == http::error::body_limit) {
    return absl::OutOfRangeError("response body too large");
  }
  return absl::UnavailableError(absl::StrCat(base::ToAbsl(op), ": ", ec.message()));
}

using TcpStream = beast::basic_stream<asio::ip::tcp, asio::io_context::executor_type>;
using TlsStream = beast::ssl_stream<TcpStream>;

// The completion handler of every operation a connection runs: one type, so
// that each operation is compiled once whatever starts it.
struct Outcome {
  beast::error_code* ec;
  size_t* bytes;
  void operator()(beast::error_code e, size_t n = 0) const {
    *ec = e;
    *bytes = n;
  }
};

struct Conn {
  asio::io_context ioc;
  std::optional<TcpStream> plain;
  std::optional<TlsStream> tls;
  // Whichever of the two the connection speaks.
  std::unique_ptr<ByteStream> stream;
  beast::flat_buffer buffer;
  std::string remote_addr;
  std::stop_token stop;  // the request's; a stop cancels the running operation

  TcpStream& Lowest() { return tls ? tls->next_layer() : *plain; }

  // Runs one asynchronous operation to its end or the deadline; *bytes, when
  // given, gets the count it reports.
  beast::error_code Run(absl::Time deadline, absl::FunctionRef<void(Outcome)> start,
                        size_t* bytes = nullptr) {
    size_t transferred = 0;
    if (bytes == nullptr) bytes = &transferred;
    *bytes = 0;
    // An operation whose bytes are in already completes before a timer that
    // has run out, or a cancel, could end it: a peer that never stops sending
    // is ended here.
    if (stop.stop_requested()) return asio::error::operation_aborted;
    if (deadline != absl::InfiniteFuture() && absl::Now() >= deadline) {
      return beast::error::timeout;
    }
    Lowest().expires_at(Steady(deadline));
    beast::error_code result;
    start(Outcome{&result, bytes});
    // Runs on the thread that asks for the stop, or here when it was asked
    // for already.
    std::stop_callback on_stop(stop, [this] { asio::post(ioc, [this] { Lowest().cancel(); }); });
    ioc.restart();
    ioc.run();
    return result;
  }

  // A pooled connection the peer has closed (or that holds stray bytes on a
  // plain connection) must not be used again.
  bool LooksDead() {
    char c;
    ssize_t n = recv(Lowest().socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    return !tls;
  }
};

absl::Status BodyError(const beast::error_code& ec, uint64_t limit) {
  if (ec == http::error::body_limit) {
    return absl::OutOfRangeError(absl::StrCat("response body larger than ", limit, " bytes"));
  }
  return IOError("read", ec);
}

// The status line and headers of an answer into a Response or StreamedResponse.
template <typename Message, typename Answer>
void CopyHead(const Message& msg, Answer* out) {
  out->status_code = msg.result_int();
  beast::string_view reason = msg.reason();
  out->status =
      absl::StrCat(out->status_code, " ", absl::string_view(reason.data(), reason.size()));
  for (const auto& field : msg) {
    out->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
}

// Takes back a connection whose answer was read to its end.
using GiveBack = std::function<void(std::unique_ptr<Conn>)>;

// The body of a streamed answer, read straight into the caller's buffer.
class StreamedBody : public base::ByteSource {
 public:
  using Parser = http::response_parser<http::buffer_body>;

  StreamedBody(GiveBack give_back, std::unique_ptr<Conn> conn, std::unique_ptr<Parser> parser,
               absl::Time deadline, uint64_t limit)
      : give_back_(std::move(give_back)),
        conn_(std::move(conn)),
        parser_(std::move(parser)),
        deadline_(deadline),
        limit_(limit) {}

  absl::StatusOr<size_t> Read(char* buf, size_t n) override {
    if (!failure_.ok()) return failure_;
    while (conn_ != nullptr && n > 0) {
      if (parser_->is_done()) {
        Finish();
        break;
      }
      http::buffer_body::value_type& body = parser_->get().body();
      body.data = buf;
      body.size = n;
      body.more = true;
      beast::error_code ec = conn_->Run(deadline_, [&](Outcome done) {
        http::async_read_some(*conn_->stream, conn_->buffer, *parser_, done);
      });
      size_t got = n - body.size;
      if (ec == http::error::need_buffer) ec = {};
      if (ec) {
        // The bytes that did arrive come first; the next read reports the cut.
        failure_ = BodyError(ec, limit_);
        conn_.reset();
        if (got > 0) return got;
        return failure_;
      }
      if (parser_->is_done()) Finish();
      if (got > 0) return got;
    }
    return 0;
  }

 private:
  void Finish() {
    if (parser_->get().keep_alive() && conn_->buffer.size() == 0) {
      give_back_(std::move(conn_));
    }
    conn_.reset();
  }

  GiveBack give_back_;
  std::unique_ptr<Conn> conn_;  // null once the body has ended
  std::unique_ptr<Parser> parser_;
  absl::Time deadline_;
  uint64_t limit_;
  absl::Status failure_;
};

struct Idle {
  std::unique_ptr<Conn> conn;
  absl::Time since;
};

bool IsIP(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

class CliTransport : public RoundTripper, public std::enable_shared_from_this<CliTransport> {
 public:
  explicit CliTransport(const Options& options) : options_(EffectiveOptions(options)) {
    if (const std::optional<TLSSettings>& s = options_.TLSClientConfig) {
      insecure_ = s->insecure_skip_verify;
      server_name_ = s->server_name;
    }
  }

  absl::StatusOr<Response> RoundTrip(const Request& request) override {
    return Attempt<Response>(request, [&](std::unique_ptr<Conn>& conn, const web::URL& url,
                                          const std::string& key, bool* got_bytes) {
      return Exchange(conn, url, key, request, got_bytes);
    });
  }

  absl::StatusOr<StreamedResponse> RoundTripStream(const Request& request) override {
    return Attempt<StreamedResponse>(request, [&](std::unique_ptr<Conn>& conn, const web::URL& url,
                                                  const std::string& key, bool* got_bytes) {
      return ExchangeStreamed(conn, url, key, request, got_bytes);
    });
  }

  // Gives a connection whose answer has been read to its end back to the pool.
  void PutConn(const std::string& key, std::unique_ptr<Conn> conn) {
    int64_t per_host =
        options_.MaxIdleConnsPerHost > 0 ? options_.MaxIdleConnsPerHost : kDefaultIdlePerHost;
    // A stopped request's connection may still hold the cancel it posted.
    if (conn->stop.stop_requested()) return;
    std::lock_guard lock(mu_);
    std::deque<Idle>& list = idle_[key];
    if (static_cast<int64_t>(list.size()) >= per_host) return;
    if (options_.MaxIdleConns > 0 && idle_count_ >= options_.MaxIdleConns) return;
    list.push_back({std::move(conn), absl::Now()});
    ++idle_count_;
  }

 private:
  // Checks the request, takes a connection (pooled or new) and runs
  // `exchange` on it. A pooled connection may have been closed by the peer
  // just before we used it; one fresh connection is tried when nothing came
  // back. `exchange` decides what becomes of the connection.
  template <typename Answer, typename ExchangeFn>
  absl::StatusOr<Answer> Attempt(const Request& request, ExchangeFn exchange) {
    absl::StatusOr<web::URL> url = web::ParseRequestURI(request.url);
    if (!url.ok()) return url.status();
    if (url->scheme != "http" && url->scheme != "https") {
      return UnsupportedProtocolError(url->scheme);
    }
    if (url->host.empty()) return absl::InvalidArgumentError("http: no Host in request URL");
    if (absl::Status s = ValidateHeaders(request.headers); !s.ok()) return s;
    std::string key = absl::StrCat(url->scheme, "://", url->DialAddress());
    for (int attempt = 0;; ++attempt) {
      bool reused = false;
      absl::StatusOr<std::unique_ptr<Conn>> conn = GetConn(key, *url, request, &reused);
      if (!conn.ok()) return conn.status();
      std::string remote_addr = (*conn)->remote_addr;
      bool got_bytes = false;
      absl::StatusOr<Answer> response = exchange(*conn, *url, key, &got_bytes);
      if (response.ok()) {
        response->remote_addr = std::move(remote_addr);
        return response;
      }
      if (!reused || got_bytes || attempt > 0 || IsTimeoutError(response.status())) {
        return response.status();
      }
    }
  }

  // The context is made (or the shared one taken) on the first TLS connection,
  // so a client that only speaks plain HTTP never loads a CA bundle.
  const absl::StatusOr<std::shared_ptr<ssl::context>>& TLSContext() {
    std::call_once(tls_once_, [this] { tls_ctx_ = ClientTLSContext(options_.TLSClientConfig); });
    return tls_ctx_;
  }

  absl::StatusOr<std::unique_ptr<Conn>> GetConn(const std::string& key, const web::URL& url,
                                                const Request& request, bool* reused) {
    absl::Time now = absl::Now();
    std::unique_ptr<Conn> conn;
    absl::Time since;
    {
      std::lock_guard lock(mu_);
      auto it = idle_.find(key);
      while (it != idle_.end() && !it->second.empty() && !conn) {
        Idle entry = std::move(it->second.back());
        it->second.pop_back();
        --idle_count_;
        if (now - entry.since < options_.IdleConnTimeout) {
          conn = std::move(entry.conn);
          since = entry.since;
        }
      }
    }
    if (conn && !conn->LooksDead()) {
      *reused = true;
      conn->stop = request.stop;
      if (request.trace && request.trace->GotConn) {
        request.trace->GotConn({true, true, now - since, conn->remote_addr});
      }
      return conn;
    }
    absl::StatusOr<std::unique_ptr<Conn>> fresh = Dial(url, request);
    if (fresh.ok()) (*fresh)->stop = request.stop;
    if (fresh.ok() && request.trace && request.trace->GotConn) {
      request.trace->GotConn({false, false, absl::ZeroDuration(), (*fresh)->remote_addr});
    }
    return fresh;
  }

  absl::StatusOr<std::unique_ptr<Conn>> Dial(const web::URL& url, const Request& request) {
    const ClientTrace* t = request.trace;
    if (options_.ProxyURL) {
      if (absl::Status s = CheckProxyScheme(*options_.ProxyURL); !s.ok()) return s;
    }
    const web::URL& target = options_.ProxyURL ? *options_.ProxyURL : url;
    const DialFunc& dial =
        request.dial ? request.dial : options_.DialContext;
    absl::StatusOr<int> fd = dial(DialInfo{request.deadline, t}, target.DialAddress());
    if (!fd.ok()) return fd.status();
    auto conn = std::make_unique<Conn>();
    conn->plain.emplace(conn->ioc);
    conn->stream = std::make_unique<ByteStreamOver<TcpStream>>(*conn->plain);
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    getsockname(*fd, reinterpret_cast<sockaddr*>(&ss), &len);
    beast::error_code ec;
    conn->plain->socket().assign(
        ss.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), *fd, ec);
    if (ec) {
      close(*fd);
      return IOError("dial", ec);
    }
    auto peer = conn->plain->socket().remote_endpoint(ec);
    if (!ec)
      conn->remote_addr = JoinHostPort(peer.address().to_string(), std::to_string(peer.port()));
    if (url.scheme != "https") return conn;
    if (options_.ProxyURL) {
      if (absl::Status s = Connect(*conn, url, request); !s.ok()) return s;
    }
    const absl::StatusOr<std::shared_ptr<ssl::context>>& tls_ctx = TLSContext();
    if (!tls_ctx.ok()) return tls_ctx.status();
    conn->stream.reset();
    conn->tls.emplace(std::move(*conn->plain), **tls_ctx);
    conn->plain.reset();
    conn->stream = std::make_unique<ByteStreamOver<TlsStream>>(*conn->tls);
    SSL* ssl_handle = conn->tls->native_handle();
    std::string name = server_name_.empty() ? url.host : server_name_;
    if (!IsIP(name)) SSL_set_tlsext_host_name(ssl_handle, name.c_str());
    if (!insecure_) {
      if (IsIP(name)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), name.c_str());
      } else {
        SSL_set1_host(ssl_handle, name.c_str());
      }
    }
    Hook(t, &ClientTrace::TLSHandshakeStart);
    absl::Time hs_deadline = std::min(request.deadline, absl::Now() + options_.TLSHandshakeTimeout);
    ec = conn->Run(hs_deadline, [&](Outcome done) {
      conn->tls->async_handshake(ssl::stream_base::client, done);
    });
    Hook(t, &ClientTrace::TLSHandshakeDone);
    if (ec) {
      long verify = SSL_get_verify_result(ssl_handle);
      if (verify != X509_V_OK) {
        return absl::UnavailableError(absl::StrCat("tls: failed to verify certificate: ",
                                                   X509_verify_cert_error_string(verify)));
      }
      return IOError("tls handshake", ec);
    }
    if (t != nullptr && t->PeerCertNotAfter) {
      if (std::optional<absl::Time> end = PeerCertNotAfter(ssl_handle)) t->PeerCertNotAfter(*end);
    }
    return conn;
  }

  // Opens a tunnel through the proxy to the URL's host.
  absl::Status Connect(Conn& conn, const web::URL& url, const Request& request) {
    // Sent and read with the request's and answer's own body types, whose
    // operations are compiled for every request anyway: the tunnel request
    // has no body and the answer's is skipped.
    http::request<http::string_body> req{
        TunnelRequest(*options_.ProxyURL, url.DialAddress()).base()};
    http::request_serializer<http::string_body> sr{req};
    beast::error_code ec = conn.Run(
        request.deadline, [&](Outcome done) { http::async_write(*conn.stream, sr, done); });
    if (ec) return IOError("proxy connect", ec);
    http::response_parser<http::string_body> parser;
    parser.skip(true);
    ec = conn.Run(request.deadline, [&](Outcome done) {
      http::async_read(*conn.stream, conn.buffer, parser, done);
    });
    if (ec) return IOError("proxy connect", ec);
    return TunnelResult(parser.get().result_int());
  }


  // Sends the request and waits for the first byte of the answer.
  absl::Status Send(Conn& conn, const web::URL& url, const Request& request, bool* got_bytes) {
    const ClientTrace* t = request.trace;
    bool absolute = options_.ProxyURL && url.scheme == "http";
    std::string target = absolute
                             ? absl::StrCat(url.scheme, "://", url.HostPort(), url.RequestURI())
                             : url.RequestURI();
    http::request<http::string_body> req;
    req.method_string(request.method);
    req.target(target);
    req.version(11);
    bool has_host = false;
    for (const auto& [k, v] : request.headers) {
      if (beast::iequals(k, "Content-Length") || beast::iequals(k, "Transfer-Encoding")) continue;
      if (beast::iequals(k, "Host")) has_host = true;
      req.insert(k, v);
    }
    if (!has_host) req.set(http::field::host, url.HostPort());
    if (absolute) {
      if (std::string auth = ProxyAuthorization(*options_.ProxyURL); !auth.empty()) {
        req.set(http::field::proxy_authorization, auth);
      }
    }
    req.body() = request.body;
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
        request.method == "PATCH") {
      req.prepare_payload();
    }
    http::request_serializer<http::string_body> sr{req};
    beast::error_code ec;
    if (t != nullptr && t->WroteHeaders) {
      ec = conn.Run(request.deadline, [&](Outcome done) {
        http::async_write_header(*conn.stream, sr, done);
      });
      if (ec) return IOError("write", ec);
      t->WroteHeaders();
    }
    ec = conn.Run(request.deadline,
                  [&](Outcome done) { http::async_write(*conn.stream, sr, done); });
    if (ec) return IOError("write", ec);
    Hook(t, &ClientTrace::WroteRequest);

    if (conn.buffer.size() == 0) {
      size_t got = 0;
      ec = conn.Run(
          request.deadline,
          [&](Outcome done) { conn.stream->async_read_some(conn.buffer.prepare(16384), done); },
          &got);
      conn.buffer.commit(got);
      if (ec) return IOError("read", ec);
    }
    *got_bytes = true;
    Hook(t, &ClientTrace::GotFirstResponseByte);
    return absl::OkStatus();
  }

  // Sends the request and reads the head of its final answer (interim 1xx
  // answers are skipped) into a parser bounded by `limit`; with `whole`, the
  // body too.
  template <typename Body>
  absl::StatusOr<std::unique_ptr<http::response_parser<Body>>> ReadHead(
      Conn& conn, const web::URL& url, const Request& request, bool* got_bytes, uint64_t limit,
      bool whole) {
    if (absl::Status s = Send(conn, url, request, got_bytes); !s.ok()) return s;
    for (;;) {
      auto parser = std::make_unique<http::response_parser<Body>>();
      parser->header_limit(kHeaderLimit);
      parser->body_limit(limit);
      if (request.method == "HEAD") parser->skip(true);
      beast::error_code ec = conn.Run(request.deadline, [&](Outcome done) {
        http::async_read_header(*conn.stream, conn.buffer, *parser, done);
      });
      // The head is only complete when the read succeeded: its length is not
      // known before (a connection cut or a stop ends the read early).
      if (!ec) {
        if (auto length = parser->content_length(); length.has_value() && *length > limit) {
          ec = http::error::body_limit;
        } else if (whole && !parser->is_done()) {
          ec = conn.Run(request.deadline, [&](Outcome done) {
            http::async_read(*conn.stream, conn.buffer, *parser, done);
          });
        }
      }
      if (ec) return BodyError(ec, limit);
      int code = parser->get().result_int();
      if (code >= 100 && code < 200 && code != 101) continue;
      return parser;
    }
  }

  absl::StatusOr<Response> Exchange(std::unique_ptr<Conn>& conn, const web::URL& url,
                                    const std::string& key, const Request& request,
                                    bool* got_bytes) {
    int64_t limit =
        request.max_body_size > 0 ? request.max_body_size : options_.MaxResponseBodySize;
    auto parser = ReadHead<http::string_body>(*conn, url, request, got_bytes,
                                              static_cast<uint64_t>(limit), true);
    if (!parser.ok()) return parser.status();
    auto& msg = (*parser)->get();
    Response response;
    CopyHead(msg, &response);
    response.body = std::move(msg.body());
    if (msg.keep_alive() && conn->buffer.size() == 0) PutConn(key, std::move(conn));
    return response;
  }

  absl::StatusOr<StreamedResponse> ExchangeStreamed(std::unique_ptr<Conn>& conn, const web::URL& url,
                                                    const std::string& key,
                                                    const Request& request, bool* got_bytes) {
    uint64_t limit = request.max_body_size > 0 ? static_cast<uint64_t>(request.max_body_size)
                                               : std::numeric_limits<uint64_t>::max();
    auto parser = ReadHead<http::buffer_body>(*conn, url, request, got_bytes, limit, false);
    if (!parser.ok()) return parser.status();
    StreamedResponse response;
    CopyHead((*parser)->get(), &response);
    GiveBack give_back = [self = shared_from_this(), key](std::unique_ptr<Conn> done) {
      self->PutConn(key, std::move(done));
    };
    response.body = std::make_unique<StreamedBody>(std::move(give_back), std::move(conn),
                                                   *std::move(parser), request.deadline, limit);
    return response;
  }
  Options options_;
  std::once_flag tls_once_;
  absl::StatusOr<std::shared_ptr<ssl::context>> tls_ctx_;
  bool insecure_ = false;
  std::string server_name_;
  std::mutex mu_;
  std::map<std::string, std::deque<Idle>> idle_;
  int64_t idle_count_ = 0;
};

}  // namespace

std::shared_ptr<RoundTripper> NewCliTransport(const Options& options) {
  return std::make_shared<CliTransport>(options);
}

}  // namespace qv::net
