#pragma once
// CORS for the agent's HTTP API, independent of the server library.
//
// CORSHeaders is a set of header names in canonical form (X-CSRF-Token is held
// as X-Csrf-Token). CORSPolicy decides, per request, which CORS headers to set
// and whether the request is a preflight answered 204 without running the
// route.
//
// Origins: a configured list reflects a listed Origin (exact, case-sensitive;
// no Origin matches only an entry "*") with credentials, except that "*" is
// never paired with credentials; every reply under a configured list carries
// "Vary: Origin", since its CORS headers depend on it. With the empty list no
// page of another origin may read replies with the browser's credentials: only
// the data write routes (/v1/write/...), which browser SDKs call, get
// "Access-Control-Allow-Origin: *", never with credentials; other routes get
// no CORS headers.

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::web {

// The first letter and every letter after "-" upper-cased, all others lower.
std::string CanonicalHeaderKey(std::string_view name);

class CORSHeaders {
 public:
  // Trims each name, skips empty ones, keeps the canonical form.
  explicit CORSHeaders(const std::vector<std::string_view>& names);

  bool Contains(const std::string& canonical) const { return names_.count(canonical) > 0; }
  // Names in byte order, "*" last, joined by ", ".
  std::string String() const;
  // The allowed-headers value for a request naming `requested` (a
  // comma-separated list): the requested names that are not in the set, in
  // request order, then the default list.
  std::string Add(std::string_view requested) const;

 private:
  std::set<std::string> names_;
  std::string list_;
};

// The 17 default allowed request headers.
const CORSHeaders& DefaultCORSHeaders();

class CORSPolicy {
 public:
  explicit CORSPolicy(std::vector<std::string> allowed_origins)
      : origins_(std::move(allowed_origins)) {}

  struct Outcome {
    std::vector<std::pair<std::string, std::string>> headers;  // replace earlier values
    bool preflight = false;  // OPTIONS: answer 204 and stop the chain
  };

  // origin and requested are the request's "Origin" and
  // "Access-Control-Request-Headers" values ("" when absent).
  Outcome Evaluate(std::string_view method, std::string_view path, std::string_view origin,
                   std::string_view requested) const;

 private:
  std::vector<std::string> origins_;
};

}  // namespace qv::web
