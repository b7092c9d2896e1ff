#pragma once
// URLs and query strings as the HTTP client and its callers read and write
// them: an absolute URL splits into scheme, user info, host, port, path, query
// and fragment; query values are escaped as in an HTML form (space as "+").
// Parse errors never repeat the URL text, which may carry a token. The text
// is split as the Go reader splits it (SplitGoURL, web/go_url.h); user info,
// host and path are then kept as written, checked more loosely than Go checks
// them.

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "web/go_url.h"

namespace qv::web {

struct URL {
  std::string scheme;  // lower case
  std::string user;    // user info, as written
  std::string password;
  bool has_password = false;
  std::string host;    // without the brackets of an IPv6 literal
  std::string port;    // empty when the URL names none
  std::string opaque;  // "scheme:rest" without "//" (such as "mailto:x"): rest
  std::string path;    // as written (escaped form)
  std::string raw_query;
  bool force_query = false;  // a "?" with nothing after it
  std::string fragment;

  bool HasUser() const { return !user.empty() || has_password; }
  // host[:port], the host in brackets when it is an IPv6 literal.
  std::string HostPort() const;
  // The port to connect to: the given one, else 80 for http and 443 for https.
  std::string EffectivePort() const;
  // host:port to connect to, brackets around an IPv6 literal.
  std::string DialAddress() const;
  // path (or "/") followed by "?" and the query when there is one.
  std::string RequestURI() const;
  std::string String() const;
  // As String, the password replaced by "xxxxx".
  std::string Redacted() const;
};

// An absolute URL ("scheme://host/path?query#fragment") or a reference
// relative to one ("/path", "../x", "?q").
absl::StatusOr<URL> ParseURL(std::string_view text);
// A request URI: an absolute URL or an absolute path, without a fragment.
absl::StatusOr<URL> ParseRequestURI(std::string_view text);
// The URL that `ref` names when found in a document at `base`.
URL ResolveReference(const URL& base, const URL& ref);

// Query strings are read with ParseQuery (web/go_url.h), which skips pairs
// that do not decode; QueryEscape escapes a part.
// "k=v&k2=v2", keys in ascending order, every part QueryEscape'd.
std::string EncodeQuery(const Values& values);
// As QueryUnescape, but the error ("invalid URL escape") does not quote the
// escape: the text may be a piece of a token.
absl::StatusOr<std::string> QueryUnescapeQuietly(std::string_view s);

}  // namespace qv::web
