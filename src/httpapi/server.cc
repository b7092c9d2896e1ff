#include "httpapi/server.h"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "absl/strings/str_cat.h"
#include "base/logger.h"
#include "base/strview.h"
#include "httpapi/api_errors.h"
#include "httpapi/build_info.h"
#include "httpapi/url_path.h"

namespace qv::httpapi {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

constexpr std::string_view kClosedText = "http: Server closed";

std::chrono::nanoseconds Chrono(absl::Duration d) { return absl::ToChronoNanoseconds(d); }

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void CloseIfIdle() = 0;
};

class AcceptorBase {
 public:
  virtual ~AcceptorBase() = default;
  virtual void Close() = 0;
  bool closed = false;  // under Shared::mu
};

// What connections share with the server; kept alive by every session.
struct Shared {
  std::shared_ptr<const Router> router;
  APIOptions opts;
  asio::thread_pool* workers = nullptr;
  std::shared_ptr<base::Logger> log = base::SLogger("http");

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  int open_sessions = 0;
  std::map<SessionBase*, std::weak_ptr<SessionBase>> sessions;
  std::vector<std::shared_ptr<AcceptorBase>> acceptors;

  bool Stopping() {
    std::lock_guard<std::mutex> lock(mu);
    return stopping;
  }
};

base::HttpReply PlainText(int status, std::string body) {
  base::HttpReply r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  r.has_body = true;
  return r;
}

// Peer texts of a stream: the IP (or "@") and Go's "ip:port" form.
void PeerOf(tcp::socket& s, std::string* peer, std::string* remote) {
  beast::error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return;
  *peer = ep.address().to_string();
  *remote = ep.address().is_v6() ? absl::StrCat("[", *peer, "]:", ep.port())
                                 : absl::StrCat(*peer, ":", ep.port());
}

