/*
 * Dials a websocket for one side operation and serves it on a thread of its own. WsSideConn takes
 * the request in ReadMessage under a time limit; then a watcher reads on, so that Send and
 * PeerStays learn of a lost peer through gone_. Started threads sit in one process-wide list and
 * are joined by the next start or by WaitSideConnections.
 */
#include "httpapi/zcx_side_conn.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "base/sem.h"
#include "zcx/ws_conn.h"

namespace qv::httpapi {
namespace zcx_side_conn {
namespace {

std::chrono::nanoseconds Std(absl::Duration d) { return absl::ToChronoNanoseconds(d); }

// After the request has come, a watcher keeps one read pending, so the
// connection knows at once when the peer closes or the link breaks. Frames
// the peer sends afterwards are dropped.
class WsSideConn final : public SideConn {
 public:
  WsSideConn(std::shared_ptr<zcx::WsConn> ws, SideConnTimeouts t) : ws_(std::move(ws)), t_(t) {}

  ~WsSideConn() override {
    // Closing first makes the watcher's pending Read fail, which ends its loop; a join before the
    // close could last as long as the peer stays.
    ws_->Close();
    if (watcher_.joinable()) watcher_.join();
  }

  absl::StatusOr<std::string> ReadMessage() override {
    // The read has no deadline of its own: a peer that stays silent past
    // the request wait is cut off.
    auto frame = std::make_shared<std::optional<absl::StatusOr<zcx::Frame>>>();
    auto got = std::make_shared<base::Sem>();
    std::thread reader([ws = ws_, frame, got] {
      *frame = ws->Read();
      got->Close();
    });
    // Closing the socket frees a reader stuck in Read, so the join returns after a timeout too.
    // The watcher starts only after that join, or it could take the request frame itself.
    if (!got->WaitFor(Std(t_.request))) ws_->Close();
    reader.join();
    StartWatcher();
    if (!frame->has_value() || !(*frame)->ok()) {
      return frame->has_value() ? (*frame)->status()
                                : absl::DeadlineExceededError("no request came");
    }
    return std::move((**frame)->data);
  }

  absl::Status SendText(std::string_view json) override { return Send(json, true); }
  absl::Status SendBinary(std::string_view bytes) override { return Send(bytes, false); }

  bool PeerStays(absl::Duration d) override {
    StartWatcher();
    // True only once all of d has passed with the link up; a peer that leaves ends the wait early
    // with false.
    return !gone_.WaitFor(Std(d));
  }

 private:
  absl::Status Send(std::string_view bytes, bool text) {
    if (gone_.IsClosed()) return absl::UnavailableError("the peer has gone");
    return ws_->Write(bytes, text, Std(t_.send));
  }

  void StartWatcher() {
    // A joinable watcher_ means one was started, even if its loop has since ended. The check takes
    // no lock, so calls must come from one thread.
    if (watcher_.joinable()) return;
    watcher_ = std::thread([this] {
      while (ws_->Read().ok()) {
      }
      gone_.Close();
    });
  }

  std::shared_ptr<zcx::WsConn> ws_;
  SideConnTimeouts t_;
  base::Sem gone_;
  std::thread watcher_;
};

// running owns the threads and finished points at those that are done; std::list keeps these
// iterators valid while other entries come and go.
struct Threads {
  std::mutex mu;
  std::condition_variable idle;
  std::list<std::thread> running;
  std::list<std::list<std::thread>::iterator> finished;
};
Threads& SideThreads() {
  static auto* t = new Threads();
  return *t;
}

void ReapLocked(Threads& t) {
  for (auto it : t.finished) {
    it->join();
    t.running.erase(it);
  }
  t.finished.clear();
}

}  // namespace
}  // namespace zcx_side_conn

absl::StatusOr<std::unique_ptr<SideConn>> DialSideConnection(std::string_view url,
                                                             std::string_view conn_id,
                                                             SideConnTimeouts timeouts) {
  zcx::DialOptions opts{.header_name = std::string(kSideConnectionIDHeader),
                        .header_value = std::string(conn_id),
                        .handshake_timeout = absl::ToChronoNanoseconds(timeouts.handshake)};
  static const base::Sem never;
  auto ws = zcx::DialWebsocket(url, opts, never);
  if (!ws.ok()) return ws.status();
  return std::make_unique<zcx_side_conn::WsSideConn>(*std::move(ws), timeouts);
}

void StartSideConnection(std::unique_ptr<SideConn> conn, std::function<LogFiles()> descriptor) {
  using namespace zcx_side_conn;
  Threads& t = SideThreads();
  // Held until *self has its thread: a connection that ends at once must wait for mu before it
  // enters finished, so no empty slot is joined.
  std::lock_guard lock(t.mu);
  ReapLocked(t);
  t.running.emplace_front();
  auto self = t.running.begin();
  *self = std::thread(
      [&t, self, conn = std::move(conn), descriptor = std::move(descriptor)]() mutable {
        ServeSideConnection(*conn, descriptor);
        // Destroyed before the thread reports itself finished, so WaitSideConnections returns with
        // the connections gone.
        conn.reset();
        std::lock_guard done(t.mu);
        t.finished.push_back(self);
        t.idle.notify_all();
      });
}

void WaitSideConnections() {
  using namespace zcx_side_conn;
  Threads& t = SideThreads();
  std::unique_lock lock(t.mu);
  t.idle.wait(lock, [&] { return t.finished.size() == t.running.size(); });
  ReapLocked(t);
}

}  // namespace qv::httpapi
