#include "httpapi/lifecycle.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/install_paths.h"
#include "base/logger.h"
#include "base/sem.h"
#include "base/strview.h"
#include "httpapi/listener.h"
#include "httpapi/route_registry.h"
#include "httpapi/server.h"
#include "httpapi/setup_router.h"

namespace qv::httpapi {
namespace {

constexpr auto kRetryPause = std::chrono::seconds(1);
constexpr absl::Duration kShutdownDeadline = absl::Seconds(10);

// The pair of close-once signals of one start.
struct Signals {
  std::shared_ptr<base::Sem> reload = std::make_shared<base::Sem>();
  std::shared_ptr<base::Sem> completed = std::make_shared<base::Sem>();
};

struct State {
  std::mutex mu;
  std::shared_ptr<Signals> current;  // absent before the first start
  const base::Sem* exit = nullptr;
  HttpServerConf last_conf;
  std::mutex reload_mu;    // one server restart at a time
  std::jthread restarted;  // the HTTPStart of the latest restart
  // The reload lock: one agent reload at a time, and no router is built or
  // settings read while one is half done.
  std::mutex steps_mu;
  // One thread runs the server restarts in turn; requests that come while
  // one waits to run are served by it.
  std::condition_variable restart_cv;
  bool restart_pending = false;  // under mu
  std::jthread restarter;
  std::vector<std::shared_ptr<Server>> retired;  // stopped past their deadline
  // The server of the current start and the settings its listeners were
  // opened with, under mu.
  std::shared_ptr<Server> live;
  APIOptions live_api;
  ReloadHooks hooks;
};

State& S() {
  static State* s = new State();
  return *s;
}

std::shared_ptr<base::Logger> Log() { return base::SLogger("http"); }

// A server that no longer serves every listener of its start is not updated
// in place: the next reload starts anew and opens them again.
void NotLive(const Server* server) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (S().live.get() == server) S().live.reset();
}

// Waits for `pause`; false when the start should end instead.
bool Pause(const Signals& sig, const base::Sem& exit) {
  sig.reload->WaitFor(kRetryPause);
  return !exit.IsClosed() && !sig.reload->IsClosed();
}

void TryStartServer(const APIOptions& api, Server* server, const Signals& sig,
                    const base::Sem& exit) {
  auto log = Log();
  while (!exit.IsClosed()) {
    if (sig.reload->IsClosed()) {
      log->Info("tryStartServer reload detected");
      sig.completed->Close();
      return;
    }
    if (PortInUse(api.listen)) {
      log->Warnf("start server at %s, port is already used", api.listen);
      Pause(sig, exit);
      continue;
    }
    auto listener = InitListener(api.listen, api.socket_mode);
    if (!listener.ok()) {
      log->Errorf("initListener failed: %s", base::ToStd(listener.status().message()));
      NotLive(server);
      return;
    }
    absl::Status last;
    for (int retry = 0;; ++retry) {
      if (api.TLSConfigured()) {
        // A configured TLS pair is never replaced by plain HTTP, even when
        // its files are missing.
        log->Infof("try start server with tls at %s cert: %s privkey: %s", api.listen, api.tls_cert,
                   api.tls_privkey);
        last = server->ServeTLS(*listener, api.tls_cert, api.tls_privkey);
      } else {
        log->Infof("try start server at %s(retrying %d)...", api.listen, retry);
        last = server->Serve(*listener);
      }
      if (IsServerClosed(last)) break;
      log->Warnf("start server at %s failed: %s, retrying(%d)...", api.listen,
                 base::ToStd(last.message()), retry);
      if (!Pause(sig, exit)) break;
    }
    log->Debugf("server(%s) stopped on: %s", api.listen, base::ToStd(last.message()));
    return;
  }
  log->Info("tryStartServer exit");
}

void TryStartUDSServer(const APIOptions& api, Server* server, const Signals& sig,
                       const base::Sem& exit) {
  auto log = Log();
  if (exit.IsClosed()) {
    log->Info("tryStartServer exit");
    return;
  }
  if (sig.reload->IsClosed()) {
    log->Info("tryStartServer reload detected");
    sig.completed->Close();
    return;
  }
  auto listener = InitUnixListener(api.listen_socket, api.socket_mode);
  if (!listener.ok()) {
    log->Errorf("init uds listener failed: %s", base::ToStd(listener.status().message()));
    NotLive(server);
    return;
  }
  log->Infof("try start uds server, path %s ...", api.listen_socket);
  absl::Status s = server->Serve(*listener);
  if (IsServerClosed(s)) {
    log->Infof("uds server(%s) stopped on: %s", api.listen_socket, base::ToStd(s.message()));
    return;
  }
  log->Errorf("start server failed: %s", base::ToStd(s.message()));
}

void Run(HttpServerConf conf, std::shared_ptr<Signals> sig, const base::Sem& exit) {
  auto log = Log();
  log->Debugf("HTTP bind addr:%s", conf.api.listen);
  std::shared_ptr<const Router> router;
  {
    std::lock_guard<std::mutex> steps(S().steps_mu);
    router = SetupRouter(&conf);
  }
  auto server = std::make_shared<Server>(router, conf.api);
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (S().current == sig) {
      S().live = server;
      S().live_api = conf.api;
    }
  }
  {
    std::jthread tcp([&] {
      TryStartServer(conf.api, server.get(), *sig, exit);
      log->Info("http server exit");
    });
    std::jthread uds;
    if (!conf.api.listen_socket.empty()) {
      uds = std::jthread([&] {
        TryStartUDSServer(conf.api, server.get(), *sig, exit);
        log->Info("http(uds) server exit");
      });
    }
    log->Debug("http server started");
    while (!exit.IsClosed() && !sig->reload->IsClosed()) {
      sig->reload->WaitFor(std::chrono::milliseconds(50));
    }
    const bool reload = !exit.IsClosed();
    if (reload) log->Info("[HttpServer] reload detected");
    NotLive(server.get());
    if (server->Shutdown(kShutdownDeadline)) {
      log->Info("http server shutdown ok");
    } else {
      log->Error("Failed of http server shutdown, err: context deadline exceeded");
      std::lock_guard<std::mutex> lock(S().mu);
      S().retired.push_back(server);
    }
  }  // the listener tasks have returned
  if (exit.IsClosed()) {
    // Later reloads find no server to restart (and no exit signal that may
    // be gone by then).
    std::lock_guard<std::mutex> lock(S().mu);
    if (S().current == sig) {
      S().current.reset();
      S().exit = nullptr;
    }
  } else {
    log->Debug("[HttpServer] before reload completed");
    sig->completed->Close();
    log->Debug("[HttpServer] after reload completed");
  }
}