template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Stream stream, std::shared_ptr<Shared> sh, std::string peer, std::string remote)
      : stream_(std::move(stream)),
        sh_(std::move(sh)),
        peer_(std::move(peer)),
        remote_(std::move(remote)) {}

  ~Session() override {
    sh_->log->Debugf("connection %s closed", remote_);
    std::lock_guard<std::mutex> lock(sh_->mu);
    sh_->sessions.erase(this);
    --sh_->open_sessions;
    sh_->cv.notify_all();
  }

  // Registers the session and starts reading; `handshake` runs TLS first.
  void Start(bool handshake) {
    {
      std::lock_guard<std::mutex> lock(sh_->mu);
      ++sh_->open_sessions;
      sh_->sessions[this] = this->weak_from_this();
      if (sh_->stopping) return Close();
    }
    sh_->log->Debugf("new connection from %s", remote_);
    if (handshake) return Handshake();
    DoRead();
  }

  void CloseIfIdle() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->idle_) self->Close();
    });
  }

 private:
  auto& Lowest() { return beast::get_lowest_layer(stream_); }

  void Handshake() {
    if constexpr (requires { stream_.async_handshake(ssl::stream_base::server, [](auto) {}); }) {
      Lowest().expires_after(Chrono(sh_->opts.read_header_timeout));
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return self->Close();
                                self->DoRead();
                              });
    }
  }

  void DoRead() {
    idle_ = true;
    if (!first_) sh_->log->Debugf("connection %s idle", remote_);
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(sh_->opts.max_header_bytes));
    parser_->body_limit(static_cast<uint64_t>(sh_->opts.max_body_bytes));
    Lowest().expires_after(Chrono(first_ ? sh_->opts.read_header_timeout : sh_->opts.idle_timeout));
    http::async_read_header(
        stream_, buf_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    idle_ = false;
    first_ = false;
    if (ec == http::error::body_limit) return TooLarge();
    if (ec == http::error::header_limit) {
      return Reply(PlainText(431, "431 Request Header Fields Too Large"));
    }
    if (ec) return Close();
    sh_->log->Debugf("connection %s active", remote_);
    const auto& req = parser_->get();
    if (beast::iequals(req[http::field::expect], "100-continue") && !parser_->is_done()) {
      continue_ = http::response<http::empty_body>(http::status::continue_, 11);
      Lowest().expires_after(Chrono(sh_->opts.write_timeout));
      http::async_write(stream_, continue_,
                        [self = this->shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    if (parser_->is_done()) return Dispatch();
    // The body's time limit is a timer of its own rather than the stream's,
    // which would close the socket: a body that stops half-way gets 408.
    Lowest().expires_never();
    body_timed_out_ = false;
    body_timer_.emplace(stream_.get_executor(), Chrono(sh_->opts.read_timeout));
    body_timer_->async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->body_timed_out_ = true;
      beast::error_code ignored;
      self->Lowest().socket().cancel(ignored);
    });
    http::async_read(stream_, buf_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) {
                       self->body_timer_->cancel();
                       if (self->body_timed_out_) return self->ReadTimeout();
                       if (ec == http::error::body_limit) return self->TooLarge();
                       if (ec) return self->Close();
                       self->Dispatch();
                     });
  }

  void ReadTimeout() {
    static const base::HttpReply reply = base::HttpErr(APIErr("read timeout"));
    Reply(reply);
  }

  void TooLarge() {
    static const base::HttpReply reply =
        base::HttpRespf(NewAPIErr("request body too large", 413), "request body too large");
    Reply(reply);
  }

  void Dispatch() {
    Lowest().expires_never();
    http::request<http::string_body> msg = parser_->release();
    const bool keep = msg.keep_alive();
    auto target = ParseTarget(std::string_view(msg.target().data(), msg.target().size()));
    if (!target) return Reply(PlainText(400, "400 Bad Request"));
    Request r;
    r.method = std::string(msg.method_string());
    r.path = std::move(target->path);
    r.raw_query = std::move(target->raw_query);
    r.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    for (const auto& f : msg) {
      if (f.name() == http::field::host) {
        r.host = std::string(f.value());
      } else {
        r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      }
    }
    if (auto len = msg.payload_size(); len && msg.has_content_length()) {
      r.content_length = static_cast<int64_t>(*len);
    }
    r.body = std::move(msg.body());
    r.peer = peer_;
    r.remote_addr = remote_;
    const bool head = r.method == "HEAD";
    asio::post(
        *sh_->workers, [self = this->shared_from_this(), r = std::move(r), keep, head]() mutable {
          Context c(std::move(r));
          try {
            self->sh_->router->Serve(c);
          } catch (...) {
            c.Write(500, "", "");
          }
          Response& out = c.response();
          auto res = std::make_shared<http::response<http::string_body>>();
          res->version(11);
          res->result(static_cast<unsigned>(out.status));
          for (auto& [k, v] : out.headers) res->insert(k, v);
          res->body() = std::move(out.body);
          res->keep_alive(keep);
          res->prepare_payload();
          if (head) res->body().clear();
          asio::post(self->stream_.get_executor(),
                     [self, res = std::move(res)]() mutable { self->Write(std::move(res)); });
        });
  }

  // A reply the server makes itself, before any route runs; the connection
  // closes after it.
  void Reply(const base::HttpReply& reply) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(11);
    res->result(static_cast<unsigned>(reply.status));
    res->set("X-Quorvel", Version() + "/" + HostName());
    res->set(http::field::content_type, reply.content_type);
    if (reply.nosniff) res->set("X-Content-Type-Options", "nosniff");
    res->body() = reply.body;
    res->keep_alive(false);
    res->prepare_payload();
    Write(std::move(res));
  }

  void Write(std::shared_ptr<http::response<http::string_body>> res) {
    if (sh_->Stopping()) res->keep_alive(false);
    res_ = std::move(res);
    Lowest().expires_after(Chrono(sh_->opts.write_timeout));
    http::async_write(stream_, *res_,
                      [self = this->shared_from_this()](beast::error_code ec, size_t) {
                        if (ec || !self->res_->keep_alive()) return self->Close();
                        self->res_.reset();
                        self->DoRead();
                      });
  }

  void Close() {
    beast::error_code ec;
    auto& s = Lowest().socket();
    s.shutdown(asio::socket_base::shutdown_send, ec);
    s.close(ec);
  }

  Stream stream_;
  std::shared_ptr<Shared> sh_;
  std::string peer_, remote_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::empty_body> continue_;
  std::shared_ptr<http::response<http::string_body>> res_;
  std::optional<asio::steady_timer> body_timer_;
  bool body_timed_out_ = false;
  bool first_ = true;
  bool idle_ = true;
};

using LocalStream = beast::basic_stream<local>;

template <class Proto>
class Acceptor final : public AcceptorBase, public std::enable_shared_from_this<Acceptor<Proto>> {
 public:
  Acceptor(asio::io_context& ioc, std::shared_ptr<Shared> sh, std::shared_ptr<ssl::context> tls)
      : ioc_(ioc), acc_(asio::make_strand(ioc)), sh_(std::move(sh)), tls_(std::move(tls)) {}

  beast::error_code Assign(const Proto& proto, int fd) {
    beast::error_code ec;
    acc_.assign(proto, fd, ec);
    return ec;
  }

  void Accept() {
    acc_.async_accept(asio::make_strand(ioc_),
                      [self = this->shared_from_this()](beast::error_code ec, auto socket) {
                        if (ec == asio::error::operation_aborted || !self->acc_.is_open()) return;
                        if (!ec) self->StartSession(std::move(socket));
                        self->Accept();
                      });
  }

  void Close() override {
    asio::post(acc_.get_executor(), [self = this->shared_from_this()] {
      beast::error_code ec;
      self->acc_.close(ec);
    });
  }

