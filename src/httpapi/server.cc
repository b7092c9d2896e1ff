#include "httpapi/server.h"

#include <sched.h>
#include <sys/socket.h>

#include <system_error>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "httpapi/server_session.h"

namespace qv::httpapi {
// What Server::Impl holds lives in a namespace of its own rather than an
// anonymous one, so that the class it is a member of may name it.
namespace serving {

namespace {

constexpr std::string_view kClosedText = "http: Server closed";

}  // namespace

std::string_view Trim(std::string_view s) {
  return base::ToStd(absl::StripAsciiWhitespace(base::ToAbsl(s)));
}

bool EqualsFold(std::string_view a, std::string_view b) {
  return absl::EqualsIgnoreCase(base::ToAbsl(a), base::ToAbsl(b));
}

RequestParser::~RequestParser() = default;

// One io_context per I/O thread, up to `count`. A connection stays on the
// one it was given, so its operations run one after another without a
// strand, and no thread has to wake another to run them. A context's thread
// starts when the context is needed: a connection (or an accept waiting for
// one) goes to the running context with the fewest, and starts another one
// only when every running context has some; a thread whose context served
// none for a whole period (kIOIdle) ends, but the first one's. An idle
// server runs one I/O thread; a busy one as many as it has connections at
// once, up to `count`.
class IOThreads {
 public:
  static constexpr std::chrono::seconds kIOIdle{10};

  using Lease = IOLease;

  IOThreads(int count, std::shared_ptr<base::Logger> log)
      : log_(std::move(log)), slots_(static_cast<size_t>(std::max(count, 1))) {
    for (Slot& slot : slots_) {
      slot.ctx = std::make_unique<asio::io_context>(1);
      slot.work.emplace(asio::make_work_guard(*slot.ctx));
      // A timer makes the context's reactor (its epoll, event and timer
      // descriptors) now, not on its first connection, which may come while
      // descriptors run out.
      asio::steady_timer reactor_made(*slot.ctx);
    }
    StartLocked(slots_.front());
  }
  ~IOThreads() {
    Stop();
    // The handlers a context drops hold leases of any slot: every slot stays
    // until all contexts are gone.
    for (Slot& slot : slots_) slot.ctx.reset();
  }

  // The context the next connection is served on, and its lease.
  std::pair<asio::io_context*, Lease> Next() {
    std::lock_guard<std::mutex> lock(mu_);
    Slot* best = nullptr;
    Slot* idle = nullptr;
    for (Slot& slot : slots_) {
      if (!slot.running) {
        if (idle == nullptr) idle = &slot;
        continue;
      }
      if (best == nullptr || slot.load < best->load) best = &slot;
    }
    if (idle != nullptr && (best == nullptr || best->load > 0)) {
      // Without a thread for it (threads or memory exhausted) the connection
      // shares a running one, and the acceptor goes on.
      try {
        best = &StartLocked(*idle);
        start_failing_ = false;
      } catch (const std::system_error& e) {
        if (best == nullptr) throw;
        if (!start_failing_) {
          log_->Errorf("cannot start an I/O thread: %s; connections share the running ones",
                       e.what());
        }
        start_failing_ = true;
      }
    }
    ++best->load;
    Lease lease(best, [this](Slot* slot) {
      std::lock_guard<std::mutex> lock(mu_);
      --slot->load;
    });
    return {best->ctx.get(), std::move(lease)};
  }
  asio::io_context& First() { return *slots_.front().ctx; }

  // Stops every thread and waits for it; pending handlers are not run.
  void Stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
      for (Slot& slot : slots_) {
        slot.work.reset();
        slot.ctx->stop();
        if (slot.thread.joinable()) threads.push_back(std::move(slot.thread));
      }
    }
    for (auto& t : threads) t.join();
  }

 private:
  struct Slot {
    std::unique_ptr<asio::io_context> ctx;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
    bool running = false;  // under mu_; a thread that ended is joined on restart
    int load = 0;          // leases held, under mu_
  };

  // Called with mu_ held. Throws std::system_error when the thread cannot
  // start; the slot stays idle then.
  Slot& StartLocked(Slot& slot) {
    if (stopped_) return slot;
    // An ended thread only returns once it has cleared `running`.
    if (slot.thread.joinable()) slot.thread.join();
    slot.thread = std::thread([this, &slot] { Run(slot); });
    slot.running = true;
    return slot;
  }

  // A handler that throws loses its connection (whose last reference goes
  // with the handler), never the thread.
  void Run(Slot& slot) {
    asio::io_context& ioc = *slot.ctx;
    for (;;) {
      try {
        ioc.run_for(kIOIdle);
      } catch (const std::exception& e) {
        log_->Errorf("connection failed: %s", e.what());
      } catch (...) {
        log_->Error("connection failed: unknown exception");
      }
      if (ioc.stopped()) return;
      std::lock_guard<std::mutex> lock(mu_);
      if (slot.load == 0 && &slot != &slots_.front()) {
        slot.running = false;
        return;
      }
    }
  }

