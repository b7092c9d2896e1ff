/*
 * Holds routes as lists of path segments and finds the one for a request by scanning them all.
 * Handle checks a new route for collisions and stores it with a copy of the global middleware in
 * front; groups add their prefix and middleware and then go through the same call. Match is the
 * single lookup behind Serve, NeverBlocks and BodyLimitOf, so the three agree on which route a
 * request belongs to. Global middleware has to be added before the routes that need it, and
 * mounting has to end before requests are served, because nothing here locks.
 */
#include "httpapi/router.h"

#include "absl/container/inlined_vector.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/strview.h"

namespace qv::httpapi {
namespace {

// Empty pieces are kept: "/a/b" gives "", "a", "b", and "/a/" gives "", "a", "". A trailing slash
// therefore makes a different route.
std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> out;
  for (absl::string_view s : absl::StrSplit(base::ToAbsl(path), '/')) out.emplace_back(s);
  return out;
}

bool IsParam(const std::string& segment) { return !segment.empty() && segment[0] == ':'; }

void NotFoundText(Context& c) { c.Write(404, "text/plain", "404 page not found"); }

}  // namespace

absl::Status Router::Handle(std::string_view method, std::string_view path, HandlerChain handlers) {
  if (path.empty() || path[0] != '/') {
    return absl::InvalidArgumentError(
        absl::StrCat("path must begin with '/': ", base::ToAbsl(path)));
  }
  std::vector<std::string> segments = Split(path);
  for (const Route& r : routes_) {
    if (r.method != method || r.segments.size() != segments.size()) continue;
    bool same = true;
    for (size_t i = 0; i < segments.size() && same; ++i) {
      // Two parameters are the same whatever their names, but a parameter and a static segment
      // differ, so "/a/:id" and "/a/static" can both be mounted.
      same = IsParam(r.segments[i]) ? IsParam(segments[i]) : r.segments[i] == segments[i];
    }
    if (same) {
      return absl::AlreadyExistsError(
          absl::StrCat(base::ToAbsl(method), " ", base::ToAbsl(path), ": route exists"));
    }
  }
  // The global middleware is copied now, so a Use() after this point does not reach the route.
  auto chain = std::make_shared<HandlerChain>(global_);
  chain->insert(chain->end(), handlers.begin(), handlers.end());
  routes_.push_back({std::string(method), std::move(segments), std::move(chain)});
  return absl::OkStatus();
}

absl::Status Router::HandleNonBlocking(std::string_view method, std::string_view path,
                                       HandlerChain handlers) {
  absl::Status s = Handle(method, path, std::move(handlers));
  // A successful Handle has just appended the route, so back() is the new one. After an error it
  // would be some other route.
  if (s.ok()) routes_.back().never_blocks = true;
  return s;
}

bool Router::NeverBlocks(const std::string& method, std::string_view path) const {
  if (global_blocks_) return false;
  std::vector<std::pair<std::string, std::string>> params;
  const Route* r = Match(method, path, &params);
  return r != nullptr && r->never_blocks;
}

bool Router::LimitBody(std::string_view method, std::string_view path,
                       std::shared_ptr<const BodyLimit> limit) {
  // Compares the segments as written, parameter names included: a route mounted as "/a/:x" is not
  // found by "/a/:y" or by "/a/7".
  const std::vector<std::string> segments = Split(path);
  for (Route& r : routes_) {
    if (r.method != method || r.segments != segments) continue;
    any_body_limit_ = true;
    r.body_limit = std::move(limit);
    return true;
  }
  return false;
}

// The returned pointer belongs to the route, so it lasts only as long as the router keeps that
// route and its limit.
const BodyLimit* Router::BodyLimitOf(const std::string& method, std::string_view path) const {
  if (!any_body_limit_) return nullptr;  // no lookup for the common case
  std::vector<std::pair<std::string, std::string>> params;
  const Route* r = Match(method, path, &params);
  return r != nullptr ? r->body_limit.get() : nullptr;
}

absl::Status Router::Group::Handle(std::string_view method, std::string_view path,
                                   HandlerChain handlers) {
  HandlerChain chain = middleware_;
  chain.insert(chain.end(), handlers.begin(), handlers.end());
  return router_->Handle(method, prefix_ + std::string(path), std::move(chain));
}

// The result points into routes_ and is invalidated by mounting another route. params is appended
// to, and only when a route matches.
const Router::Route* Router::Match(const std::string& method, std::string_view path,
                                   std::vector<std::pair<std::string, std::string>>* params) const {
  // Paths of the API have few segments: they are split without allocating.
  absl::InlinedVector<absl::string_view, 12> parts;
  for (absl::string_view part : absl::StrSplit(base::ToAbsl(path), '/')) parts.push_back(part);
  const Route* best = nullptr;
  for (const Route& r : routes_) {
    if (r.method != method || r.segments.size() != parts.size()) continue;
    bool ok = true;
    for (size_t i = 0; i < parts.size() && ok; ++i) {
      // A parameter needs at least one character, so "/v1/write/" does not match
      // "/v1/write/:category".
      ok = IsParam(r.segments[i]) ? !parts[i].empty() : r.segments[i] == parts[i];
    }
    if (!ok) continue;
    if (best == nullptr) {
      best = &r;
      continue;
    }
    // The route with a static segment where the other has a parameter wins.
    for (size_t i = 0; i < parts.size(); ++i) {
      // The leftmost difference decides. For "/a/b/c", "/a/b/:y" beats "/a/:x/c" because its
      // second segment is static, whatever follows and whichever was mounted first.
      bool a = IsParam(best->segments[i]), b = IsParam(r.segments[i]);
      if (a != b) {
        if (a) best = &r;
        break;
      }
    }
  }
  if (best != nullptr) {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (IsParam(best->segments[i])) {
        // Filled only once the winner is known, so no values of a losing route slip in. substr(1)
        // drops the colon, and the value is copied because parts only views the path.
        params->emplace_back(best->segments[i].substr(1), std::string(parts[i]));
      }
    }
  }
  return best;
}

void Router::Serve(Context& c) const {
  std::vector<std::pair<std::string, std::string>> params;
  if (const Route* r = Match(c.request().method, c.request().path, &params)) {
    c.Start(r->chain, std::move(params));
    return;
  }
  // This chain is built per request, unlike a route's, from the global middleware as it stands
  // now.
  auto chain = std::make_shared<HandlerChain>(global_);
  if (no_route_.empty()) {
    chain->push_back(NotFoundText);
  } else {
    chain->insert(chain->end(), no_route_.begin(), no_route_.end());
  }
  c.Start(std::move(chain), {});
}

std::vector<std::pair<std::string, std::string>> Router::RouteList() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Route& r : routes_) {
    out.emplace_back(r.method, absl::StrJoin(r.segments, "/"));
  }
  return out;
}

}  // namespace qv::httpapi
