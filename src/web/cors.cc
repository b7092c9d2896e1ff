/*
 * Turns a request's method, path, Origin and requested header names into CORS reply headers.
 * Evaluate settles the allowed origin first and returns early when there is none, so the remaining
 * headers appear only beside an allowed origin. Header names are compared in the form
 * CanonicalHeaderKey gives, which makes their case irrelevant. A CORSHeaders object does not
 * change after construction, so requests can share the default one.
 */
#include "web/cors.h"

#include <algorithm>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/strview.h"

namespace qv::web {
namespace {

constexpr std::string_view kAllowMethods = "POST, OPTIONS, GET, PUT";
constexpr std::string_view kMaxAge = "7200";
constexpr std::string_view kWritePrefix = "/v1/write/";

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  // True at the start and after each "-", so "x-csrf-TOKEN" becomes "X-Csrf-Token".
  bool upper = true;
  for (char& c : out) {
    c = upper ? absl::ascii_toupper(c) : absl::ascii_tolower(c);
    upper = c == '-';
  }
  return out;
}

CORSHeaders::CORSHeaders(const std::vector<std::string_view>& names) {
  for (std::string_view n : names) {
    std::string_view t = base::ToStd(absl::StripAsciiWhitespace(base::ToAbsl(n)));
    if (!t.empty()) names_.insert(CanonicalHeaderKey(t));
  }
  std::vector<std::string> sorted;
  for (const auto& n : names_) {
    // "*" sorts before the letters, so it is held back here and appended after the loop.
    if (n != "*") sorted.push_back(n);  // std::set keeps byte order
  }
  if (names_.count("*")) sorted.push_back("*");
  list_ = absl::StrJoin(sorted, ", ");
}

std::string CORSHeaders::String() const { return list_; }

// Spells out unknown names because browsers do not treat "*" as a wildcard on requests with
// credentials. The set itself stays unchanged, and a name requested twice is listed twice.
std::string CORSHeaders::Add(std::string_view requested) const {
  std::vector<std::string> extra;
  for (absl::string_view part : absl::StrSplit(base::ToAbsl(requested), ',')) {
    absl::string_view t = absl::StripAsciiWhitespace(part);
    if (t.empty()) continue;
    std::string canonical = CanonicalHeaderKey(base::ToStd(t));
    if (!Contains(canonical)) extra.push_back(std::move(canonical));
  }
  // Without this return the result would begin with a stray ", ".
  if (extra.empty()) return list_;
  return absl::StrCat(absl::StrJoin(extra, ", "), ", ", list_);
}

const CORSHeaders& DefaultCORSHeaders() {
  static const CORSHeaders* headers = new CORSHeaders(
      {"Content-Type", "Content-Length", "Accept-Encoding", "X-CSRF-Token", "Authorization",
       "Accept", "Accept-Language", "Content-Language", "Origin", "Cache-Control",
       "X-Requested-With", "X-Token", "X-Quorvel-UUID", "X-RP", "X-Precision", "X-Lua", "*"});
  return *headers;
}

CORSPolicy::Outcome CORSPolicy::Evaluate(std::string_view method, std::string_view path,
                                         std::string_view origin,
                                         std::string_view requested) const {
  Outcome out;
  // Set before the early returns, so an OPTIONS request from a refused origin is still a
  // preflight, only without the allow headers.
  out.preflight = method == "OPTIONS";
  std::string allow_origin;
  bool credentials = false;
  if (origins_.empty()) {
    // The prefix ends in a slash, so "/v1/write" alone gets no headers.
    if (!absl::StartsWith(base::ToAbsl(path), base::ToAbsl(kWritePrefix))) return out;
    allow_origin = "*";
  } else {
    // Whether the reply carries CORS headers depends on the Origin: caches
    // must keep the answers apart, allowed or not.
    out.headers.emplace_back("Vary", "Origin");
    std::string_view want = origin.empty() ? std::string_view("*") : origin;
    if (std::find(origins_.begin(), origins_.end(), want) == origins_.end()) return out;
    allow_origin = std::string(want);
    // Browsers refuse credentials on a wildcard answer, and a wildcard with
    // credentials would hand every page the user's session.
    credentials = allow_origin != "*";
  }
  out.headers.emplace_back("Access-Control-Allow-Origin", std::move(allow_origin));
  if (credentials) out.headers.emplace_back("Access-Control-Allow-Credentials", "true");
  out.headers.emplace_back("Access-Control-Allow-Headers", DefaultCORSHeaders().Add(requested));
  out.headers.emplace_back("Access-Control-Allow-Methods", std::string(kAllowMethods));
  out.headers.emplace_back("Access-Control-Max-Age", std::string(kMaxAge));
  return out;
}

}  // namespace qv::web