absl::Status ReloadTimeout() { return absl::DeadlineExceededError("reload timeout"); }

// Settings under which the listeners of a start serve on unchanged; with
// TLS the key pair is read again on them.
bool SameListeners(const APIOptions& a, const APIOptions& b) {
  return a.listen == b.listen && a.listen_socket == b.listen_socket &&
         a.socket_mode == b.socket_mode && a.TLSConfigured() == b.TLSConfigured();
}

// Serves `conf` on the running server when its listeners can stay; false
// when a new start is needed.
bool UpdateInPlace(HttpServerConf& conf) {
  State& st = S();
  std::shared_ptr<Server> live;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    if (st.live == nullptr || !SameListeners(st.live_api, conf.api)) return false;
    live = st.live;
    st.last_conf = conf;
  }
  Log()->Info("[HttpServer] listeners unchanged, serving the new settings on them");
  if (conf.api.TLSConfigured()) {
    // Renewed certificates are read; a pair that no longer loads leaves the
    // one in use serving.
    if (absl::Status s = live->ReloadTLS(conf.api.tls_cert, conf.api.tls_privkey); !s.ok()) {
      Log()->Errorf("[HttpServer] tls key pair kept: %s", s.message());
    }
  }
  auto router = SetupRouter(&conf);
  live->Update(std::move(router), conf.api);
  return true;
}

}  // namespace

void HTTPStart(HttpServerConf conf, const base::Sem* exit) {
  const base::Sem& ex = exit ? *exit : base::Exit();
  auto sig = std::make_shared<Signals>();
  {
    std::lock_guard<std::mutex> lock(S().mu);
    S().current = sig;
    S().exit = &ex;
    S().last_conf = conf;
  }
  Run(std::move(conf), std::move(sig), ex);
}

