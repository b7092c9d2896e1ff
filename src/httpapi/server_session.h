#pragma once
// What the HTTP API server's connections are made of: the request parser, the
// state connections share with the server, and the session template that
// serves one connection over a stream. server.cc holds the server, the plain
// TCP sessions and the helpers; session_tls_unix.cc the sessions over TLS and
// Unix sockets, which the shipped programs compile for size. Included by
// those two files only.

#include "httpapi/server.h"

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "base/logger.h"
#include "base/strview.h"
#include "httpapi/api_errors.h"
#include "httpapi/build_info.h"
#include "httpapi/reply_layout.h"
#include "httpapi/url_path.h"
#include "httpapi/worker_pool.h"
#include "web/body_budget.h"

namespace qv::httpapi::serving {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

inline std::chrono::nanoseconds Chrono(absl::Duration d) { return absl::ToChronoNanoseconds(d); }

// A connection's read buffer holds the whole header (up to the header limit
// and a line of slack), then, while a body is read, at most this much: body
// bytes leave the buffer as they are parsed, so only a chunk line that never
// ends could fill it.
constexpr size_t kHeaderSlack = 4096;
constexpr size_t kBodyReadWindow = 64 << 10;
// Beast reads no more than a buffer's spare room (at least 512 bytes), so a
// body is read into a buffer given room for as much as the body already
// holds, from this much up to the window: a fast sender's body comes in large
// reads, while a slow one's costs no more room than its own bytes. An idle
// connection keeps no more than this either.
constexpr size_t kBodyReadStep = 4 << 10;
// After a reply the server makes itself the connection is half-closed and
// what the client still sends is read and dropped for a while, so that the
// close does not reset the connection before the client has read the reply.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 1 << 20;
// Back-off of the acceptor when accepting fails (descriptors or memory
// exhausted): doubled from the first step up to the last.
constexpr auto kAcceptBackoffFirst = std::chrono::milliseconds(5);
constexpr auto kAcceptBackoffMax = std::chrono::seconds(1);

// Why the server answers a request itself instead of routing it.
enum class Refusal {
  kNone,
  kBadRequest,
  kHeaderTooLarge,
  kBodyTooLarge,
  kRouteBodyTooLarge,
  kBusy
};

std::string_view Trim(std::string_view s);
bool EqualsFold(std::string_view a, std::string_view b);

// The request parser: headers are kept in our own list (any size the header
// limit allows, no exception on long fields), the framing and the body bound
// (the route's own or the server's) are checked before a body is read, and
// body bytes are taken from the body budget before they are stored.
class RequestParser final : public http::basic_parser<true> {
 public:
  // Defined in server.cc, where the parser's virtual table is then kept.
  ~RequestParser() override;
  RequestParser(const APIOptions& o, const Router& router)
      : max_body_(o.max_body_bytes), router_(router) {
    header_limit(static_cast<uint32_t>(std::min<int64_t>(o.max_header_bytes, UINT32_MAX)));
    // The bound depends on the route, so it is checked here once the header
    // is in and as the body grows, not by Beast while it reads the fields.
    body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  Refusal refusal = Refusal::kNone;
  std::string method, target;
  int version = 11;
  std::string host;
  HeaderList headers;
  bool expect_continue = false;
  int64_t declared_length = -1;
  std::string body;
  web::BudgetHold hold;
  // Set when the request's route bounds its body itself.
  const BodyLimit* route_limit = nullptr;

 private:
  using sv = beast::string_view;

  void on_request_impl(http::verb, sv method_str, sv target_str, int v,
                       beast::error_code&) override {
    method.assign(method_str.data(), method_str.size());
    target.assign(target_str.data(), target_str.size());
    version = v;
  }
  void on_response_impl(int, sv, int, beast::error_code& ec) override {
    ec = http::error::bad_version;
  }

  void on_field_impl(http::field f, sv name, sv value, beast::error_code&) override {
    std::string_view v(value.data(), value.size());
    switch (f) {
      case http::field::host:
        ++hosts_;
        host = std::string(v);
        return;  // Request::host carries it
      case http::field::transfer_encoding:
        ++transfer_encodings_;
        transfer_encoding_ = std::string(v);
        break;
      case http::field::content_length: {
        uint64_t n = 0;
        // Beast has checked the value; a list of equal lengths reads as its first.
        if (absl::SimpleAtoi(base::ToAbsl(Trim(v.substr(0, v.find(',')))), &n)) {
          declared_length = static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX));
        }
        break;
      }
      case http::field::expect:
        expect_continue = beast::iequals(value, "100-continue");
        break;
      default:
        break;
    }
    headers.emplace_back(std::string(name.data(), name.size()), std::string(v));
  }

