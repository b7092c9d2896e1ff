#pragma once
// Routes that inputs and packages register at run time; the router mounts
// them when it is built (each server start), so a change takes effect at the
// next start. Keyed by upper-case method + path; the first registration of a
// key stays. Every operation runs under the package lock, never held while a
// registered handler runs.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "httpapi/handler.h"

namespace qv::httpapi {

class Router;
struct BodyLimit;

// The package lock: guards the registry, the addition of registered paths to
// the white list and the copy of the API settings into a server record.
std::mutex& PackageLock();

// `name` is the handler's printable name for the log lines; `body_limit`
// (optional) replaces the server's body bound for this route.
void RegHTTPHandler(std::string_view method, std::string_view path, Handler handler,
                    std::string_view name = "",
                    std::shared_ptr<const BodyLimit> body_limit = nullptr);
void RegHTTPRoute(std::string_view method, std::string_view path, APIHandler handler);
// The method is upper-cased here too, so a route removes with the method it
// was registered with in any case.
void RemoveHTTPRoute(std::string_view method, std::string_view path);
void CleanHTTPHandler();

// Limiter of the registered routes; unset (nullptr) means unlimited.
void SetRegistryLimiter(std::shared_ptr<RequestLimiter> limiter);

// Appends every registered route's path to *public_apis (once per method).
void AddNewRegistedAPIs(std::vector<std::string>* public_apis);
// Mounts every registered route with one of GET PUT HEAD POST PATCH DELETE
// OPTIONS; a collision with a route already mounted is logged and skipped.
void ApplyRegistedAPIs(Router* router);

}  // namespace qv::httpapi