  std::shared_ptr<base::Logger> log_;
  std::mutex mu_;
  std::vector<Slot> slots_;  // fixed after construction
  bool stopped_ = false;     // under mu_
  bool start_failing_ = false;  // the last thread start failed, under mu_
};

web::HttpReply PlainText(int status, std::string body) {
  web::HttpReply r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  r.has_body = true;
  return r;
}

// Beast's own layout of the response header (status line, fields, blank
// line), appended to *out after clearing it.
void SerializeHeader(http::response<http::string_body>& res, std::string* out) {
  out->clear();
  http::serializer<false, http::string_body> sr{res};
  sr.split(true);
  beast::error_code ec;
  while (!ec && !sr.is_header_done()) {
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (asio::const_buffer b : beast::buffers_range_ref(buffers)) {
        out->append(static_cast<const char*>(b.data()), b.size());
      }
      sr.consume(beast::buffer_bytes(buffers));
    });
  }
}

// Takes the reply's parts; builds Beast's response when the plain layout
// does not cover them (which may throw, as Beast does on what it refuses).
Outgoing MakeOutgoing(int status, HeaderList headers, std::string body, bool keep, bool head) {
  Outgoing o;
  o.keep = keep;
  o.head = head;
  if (PlainLayoutCovers(status, headers, body.size())) {
    o.status = status;
    o.headers = std::move(headers);
    o.body = std::move(body);
    return o;
  }
  o.beast = std::make_unique<http::response<http::string_body>>();
  o.beast->version(11);
  o.beast->result(static_cast<unsigned>(status));
  for (auto& [k, v] : headers) o.beast->insert(k, v);
  o.beast->body() = std::move(body);
  return o;
}

// Sets a Beast-built reply's connection and length fields.
void PreparePayload(Outgoing& o) {
  if (!o.beast) return;
  o.beast->keep_alive(o.keep);
  o.beast->prepare_payload();
  if (o.head) o.beast->body().clear();
}

// A point in time `d` from now; durations past the clock's range never come.
std::chrono::steady_clock::time_point After(std::chrono::nanoseconds d) {
  const auto now = std::chrono::steady_clock::now();
  if (d >= std::chrono::steady_clock::time_point::max() - now) {
    return std::chrono::steady_clock::time_point::max();
  }
  return now + d;
}

namespace {

// Peer texts of a stream: the IP (or "@") and Go's "ip:port" form.
template <class Socket>
void PeerOf(Socket& s, std::string* peer, std::string* remote) {
  beast::error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return;
  *peer = ep.address().to_string();
  *remote = ep.address().is_v6() ? absl::StrCat("[", *peer, "]:", ep.port())
                                 : absl::StrCat(*peer, ":", ep.port());
}

template <class Proto>
class Acceptor final : public AcceptorBase, public std::enable_shared_from_this<Acceptor<Proto>> {
 public:
  // A connection's socket, bound to the I/O thread it is served on.
  using Socket = typename Proto::socket::template rebind_executor<IOExecutor>::other;

  Acceptor(IOThreads& io, std::shared_ptr<Shared> sh, std::shared_ptr<TLSSlot> tls)
      : io_(io),
        acc_(io.First()),
        timer_(acc_.get_executor()),
        sh_(std::move(sh)),
        tls_(std::move(tls)) {}

  beast::error_code Assign(const Proto& proto, int fd) {
    beast::error_code ec;
    acc_.assign(proto, fd, ec);
    return ec;
  }

  void Accept() {
    auto [ctx, lease] = io_.Next();
    acc_.async_accept(ctx->get_executor(), [self = this->shared_from_this(),
                                            lease = std::move(lease)](beast::error_code ec,
                                                                      Socket socket) mutable {
                        if (ec == asio::error::operation_aborted || !self->acc_.is_open()) return;
                        // A client that reset its connection before we took it.
                        if (ec == asio::error::connection_aborted) return self->Accept();
                        if (ec) return self->BackOff(ec);
                        if (self->backoff_.count() != 0) {
                          self->sh_->log->Infof("accepting connections again");
                          self->backoff_ = {};
                        }
                        self->StartSession(std::move(socket), std::move(lease));
                        self->Accept();
                      });
  }

  void Close() override {
    asio::post(acc_.get_executor(), [self = this->shared_from_this()] {
      beast::error_code ec;
      self->acc_.close(ec);
      self->timer_.cancel();
    });
  }

