#pragma once
// A small router in the manner of gin: global middleware, route groups with
// their own middleware, ":name" path segments (a static segment beats a
// parameter), and a not-found chain that also runs the global middleware.
// There is no 405 (a wrong method takes the not-found chain), no trailing
// slash redirect and no HEAD-for-GET. Built once, then read-only and shared.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "web/http_error.h"
#include "httpapi/context.h"

namespace qv::httpapi {

// A route's own bound of its request body, with the reply a body over it
// gets, in place of the server's bound and its 413.
struct BodyLimit {
  int64_t bytes = 0;
  web::HttpReply too_large;
};

class Router {
 public:
  // Runs for every route mounted later and for the not-found chain.
  void Use(Handler middleware) { global_.push_back(std::move(middleware)); }
  // As Use, for middleware that may wait (on a disk, a peer, a long lock):
  // no route then counts as never blocking.
  void UseBlocking(Handler middleware) {
    global_blocks_ = true;
    Use(std::move(middleware));
  }
  // Handlers after the global middleware when no route matches; without
  // them the reply is 404 "404 page not found".
  void NoRoute(HandlerChain handlers) { no_route_ = std::move(handlers); }

  // A route with the same method and shape ("/a/:x" and "/a/:y" collide) is
  // refused with an error; the first one stays.
  absl::Status Handle(std::string_view method, std::string_view path, HandlerChain handlers);
  // As Handle, for handlers that answer from memory without ever waiting:
  // the server may run such a route on the connection's own thread.
  absl::Status HandleNonBlocking(std::string_view method, std::string_view path,
                                 HandlerChain handlers);
  // Whether the route of this request was mounted with HandleNonBlocking and
  // no global middleware may block; false for the not-found chain.
  bool NeverBlocks(const std::string& method, std::string_view path) const;

  // Gives the route mounted at exactly this method and path its own body
  // limit; false when no such route is mounted.
  bool LimitBody(std::string_view method, std::string_view path,
                 std::shared_ptr<const BodyLimit> limit);
  // The body limit of the route this request matches; nullptr: the server's.
  const BodyLimit* BodyLimitOf(const std::string& method, std::string_view path) const;

  class Group {
   public:
    absl::Status Handle(std::string_view method, std::string_view path, HandlerChain handlers);

   private:
    friend class Router;
    Group(Router* r, std::string prefix, HandlerChain mw)
        : router_(r), prefix_(std::move(prefix)), middleware_(std::move(mw)) {}
    Router* router_;
    std::string prefix_;
    HandlerChain middleware_;
  };
  Group NewGroup(std::string prefix, HandlerChain middleware) {
    return Group(this, std::move(prefix), std::move(middleware));
  }

  void Serve(Context& c) const;

  // Method and path of every mounted route, in mounting order.
  std::vector<std::pair<std::string, std::string>> RouteList() const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // ":name" marks a parameter
    std::shared_ptr<const HandlerChain> chain;
    bool never_blocks = false;
    std::shared_ptr<const BodyLimit> body_limit;
  };
  const Route* Match(const std::string& method, std::string_view path,
                     std::vector<std::pair<std::string, std::string>>* params) const;

  HandlerChain global_;
  bool global_blocks_ = false;
  HandlerChain no_route_;
  std::vector<Route> routes_;
  bool any_body_limit_ = false;
};

}  // namespace qv::httpapi