void ReloadTheNormalServer(HttpServerConf conf) {
  State& st = S();
  std::lock_guard<std::mutex> serial(st.reload_mu);
  std::shared_ptr<Signals> old;
  const base::Sem* exit = nullptr;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    old = st.current;
    exit = st.exit;
  }
  if (!old || exit->IsClosed()) return;
  if (UpdateInPlace(conf)) return;
  old->reload->Close();
  Log()->Debug("[HttpServer] check wait");
  while (!old->completed->WaitFor(std::chrono::milliseconds(100))) {
    if (exit->IsClosed()) return;
  }
  Log()->Info("[HttpServer] reload stopped");
  if (st.restarted.joinable()) st.restarted.join();
  auto sig = std::make_shared<Signals>();
  {
    std::lock_guard<std::mutex> lock(st.mu);
    st.current = sig;
    st.last_conf = conf;
  }
  st.restarted = std::jthread([conf = std::move(conf), sig, exit]() mutable {
    Run(std::move(conf), std::move(sig), *exit);
    Log()->Info("restarted http server task exited");
  });
}

void SetReloadHooks(ReloadHooks hooks) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().hooks = std::move(hooks);
}

void UnderReloadLock(const std::function<void()>& fn) {
  std::lock_guard<std::mutex> one(S().steps_mu);
  fn();
}

absl::Status ReloadQuorvel(absl::Time deadline) {
  std::lock_guard<std::mutex> one(S().steps_mu);
  ReloadHooks hooks;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    hooks = S().hooks;
  }
  auto log = Log();
  // The inputs register their routes again into an emptied registry.
  std::function<absl::Status()> run_inputs = [&] {
    CleanHTTPHandler();
    if (hooks.package_routes) hooks.package_routes();
    return hooks.run_inputs ? hooks.run_inputs() : absl::OkStatus();
  };
  struct Step {
    const char* before;
    std::function<absl::Status()> fn;
    const char* failed;
  };
  const Step steps[] = {
      {"before ReloadCheckInputCfg", hooks.check_input_cfg, "ReloadCheckInputCfg"},
      {"before ReloadCheckPipelineCfg", {}, ""},
      {"before ReloadMainConfig", hooks.reload_main_config, "ReloadMainConfig"},
      {"before StopInputs", hooks.stop_inputs, "StopInputs"},
      {"before ReloadInputConfig", hooks.reload_input_config, "ReloadInputConfig"},
      {"before set pipelines", hooks.load_pipelines, "set pipelines"},
      {"before RunInputs", run_inputs, "RunInputs"},
  };
  for (const Step& step : steps) {
    if (absl::Now() >= deadline) return ReloadTimeout();
    log->Info(step.before);
    if (!step.fn) continue;
    if (absl::Status s = step.fn(); !s.ok()) {
      log->Errorf("%s failed: %s", step.failed, base::ToStd(s.message()));
      return s;
    }
  }
  if (absl::Now() >= deadline) return ReloadTimeout();
  log->Info("before ReloadTheNormalServer");
  ReloadHTTPServer();
  return absl::OkStatus();
}

void ReloadHTTPServer() {
  State& st = S();
  std::lock_guard<std::mutex> lock(st.mu);
  st.restart_pending = true;
  if (!st.restarter.joinable()) {
    st.restarter = std::jthread([&st](std::stop_token stop) {
      std::unique_lock<std::mutex> lock(st.mu);
      for (;;) {
        st.restart_cv.wait(lock, [&] { return st.restart_pending || stop.stop_requested(); });
        if (!st.restart_pending) return;
        st.restart_pending = false;
        lock.unlock();
        HttpServerConf next;
        {
          std::lock_guard<std::mutex> steps(st.steps_mu);
          ReloadHooks hooks;
          {
            std::lock_guard<std::mutex> hold(st.mu);
            hooks = st.hooks;
            next = st.last_conf;
          }
          if (hooks.server_conf) next = hooks.server_conf();
        }
        next.req_limiter = LimiterFromOptions(next.api);
        ReloadTheNormalServer(std::move(next));
        lock.lock();
      }
    });
  }
  st.restart_cv.notify_all();
}

void WaitHTTPServers() {
  State& st = S();
  std::jthread restarter;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    restarter.swap(st.restarter);
  }
  if (restarter.joinable()) {
    restarter.request_stop();
    {
      std::lock_guard<std::mutex> lock(st.mu);
      st.restart_cv.notify_all();
    }
    restarter.join();  // a pending restart runs first (and finds the exit signal closed)
  }
  {
    std::lock_guard<std::mutex> serial(st.reload_mu);
    if (st.restarted.joinable()) st.restarted.join();
  }
  std::lock_guard<std::mutex> lock(st.mu);
  st.retired.clear();
}

}  // namespace qv::httpapi