 private:
  // Accepting fails while descriptors (EMFILE, ENFILE) or memory run out; the
  // connection stays queued, so trying again at once would only spin. The
  // pause doubles while the failures last.
  void BackOff(beast::error_code ec) {
    if (backoff_.count() == 0) {
      backoff_ = kAcceptBackoffFirst;
      sh_->log->Errorf("accept failed: %s; retrying with back-off", ec.message());
    } else {
      backoff_ = std::min<std::chrono::milliseconds>(2 * backoff_, kAcceptBackoffMax);
    }
    timer_.expires_after(backoff_);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || !self->acc_.is_open()) return;
      self->Accept();
    });
  }

 private:
  void StartSession(Socket socket, IOThreads::Lease lease) {
    if constexpr (std::is_same_v<Proto, local>) {
      StartUnixSession(std::move(socket), sh_, std::move(lease));
    } else {
      std::string peer, remote;
      PeerOf(socket, &peer, &remote);
      // Replies are written whole; waiting to coalesce them with later bytes
      // only adds the peer's delayed-ACK time to every request.
      beast::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      if (tls_) {
        // The stream's SSL holds its own reference to the context, so a
        // context replaced later stays alive for the connections made with it.
        const std::shared_ptr<ssl::context> ctx = tls_->ctx.load();
        StartTlsSession(std::move(socket), *ctx, sh_, std::move(peer), std::move(remote),
                        std::move(lease));
      } else {
        std::make_shared<Session<TcpStream>>(TcpStream(std::move(socket)), sh_, peer, remote,
                                             std::move(lease))
            ->Start(false);
      }
    }
  }

  IOThreads& io_;
  typename Proto::acceptor::template rebind_executor<IOExecutor>::other acc_;
  IOTimer timer_;
  std::chrono::milliseconds backoff_{0};
  std::shared_ptr<Shared> sh_;
  std::shared_ptr<TLSSlot> tls_;
};

}  // namespace

// At most one I/O thread per core this process may run on: handlers that
// never wait run on them.
int IOThreadCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(2, CPU_COUNT(&cpus));
  return static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
}

}  // namespace serving

using namespace serving;

struct Server::Impl {
  // Declared before the I/O threads so that it is destroyed after them: the
  // sessions their contexts destroy still reach the pool.
  WorkerPool workers;
  std::shared_ptr<Shared> sh;
  IOThreads io;
  // The key pair of every TLS listener of this server.
  std::shared_ptr<TLSSlot> tls = std::make_shared<TLSSlot>();

  explicit Impl(int worker_count)
      : workers(static_cast<size_t>(worker_count)), sh(std::make_shared<Shared>()), io(IOThreadCount(), sh->log) {
    sh->workers = &workers;
  }

  ~Impl() {
    io.Stop();
    workers.Join();
    // The acceptors hold the shared state that holds them.
    std::lock_guard<std::mutex> lock(sh->mu);
    sh->acceptors.clear();
  }

  absl::Status Serve(Listener& listener, std::shared_ptr<TLSSlot> tls) {
    std::shared_ptr<AcceptorBase> acceptor;
    beast::error_code ec;
    const int fd = listener.fd();
    if (listener.unix_socket()) {
      auto a = std::make_shared<Acceptor<local>>(io, sh, nullptr);
      ec = a->Assign(local(), fd);
      if (!ec) a->Accept();
      acceptor = a;
    } else {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
      auto a = std::make_shared<Acceptor<tcp>>(io, sh, std::move(tls));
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
  Update(std::move(router), options);
}

void Server::Update(std::shared_ptr<const Router> router, const APIOptions& options) {
  impl_->sh->Set(std::make_shared<const Served>(Served{std::move(router), options}));
  web::SetBodyBudget(options.max_body_bytes_total > 0
                          ? std::max(options.max_body_bytes_total, options.max_body_bytes)
                          : 0);
}

Server::~Server() { Shutdown(absl::ZeroDuration()); }

absl::Status Server::Serve(Listener& listener) {
  if (impl_->sh->Stopping()) return ServerClosed();
  return impl_->Serve(listener, nullptr);
}

namespace {

absl::StatusOr<std::shared_ptr<ssl::context>> LoadKeyPair(const std::string& cert,
                                                          const std::string& key) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  beast::error_code ec;
  ctx->use_certificate_chain_file(cert, ec);
  if (!ec) ctx->use_private_key_file(key, ssl::context::pem, ec);
  if (ec) return absl::InvalidArgumentError(absl::StrCat("tls: load key pair: ", ec.message()));
  return ctx;
}

}  // namespace

absl::Status Server::ServeTLS(Listener& listener, const std::string& cert, const std::string& key) {
  if (impl_->sh->Stopping()) return ServerClosed();
  if (absl::Status s = ReloadTLS(cert, key); !s.ok()) return s;
  return impl_->Serve(listener, impl_->tls);
}

absl::Status Server::ReloadTLS(const std::string& cert, const std::string& key) {
  absl::StatusOr<std::shared_ptr<ssl::context>> ctx = LoadKeyPair(cert, key);
  if (!ctx.ok()) return ctx.status();
  impl_->tls->ctx.store(*std::move(ctx));
  return absl::OkStatus();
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