  // The framing a proxy in front of us could read differently is refused:
  // any transfer coding but one plain "chunked" (nothing else is decoded, so
  // its body would be read as the next request), one with a length, one on
  // HTTP/1.0, and an HTTP/1.1 request without exactly one Host.
  void on_header_impl(beast::error_code& ec) override {
    const bool chunked =
        transfer_encodings_ == 1 && EqualsFold(Trim(transfer_encoding_), "chunked");
    if ((transfer_encodings_ > 0 && (!chunked || declared_length >= 0 || version < 11)) ||
        (version >= 11 && hosts_ != 1) || hosts_ > 1) {
      return Refuse(Refusal::kBadRequest, ec);
    }
    if (auto t = ParseTarget(target)) route_limit = router_.BodyLimitOf(method, t->path);
    if (declared_length > BodyBound()) return RefuseTooLarge(ec);
  }

  void on_body_init_impl(const boost::optional<uint64_t>&, beast::error_code&) override {}

  size_t on_body_impl(sv data, beast::error_code& ec) override { return Append(data, ec); }

  void on_chunk_header_impl(uint64_t, sv, beast::error_code&) override {}

  size_t on_chunk_body_impl(uint64_t, sv data, beast::error_code& ec) override {
    return Append(data, ec);
  }

  void on_finish_impl(beast::error_code&) override {}

  // The body's bound: its route's, else the server's.
  int64_t BodyBound() const { return route_limit != nullptr ? route_limit->bytes : max_body_; }

  // The body grows its storage in steps (to the declared length at most),
  // each step counted before it is allocated. A step past half the limit goes
  // to the limit, so that the last bytes never copy an almost whole body.
  size_t Append(sv data, beast::error_code& ec) {
    const size_t need = body.size() + data.size();
    if (static_cast<int64_t>(need) > BodyBound()) {
      RefuseTooLarge(ec);
      return 0;
    }
    if (need > body.capacity()) {
      const int64_t limit = declared_length >= 0 ? declared_length : BodyBound();
      const size_t bound = static_cast<size_t>(std::max<int64_t>(limit, 0));
      size_t step =
          std::max(need, std::min<size_t>(std::max<size_t>(2 * body.capacity(), 4096), bound));
      if (step > bound / 2) step = std::max(need, bound);
      if (!hold.TryGrow(static_cast<int64_t>(step) - hold.bytes())) {
        Refuse(Refusal::kBusy, ec);
        return 0;
      }
      body.reserve(step);
    }
    body.append(data.data(), data.size());
    return data.size();
  }

  void Refuse(Refusal r, beast::error_code& ec) {
    refusal = r;
    ec = http::error::bad_value;
  }
  void RefuseTooLarge(beast::error_code& ec) {
    Refuse(route_limit != nullptr ? Refusal::kRouteBodyTooLarge : Refusal::kBodyTooLarge, ec);
  }

  const int64_t max_body_;
  const Router& router_;
  int hosts_ = 0;
  int transfer_encodings_ = 0;
  std::string transfer_encoding_;
};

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

// The router and settings requests are served with; replaced whole when the
// server is updated, while each request keeps the one it began with.
struct Served {
  std::shared_ptr<const Router> router;
  APIOptions opts;
};

