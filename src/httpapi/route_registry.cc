/*
 * Keeps a process-wide table of routes that may be registered before any router exists, and copies
 * it into a router on request. The Reg functions fill the table, AddNewRegistedAPIs hands its
 * paths to a white list, and ApplyRegistedAPIs turns each entry into a handler chain and mounts
 * it. A mounted router is not touched by later changes to the table. The functions that use the
 * table take the package lock themselves, and it is not recursive, so a caller must not already
 * hold it.
 */
#include "httpapi/route_registry.h"

#include <map>

#include "absl/strings/ascii.h"
#include "base/go_quote.h"
#include "base/logger.h"
#include "base/strview.h"
#include "httpapi/router.h"

namespace qv::httpapi {
namespace {

// One registered route. Which of the two handler fields is set tells ApplyRegistedAPIs how to
// build the chain.
struct RouteInfo {
  std::string Method;
  std::string Path;
  Handler handler_deprecated;  // plain handler (RegHTTPHandler)
  APIHandler handler;          // API handler (RegHTTPRoute)
  std::shared_ptr<const BodyLimit> body_limit;
};

struct Registry {
  std::map<std::string, RouteInfo> routes;
  std::shared_ptr<RequestLimiter> limiter;
};

// Allocated once and never destroyed, so it stays usable while other static objects are torn down.
// Callers hold PackageLock().
Registry& R() {
  static Registry* r = new Registry();
  return *r;
}

std::string Upper(std::string_view s) { return absl::AsciiStrToUpper(base::ToAbsl(s)); }

bool Mountable(const std::string& m) {
  for (const char* ok : {"GET", "PUT", "HEAD", "POST", "PATCH", "DELETE", "OPTIONS"}) {
    if (m == ok) return true;
  }
  return false;
}

}  // namespace

std::mutex& PackageLock() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

void RegHTTPHandler(std::string_view method, std::string_view path, Handler handler,
                    std::string_view name, std::shared_ptr<const BodyLimit> body_limit) {
  std::lock_guard<std::mutex> lock(PackageLock());
  std::string m = Upper(method);
  auto log = base::SLogger("http");
  // The key joins method and path, as in "GET/v1/ping". try_emplace leaves an existing entry
  // alone, and a new one is empty until it is filled below, still under the same lock.
  auto [it, added] = R().routes.try_emplace(m + std::string(path));
  if (!added) {
    log->Warnf("failed to register %s %s by handler %s to HTTP server: route exists", m,
               base::Quote(path), name);
    return;
  }
  log->Infof("register %s %s by handler %s to HTTP server", m, base::Quote(path), name);
  it->second = RouteInfo{m, std::string(path), std::move(handler), nullptr, std::move(body_limit)};
}

void RegHTTPRoute(std::string_view method, std::string_view path, APIHandler handler) {
  std::lock_guard<std::mutex> lock(PackageLock());
  std::string m = Upper(method);
  auto [it, added] = R().routes.try_emplace(m + std::string(path));
  if (!added) {
    base::SLogger("http")->Warnf("failed to register %s@%s to router: route exist.", path, m);
    return;
  }
  it->second = RouteInfo{m, std::string(path), nullptr, std::move(handler)};
}

void RemoveHTTPRoute(std::string_view method, std::string_view path) {
  std::lock_guard<std::mutex> lock(PackageLock());
  R().routes.erase(Upper(method) + std::string(path));
}

void CleanHTTPHandler() {
  std::lock_guard<std::mutex> lock(PackageLock());
  R().routes.clear();
}

void SetRegistryLimiter(std::shared_ptr<RequestLimiter> limiter) {
  std::lock_guard<std::mutex> lock(PackageLock());
  R().limiter = std::move(limiter);
}

void AddNewRegistedAPIs(std::vector<std::string>* public_apis) {
  std::lock_guard<std::mutex> lock(PackageLock());
  auto log = base::SLogger("http");
  for (const auto& [key, info] : R().routes) {
    log->Infof("add %s(method %s) to API white list", base::Quote(info.Path),
               base::Quote(info.Method));
    public_apis->push_back(info.Path);
  }
}

void ApplyRegistedAPIs(Router* router) {
  std::lock_guard<std::mutex> lock(PackageLock());
  auto log = base::SLogger("http");
  const HandlerWrapper enveloped{true};
  // The map is ordered by key, so routes mount sorted by method and then path, not in the order of
  // registration. When two have the same shape, the one that sorts first stays.
  for (const auto& [key, info] : R().routes) {
    log->Infof("register %s@%s to HTTP server", info.Method, info.Path);
    if (!Mountable(info.Method)) continue;
    HandlerChain chain;
    // API handlers get the limiter through the wrapper; plain handlers get it as a middleware
    // placed before them.
    if (info.handler) {
      chain.push_back(enveloped.RawHTTPWrapper(R().limiter, info.handler));
    } else {
      chain = {LimiterMiddleware(R().limiter), info.handler_deprecated};
    }
    // A refused route is logged and the loop goes on. Its body limit must not be applied, since
    // LimitBody looks up by method and path and could change the route that was already there.
    if (absl::Status s = router->Handle(info.Method, info.Path, std::move(chain)); !s.ok()) {
      log->Errorf("register %s@%s to HTTP server failed: %s", info.Method, info.Path,
                  base::ToStd(s.message()));
    } else if (info.body_limit != nullptr) {
      router->LimitBody(info.Method, info.Path, info.body_limit);
    }
  }
}

}  // namespace qv::httpapi