 private:
  void StartSession(typename Proto::socket socket) {
    if constexpr (std::is_same_v<Proto, local>) {
      std::make_shared<Session<LocalStream>>(LocalStream(std::move(socket)), sh_, "@", "@")
          ->Start(false);
    } else {
      std::string peer, remote;
      PeerOf(socket, &peer, &remote);
      if (tls_) {
        using TlsStream = beast::ssl_stream<beast::tcp_stream>;
        std::make_shared<Session<TlsStream>>(TlsStream(beast::tcp_stream(std::move(socket)), *tls_),
                                             sh_, peer, remote)
            ->Start(true);
      } else {
        std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), sh_,
                                                     peer, remote)
            ->Start(false);
      }
    }
  }

  asio::io_context& ioc_;
  typename Proto::acceptor acc_;
  std::shared_ptr<Shared> sh_;
  std::shared_ptr<ssl::context> tls_;
};

}  // namespace

struct Server::Impl {
  // Declared before the io_context so that it is destroyed after it: the
  // sessions the io_context destroys still reach the pool.
  asio::thread_pool workers;
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> io_threads;
  std::shared_ptr<Shared> sh;

  explicit Impl(int worker_count)
      : workers(worker_count), work(asio::make_work_guard(ioc)), sh(std::make_shared<Shared>()) {
    sh->workers = &workers;
    for (int i = 0; i < 2; ++i) io_threads.emplace_back([this] { ioc.run(); });
  }

  ~Impl() {
    work.reset();
    ioc.stop();
    for (auto& t : io_threads) t.join();
    workers.join();
    // The acceptors hold the shared state that holds them.
    std::lock_guard<std::mutex> lock(sh->mu);
    sh->acceptors.clear();
  }

  absl::Status Serve(Listener& listener, std::shared_ptr<ssl::context> tls) {
    std::shared_ptr<AcceptorBase> acceptor;
    beast::error_code ec;
    const int fd = listener.fd();
    if (listener.unix_socket()) {
      auto a = std::make_shared<Acceptor<local>>(ioc, sh, nullptr);
      ec = a->Assign(local(), fd);
      if (!ec) a->Accept();
      acceptor = a;
    } else {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
      auto a = std::make_shared<Acceptor<tcp>>(ioc, sh, std::move(tls));
      ec = a->Assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd);
      if (!ec) a->Accept();
      acceptor = a;
    }
    if (ec)
      return absl::InternalError(absl::StrCat("serve ", listener.address(), ": ", ec.message()));
    listener.Release();
    std::unique_lock<std::mutex> lock(sh->mu);
    sh->acceptors.push_back(acceptor);
    if (sh->stopping) {
      acceptor->closed = true;
      acceptor->Close();
    }
    sh->cv.wait(lock, [&] { return acceptor->closed; });
    return ServerClosed();
  }
};

Server::Server(std::shared_ptr<const Router> router, const APIOptions& options)
    : impl_(std::make_shared<Impl>(
          static_cast<int>(std::max(4u, 2 * std::thread::hardware_concurrency())))) {
  impl_->sh->router = std::move(router);
  impl_->sh->opts = options;
}

Server::~Server() { Shutdown(absl::ZeroDuration()); }

absl::Status Server::Serve(Listener& listener) {
  if (impl_->sh->Stopping()) return ServerClosed();
  return impl_->Serve(listener, nullptr);
}

absl::Status Server::ServeTLS(Listener& listener, const std::string& cert, const std::string& key) {
  if (impl_->sh->Stopping()) return ServerClosed();
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  beast::error_code ec;
  ctx->use_certificate_chain_file(cert, ec);
  if (!ec) ctx->use_private_key_file(key, ssl::context::pem, ec);
  if (ec) return absl::InvalidArgumentError(absl::StrCat("tls: load key pair: ", ec.message()));
  return impl_->Serve(listener, std::move(ctx));
}

bool Server::Shutdown(absl::Duration timeout) {
  Shared& sh = *impl_->sh;
  std::unique_lock<std::mutex> lock(sh.mu);
  if (!sh.stopping) {
    sh.stopping = true;
    for (auto& a : sh.acceptors) {
      a->closed = true;
      a->Close();
    }
    std::vector<std::shared_ptr<SessionBase>> live;
    for (auto& [raw, weak] : sh.sessions) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    sh.cv.notify_all();
    // A session may be released here for the last time; its destructor takes
    // the lock.
    lock.unlock();
    for (auto& s : live) s->CloseIfIdle();
    live.clear();
    lock.lock();
  }
  return sh.cv.wait_for(lock, Chrono(timeout), [&] { return sh.open_sessions == 0; });
}

absl::Status ServerClosed() { return absl::CancelledError(std::string(kClosedText)); }

bool IsServerClosed(const absl::Status& s) {
  return absl::IsCancelled(s) && base::ToStd(s.message()) == kClosedText;
}

}  // namespace qv::httpapi