// The TLS context new connections of a server's TLS listeners take; a
// reload of the key pair replaces it.
struct TLSSlot {
  std::atomic<std::shared_ptr<ssl::context>> ctx;
};

// What connections share with the server; kept alive by every session.
struct Shared {
  WorkerPool* workers = nullptr;
  std::shared_ptr<base::Logger> log = base::SLogger("http");

  std::mutex mu;
  std::condition_variable cv;
  // Set under mu; read without it on every reply.
  std::atomic<bool> stopping = false;
  int open_sessions = 0;
  std::map<SessionBase*, std::weak_ptr<SessionBase>> sessions;
  std::vector<std::shared_ptr<AcceptorBase>> acceptors;

  bool Stopping() const { return stopping.load(std::memory_order_acquire); }

  // Moves *cur to what is served now; a connection that already holds it
  // (the generation it saw is the latest) takes no lock.
  void Refresh(std::shared_ptr<const Served>* cur, uint64_t* seen) {
    const uint64_t now = generation_.load(std::memory_order_acquire);
    if (*cur != nullptr && *seen == now) return;
    std::lock_guard<std::mutex> lock(served_mu_);
    *cur = served_;
    *seen = now;
  }
  void Set(std::shared_ptr<const Served> next) {
    std::lock_guard<std::mutex> lock(served_mu_);
    served_ = std::move(next);
    generation_.fetch_add(1, std::memory_order_release);
  }

 private:
  std::mutex served_mu_;
  std::shared_ptr<const Served> served_;
  std::atomic<uint64_t> generation_ = 0;
};

// Held by a connection (and by the accept that waits for it) on its I/O
// thread's context.
using IOLease = std::shared_ptr<void>;

// A text/plain reply the server makes itself.
web::HttpReply PlainText(int status, std::string body);

// Beast's own layout of the response header (status line, fields, blank
// line), appended to *out after clearing it.
void SerializeHeader(http::response<http::string_body>& res, std::string* out);

// A reply on its way out. The plain layout writes its header when it covers
// it; any other reply is built as Beast's response, as it is written.
struct Outgoing {
  int status = 200;
  HeaderList headers;
  std::string body;
  bool keep = false;
  bool head = false;
  std::unique_ptr<http::response<http::string_body>> beast;
};

// Takes the reply's parts; builds Beast's response when the plain layout
// does not cover them (which may throw, as Beast does on what it refuses).
Outgoing MakeOutgoing(int status, HeaderList headers, std::string body, bool keep, bool head);

// Sets a Beast-built reply's connection and length fields.
void PreparePayload(Outgoing& o);

// A point in time `d` from now; durations past the clock's range never come.
std::chrono::steady_clock::time_point After(std::chrono::nanoseconds d);

// Streams, sockets and timers bound to their I/O thread's own context: no
// type-erased executor is copied on every operation.
using IOExecutor = asio::io_context::executor_type;
using IOTimer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                           asio::wait_traits<std::chrono::steady_clock>,
                                           IOExecutor>;

