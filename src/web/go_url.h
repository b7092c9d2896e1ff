#pragma once
// Module web: what HTTP servers and clients share: URLs, IP addresses and
// prefixes, CORS, HTTP error bodies, access-log lines, body limits and the
// body budget, decompressors, stored requests, monitor headers. Depends on
// gotext, base and third-party libraries only.
//
// URLs read the way Go's net/url reads them, for callers whose results must
// match a Go peer: the script built-ins that split URLs and decode escapes, and
// the outbound HTTP filter that must read a URL exactly as the built-ins do.
// The HTTP client reads URLs more loosely (web/url.h), from the same split.
//
// ParseGoURL accepts absolute URLs and relative references (RFC 3986 syntax as
// net/url's Parse takes it): the scheme is lower-cased, user info, host (with
// its port, brackets of an IPv6 literal kept) and path are unescaped, the raw
// query is kept as written, the fragment follows "#". Its errors carry Go's
// texts, such as `parse "%zz": invalid URL escape "%zz"`.
//
// QueryUnescape decodes a query component ("+" is a blank), PathUnescape a
// path segment ("+" stays); both fail with `invalid URL escape "%zz"`, the
// escape cut to at most three bytes. ParseQuery splits a raw query at "&" and
// each piece at its first "="; pieces with ";" or a bad escape are dropped and
// reported through `error` (the first bad escape, or the semicolon error).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace qv::web {

struct GoURL {
  std::string scheme;  // lower case
  std::string opaque;  // the rest of "scheme:rest" when rest does not start with "/"
  bool has_user = false;
  std::string username;
  bool has_password = false;
  std::string password;
  std::string host;  // host or host:port; "[::1]:80" keeps its brackets
  bool has_authority = false;  // "//" and an authority, possibly empty, follow the scheme
  std::string authority;       // user info and host as written
  std::string path;  // unescaped
  std::string raw_path;  // the escaped path when it differs from the default escaping
  bool omit_host = false;    // "scheme:///path": an empty authority
  bool force_query = false;  // a "?" with nothing after it
  std::string raw_query;
  std::string fragment;  // unescaped
  std::string raw_fragment;

  // Host without the port and without IPv6 brackets.
  std::string Hostname() const;
  // The digits after the host's last colon; empty when there are none.
  std::string Port() const;
  // Path and fragment as written: the raw text when kept, else the default
  // escaping of the decoded text, which then equals what was written.
  std::string PathAsWritten() const;
  std::string FragmentAsWritten() const;
};

absl::StatusOr<GoURL> ParseGoURL(std::string_view raw);

// A reference without its fragment, split the way Go's reader splits it, the
// pieces as written (views into the text): readers that check the pieces
// their own way start here. Errors are Go's bare causes ("missing protocol
// scheme", "net/url: invalid control character in URL", ...) without the text.
// As a request URI (via_request) the text may not be empty, relative or
// "//host" without a scheme.
struct GoURLPieces {
  std::string scheme;  // lower case
  std::string_view opaque;
  bool has_authority = false;
  std::string_view authority;
  std::string_view path;
  bool force_query = false;
  std::string_view raw_query;
};
absl::StatusOr<GoURLPieces> SplitGoURL(std::string_view raw, bool via_request);

absl::StatusOr<std::string> QueryUnescape(std::string_view s);
absl::StatusOr<std::string> PathUnescape(std::string_view s);
// Escaping as a query component (blank as "+") and as a path segment.
std::string QueryEscape(std::string_view s);
std::string PathEscape(std::string_view s);

// url.JoinPath(base, elem): base read as ParseGoURL reads it (failing with its
// errors), its path and elem joined with one "/" and dot segments resolved, a
// trailing "/" of elem kept, the query and fragment of base kept.
absl::StatusOr<std::string> JoinURLPath(std::string_view base, std::string_view elem);

// Parameter name -> its values in query order; names in byte order.
using Values = std::map<std::string, std::vector<std::string>>;
Values ParseQuery(std::string_view raw_query, absl::Status* error = nullptr);

}  // namespace qv::web