template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Stream stream, std::shared_ptr<Shared> sh, std::string peer, std::string remote,
          IOLease lease)
      : stream_(std::move(stream)),
        deadline_timer_(stream_.get_executor()),
        sh_(std::move(sh)),
        peer_(std::move(peer)),
        remote_(std::move(remote)),
        lease_(std::move(lease)) {}

  ~Session() override {
    sh_->log->Debugf("connection %s closed", remote_);
    std::lock_guard<std::mutex> lock(sh_->mu);
    sh_->sessions.erase(this);
    --sh_->open_sessions;
    sh_->cv.notify_all();
  }

  // Registers the session and starts reading on its own I/O thread;
  // `handshake` runs TLS first.
  void Start(bool handshake) {
    {
      std::lock_guard<std::mutex> lock(sh_->mu);
      ++sh_->open_sessions;
      sh_->sessions[this] = this->weak_from_this();
      if (sh_->stopping) return Close();
    }
    sh_->Refresh(&cur_, &cur_generation_);
    sh_->log->Debugf("new connection from %s", remote_);
    asio::post(stream_.get_executor(), [self = this->shared_from_this(), handshake] {
      if (handshake) return self->Handshake();
      self->DoRead();
    });
  }

  void CloseIfIdle() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->idle_) self->Close();
    });
  }

 private:
  auto& Lowest() { return beast::get_lowest_layer(stream_); }
  static constexpr bool kTls = !std::is_same_v<Stream, beast::lowest_layer_type<Stream>>;

  void Handshake() {
    if constexpr (requires { stream_.async_handshake(ssl::stream_base::server, [](auto) {}); }) {
      ExpireAfter(cur_->opts.read_header_timeout);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return self->Close();
                                self->DoRead();
                              });
    }
  }

  void DoRead() {
    idle_ = true;
    in_body_ = false;
    sh_->Refresh(&cur_, &cur_generation_);
    if (!first_) sh_->log->Debugf("connection %s idle", remote_);
    // A long header leaves a large buffer behind; an idle connection keeps
    // only a small one.
    if (buf_.capacity() > kBodyReadStep && buf_.size() < kBodyReadStep) buf_.shrink_to_fit();
    buf_.max_size(std::max(HeaderBufferSize(), buf_.size()));
    // On plain connections a next request's header gets its own time from
    // its first byte: the idle time runs while nothing has come. A TLS
    // stream may hold decrypted bytes the socket does not show, so it keeps
    // the idle time for the whole header. The first bytes are read, not
    // waited for: a wait would re-arm the socket's poll registration on
    // every request.
    if (!first_ && buf_.size() == 0 && !kTls) {
      ExpireAfter(cur_->opts.idle_timeout);
      Lowest().socket().async_read_some(
          buf_.prepare(beast::read_size(buf_, kBodyReadWindow)),
          [self = this->shared_from_this()](beast::error_code ec, size_t n) {
            if (ec) return self->Close();
            self->buf_.commit(n);
            self->ReadHeader(&APIOptions::read_header_timeout);
          });
      return;
    }
    ReadHeader(first_ || !kTls ? &APIOptions::read_header_timeout : &APIOptions::idle_timeout);
  }

  // Each request is served with the router and settings current when its
  // header begins to be read (on plain keep-alive connections, when its first
  // byte has come), so an update reaches idle connections too.
  void ReadHeader(absl::Duration APIOptions::*timeout) {
    sh_->Refresh(&cur_, &cur_generation_);
    parser_.emplace(cur_->opts, *cur_->router);
    ExpireAfter(cur_->opts.*timeout);
    http::async_read_header(
        stream_, buf_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  size_t HeaderBufferSize() const {
    return static_cast<size_t>(std::max<int64_t>(cur_->opts.max_header_bytes, 0)) + kHeaderSlack;
  }

  void OnHeader(beast::error_code ec) {
    idle_ = false;
    first_ = false;
    if (ec) return OnReadError(ec);
    sh_->log->Debugf("connection %s active", remote_);
    // A declared body that cannot fit in what the process may still hold is
    // refused before it is read.
    if (parser_->declared_length > 0 &&
        parser_->declared_length > web::BodyBudget() - web::BodyBudgetHeld()) {
      return Refuse(Refusal::kBusy);
    }
    if (parser_->expect_continue && !parser_->is_done()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      ExpireAfter(cur_->opts.write_timeout);
      return WriteOut({asio::buffer(kContinue.data(), kContinue.size()), asio::const_buffer()},
                      true);
    }
    ReadBody();
  }

  void ReadBody() {
    if (parser_->is_done()) return Dispatch();
    in_body_ = true;
    buf_.max_size(std::max(kBodyReadWindow, buf_.size()));
    // The body's time limit is a timer of its own rather than the deadline,
    // which closes the socket: a body that stops half-way gets 408.
    ExpireNever();
    body_timed_out_ = false;
    body_timer_.emplace(stream_.get_executor(), Chrono(cur_->opts.read_timeout));
    body_timer_->async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->body_timed_out_ = true;
      beast::error_code ignored;
      self->Lowest().socket().cancel(ignored);
    });
    // Body bytes that came with the headers are parsed first, so that a chunk
    // line among them ending in a bare LF is refused without waiting for more.
    OnBodySome(ParseBuffered());
  }

  beast::error_code ParseBuffered() {
    beast::error_code ec;
    while (buf_.size() > 0 && !parser_->is_done()) {
      const size_t used = parser_->put(buf_.data(), ec);
      buf_.consume(used);
      if (ec == http::error::need_more) return {};
      if (ec || used == 0) break;
    }
    return ec;
  }

  // The read room for the body's next piece (see kBodyReadStep), never past
  // the declared length.
  size_t BodyReadRoom() const {
    size_t room = std::clamp(parser_->body.size(), kBodyReadStep, kBodyReadWindow);
    if (parser_->declared_length >= 0 && !parser_->chunked()) {
      room = std::min(room, static_cast<size_t>(parser_->declared_length));
    }
    return room;
  }

  // The body is read piece by piece, so that a chunk line Beast would wait on
  // for ever (it ends in a bare LF) is refused as soon as it is in.
  void ReadBodySome() {
    buf_.reserve(BodyReadRoom());
    http::async_read_some(
        stream_, buf_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnBodySome(ec); });
  }

  void OnBodySome(beast::error_code ec) {
    const bool done = body_timed_out_ || ec || parser_->is_done() || HasBareLF();
    if (!done) return ReadBodySome();
    body_timer_->cancel();
    if (body_timed_out_) return ReadTimeout();
    if (ec) return OnReadError(ec);
    if (!parser_->is_done()) return Refuse(Refusal::kBadRequest);
    Dispatch();
  }

  // Bytes left unparsed while a chunked body is read are the start of a chunk
  // line or of the trailer; a line in them that ends in LF alone never parses.
  bool HasBareLF() const {
    if (!parser_->chunked()) return false;
    const std::string_view rest(static_cast<const char*>(buf_.data().data()), buf_.size());
    for (size_t at = rest.find('\n'); at != std::string_view::npos; at = rest.find('\n', at + 1)) {
      if (at == 0 || rest[at - 1] != '\r') return true;
    }
    return false;
  }

  void ReadTimeout() {
    static const web::HttpReply reply = web::HttpErr(APIErr("read timeout"));
    Reply(reply);
  }

  // A request the parser refused gets its answer; a peer that went away or
  // timed out is closed without one.
  void OnReadError(beast::error_code ec) {
    if (parser_ && parser_->refusal != Refusal::kNone) return Refuse(parser_->refusal);
    if (ec == http::error::header_limit) return Refuse(Refusal::kHeaderTooLarge);
    if (ec == http::error::buffer_overflow) {
      return Refuse(in_body_ ? Refusal::kBadRequest : Refusal::kHeaderTooLarge);
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return Close();
    if (ec.category() == http::make_error_code(http::error::bad_method).category()) {
      return Refuse(Refusal::kBadRequest);
    }
    Close();
  }

  void Refuse(Refusal r) {
    switch (r) {
      case Refusal::kHeaderTooLarge:
        return Reply(PlainText(431, "431 Request Header Fields Too Large"));
      case Refusal::kBodyTooLarge: {
        static const web::HttpReply reply =
            web::HttpRespf(NewAPIErr("request body too large", 413), "request body too large");
        return Reply(reply);
      }
      case Refusal::kRouteBodyTooLarge:
        return Reply(parser_->route_limit->too_large);
      case Refusal::kBusy: {
        static const web::HttpReply reply = [] {
          const web::MsgError busy = ServerBusyErr();
          return web::HttpRespf(busy.Err, busy.Message);
        }();
        return Reply(reply);
      }
      case Refusal::kNone:
      case Refusal::kBadRequest:
        break;
    }
    Reply(PlainText(400, "400 Bad Request"));
  }

  void Dispatch() {
    ExpireNever();
    RequestParser& p = *parser_;
    const bool keep = p.keep_alive();
    auto target = ParseTarget(p.target);
    if (!target) return Reply(PlainText(400, "400 Bad Request"));
    Request r;
    r.method = std::move(p.method);
    r.path = std::move(target->path);
    r.raw_query = std::move(target->raw_query);
    r.proto = p.version == 10 ? "HTTP/1.0" : "HTTP/1.1";
    r.host = std::move(p.host);
    r.headers = std::move(p.headers);
    if (p.declared_length >= 0 && !p.chunked()) r.content_length = p.declared_length;
    r.body = std::move(p.body);
    r.peer = peer_;
    r.remote_addr = remote_;
    const bool head = r.method == "HEAD";
    // A route that never waits answers on this connection's own I/O thread; the
    // others go to the workers, so that they cannot hold an I/O thread.
    if (cur_->router->NeverBlocks(r.method, r.path)) {
      const web::BudgetHold served = std::move(p.hold);
      return Write(Respond(std::move(r), keep, head));
    }
    sh_->workers->Post([self = this->shared_from_this(), r = std::move(r),
                        hold = std::move(p.hold), keep, head]() mutable {
      auto res = self->Respond(std::move(r), keep, head);
      asio::post(self->stream_.get_executor(),
                 [self, res = std::move(res)]() mutable { self->Write(std::move(res)); });
    });
  }

  // Runs the router for one request and makes its reply.
  Outgoing Respond(Request r, bool keep, bool head) {
    Outgoing o;
    // Nothing a handler or a header it sets may throw leaves this thread:
    // the request gets a 500 instead.
    try {
      Context c(std::move(r));
      try {
        cur_->router->Serve(c);
      } catch (...) {
        c.Write(500, "", "");
      }
      Response& out = c.response();
      o = MakeOutgoing(out.status, std::move(out.headers), std::move(out.body), keep, head);
    } catch (const std::exception& e) {
      sh_->log->Errorf("request from %s failed: %s", remote_, e.what());
      o = MakeOutgoing(500, {}, {}, keep, head);
    }
    PreparePayload(o);
    return o;
  }

  // A reply the server makes itself, before any route runs; the connection
  // closes after it.
  void Reply(const web::HttpReply& reply) {
    HeaderList headers = {{"X-Quorvel", Version() + "/" + HostName()},
                          {"Content-Type", reply.content_type}};
    if (reply.nosniff) headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (reply.status == 503) headers.emplace_back("Retry-After", "1");
    Outgoing o = MakeOutgoing(reply.status, std::move(headers), reply.body, false, false);
    PreparePayload(o);
    linger_ = true;
    parser_.reset();
    Write(std::move(o));
  }

  // The header is laid out into the connection's own buffer, which keeps its
  // storage from one reply to the next, and goes out with the body in one
  // gathered write. A server that is stopping closes the connection after it.
  void Write(Outgoing o) {
    const bool stopping = sh_->Stopping();
    if (o.beast) {
      if (stopping) o.beast->keep_alive(false);
      keep_alive_ = o.beast->keep_alive();
      SerializeHeader(*o.beast, &header_out_);
      body_out_ = std::move(o.beast->body());
    } else {
      LayOutPlainHeader(o.status, o.headers, o.body.size(), o.keep, stopping, &header_out_);
      keep_alive_ = o.keep && !stopping;
      body_out_ = std::move(o.body);
      if (o.head) body_out_.clear();
    }
    const std::array<asio::const_buffer, 2> out = {asio::buffer(header_out_),
                                                   asio::buffer(body_out_)};
    ExpireAfter(cur_->opts.write_timeout);
    WriteOut(out, false);
  }

  // Writes a reply, or with `interim` the 100 that lets the body come: one
  // write operation serves both.
  void WriteOut(const std::array<asio::const_buffer, 2>& out, bool interim) {
    asio::async_write(stream_, out,
                      [self = this->shared_from_this(), interim](beast::error_code ec, size_t) {
                        if (interim) {
                          if (ec) return self->Close();
                          return self->ReadBody();
                        }
                        if (!ec && self->linger_) return self->Linger();
                        if (ec || !self->keep_alive_) return self->Close();
                        std::string().swap(self->body_out_);
                        self->DoRead();
                      });
  }

  // Half-closes, then reads and drops what the client still sends until it
  // closes, kLingerBytes have come or kLingerTime has passed.
  void Linger() {
    std::string().swap(body_out_);
    beast::error_code ec;
    Lowest().socket().shutdown(asio::socket_base::shutdown_send, ec);
    if (ec) return Close();
    buf_.clear();
    buf_.shrink_to_fit();
    ExpireAt(After(kLingerTime));
    DrainSome();
  }

  void DrainSome() {
    Lowest().async_read_some(asio::buffer(drain_.data(), drain_.size()),
                             [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                               self->drained_ += n;
                               if (ec || self->drained_ >= kLingerBytes) return self->Close();
                               self->DrainSome();
                             });
  }

  // The connection's time limit. The stream's own would arm and cancel its
  // timer around every read and write; this deadline only moves, and its
  // timer, armed for the earliest deadline it was asked for, closes the
  // socket when it fires past the deadline (what the stream's would do) or
  // waits again for a later one.
  void ExpireAfter(absl::Duration d) { ExpireAt(After(Chrono(d))); }
  void ExpireNever() { deadline_ = std::chrono::steady_clock::time_point::max(); }
  void ExpireAt(std::chrono::steady_clock::time_point at) {
    deadline_ = at;
    if (at >= armed_for_) return;
    armed_for_ = at;
    deadline_timer_.expires_at(at);
    deadline_timer_.async_wait(
        [weak = this->weak_from_this(), arming = ++arming_](beast::error_code ec) {
          auto self = weak.lock();
          if (ec || !self || arming != self->arming_) return;
          self->OnDeadline();
        });
  }
  void OnDeadline() {
    armed_for_ = std::chrono::steady_clock::time_point::max();
    if (deadline_ == std::chrono::steady_clock::time_point::max()) return;
    if (std::chrono::steady_clock::now() < deadline_) return ExpireAt(deadline_);
    beast::error_code ignored;
    Lowest().socket().close(ignored);
  }

  void Close() {
    beast::error_code ec;
    auto& s = Lowest().socket();
    s.shutdown(asio::socket_base::shutdown_send, ec);
    s.close(ec);
  }

  Stream stream_;
  IOTimer deadline_timer_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point armed_for_ = std::chrono::steady_clock::time_point::max();
  uint64_t arming_ = 0;
  std::shared_ptr<Shared> sh_;
  std::shared_ptr<const Served> cur_;
  uint64_t cur_generation_ = 0;
  std::string peer_, remote_;
  IOLease lease_;  // counts the connection on its I/O thread
  beast::flat_buffer buf_;
  std::optional<RequestParser> parser_;
  std::array<char, 4096> drain_;
  size_t drained_ = 0;
  bool linger_ = false;
  bool in_body_ = false;
  bool keep_alive_ = false;
  std::string header_out_, body_out_;
  std::optional<IOTimer> body_timer_;
  bool body_timed_out_ = false;
  bool first_ = true;
  bool idle_ = true;
};

using TcpStream = beast::basic_stream<tcp, IOExecutor>;
using LocalStream = beast::basic_stream<local, IOExecutor>;
using TcpSocket = tcp::socket::rebind_executor<IOExecutor>::other;
using LocalSocket = local::socket::rebind_executor<IOExecutor>::other;

// Serve one accepted connection over TLS with `ctx`, and one over a Unix
// socket (session_tls_unix.cc).
void StartTlsSession(TcpSocket socket, ssl::context& ctx, std::shared_ptr<Shared> sh,
                     std::string peer, std::string remote, IOLease lease);
void StartUnixSession(LocalSocket socket, std::shared_ptr<Shared> sh, IOLease lease);

}  // namespace qv::httpapi::serving
