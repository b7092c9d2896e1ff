#include "web/url.h"

#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/strip.h"
#include "absl/strings/str_split.h"
#include "web/go_url.h"
#include "web/url_syntax.h"
#include "base/strview.h"

namespace qv::web {
namespace {

absl::Status ParseError(std::string_view what) {
  return absl::InvalidArgumentError(absl::StrCat("parse url: ", base::ToAbsl(what)));
}

absl::Status ParseAuthority(std::string_view authority, URL* u) {
  AuthorityParts parts = SplitAuthority(authority);
  if (parts.has_userinfo) {
    if (!EscapesValid(parts.userinfo)) return ParseError("invalid userinfo");
    u->user = std::string(parts.user);
    u->password = std::string(parts.password);
    u->has_password = parts.has_password;
  }
  std::string_view host = parts.host;
  std::string_view port_part;
  if (absl::StartsWith(base::ToAbsl(host), "[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return ParseError("missing ']' in host");
    u->host = std::string(host.substr(1, close - 1));
    port_part = host.substr(close + 1);
  } else {
    size_t colon = host.rfind(':');
    u->host = std::string(host.substr(0, colon));
    if (colon != std::string_view::npos) port_part = host.substr(colon);
  }
  if (!ValidOptionalPort(port_part)) return ParseError("invalid port after host");
  if (!port_part.empty()) u->port = std::string(port_part.substr(1));
  for (char c : u->host) {
    if (c == ' ' || c == '/' || c == '?' || c == '#' || c == '@') {
      return ParseError("invalid character in host name");
    }
  }
  if (!EscapesValid(u->host)) return ParseError("invalid URL escape in host");
  return absl::OkStatus();
}

absl::StatusOr<URL> Parse(std::string_view raw, bool via_request) {
  absl::StatusOr<GoURLPieces> pieces = SplitGoURL(raw, via_request);
  if (!pieces.ok()) {
    // Go's causes name no part of the text; only their "net/url: " goes.
    return ParseError(base::ToStd(
        absl::StripPrefix(pieces.status().message(), "net/url: ")));
  }
  URL u;
  u.scheme = std::move(pieces->scheme);
  u.force_query = pieces->force_query;
  u.raw_query = std::string(pieces->raw_query);
  u.opaque = std::string(pieces->opaque);
  if (!u.opaque.empty()) return u;
  if (pieces->has_authority) {
    if (absl::Status s = ParseAuthority(pieces->authority, &u); !s.ok()) return s;
  }
  if (!EscapesValid(pieces->path)) return ParseError("invalid URL escape in path");
  u.path = std::string(pieces->path);
  return u;
}

// Removes "." and ".." segments of an absolute path.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  std::vector<absl::string_view> parts = absl::StrSplit(base::ToAbsl(path), '/');
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = base::ToStd(parts[i]);
    bool last = i + 1 == parts.size();
    if (p == ".") {
      if (last) out.push_back("");
      continue;
    }
    if (p == "..") {
      if (out.size() > 1) out.pop_back();
      if (last) out.push_back("");
      continue;
    }
    out.push_back(p);
  }
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined += '/';
    joined += out[i];
  }
  if (!absl::StartsWith(joined, "/")) joined.insert(0, "/");
  return joined;
}

}  // namespace

std::string URL::HostPort() const {
  std::string out = host.find(':') != std::string::npos ? absl::StrCat("[", host, "]") : host;
  if (!port.empty()) absl::StrAppend(&out, ":", port);
  return out;
}

std::string URL::EffectivePort() const {
  if (!port.empty()) return port;
  return scheme == "https" ? "443" : "80";
}

std::string URL::DialAddress() const {
  std::string h = host.find(':') != std::string::npos ? absl::StrCat("[", host, "]") : host;
  return absl::StrCat(h, ":", EffectivePort());
}

std::string URL::RequestURI() const {
  std::string out = opaque.empty() ? path : opaque;
  if (out.empty()) out = "/";
  if (force_query || !raw_query.empty()) absl::StrAppend(&out, "?", raw_query);
  return out;
}

static std::string Render(const URL& u, bool redact) {
  std::string out;
  if (!u.scheme.empty()) absl::StrAppend(&out, u.scheme, ":");
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    if (!u.scheme.empty() || !u.host.empty() || u.HasUser()) {
      out += "//";
      if (u.HasUser()) {
        out += u.user;
        if (u.has_password) absl::StrAppend(&out, ":", redact ? "xxxxx" : u.password);
        out += "@";
      }
      out += u.HostPort();
    }
    if (!u.path.empty() && u.path[0] != '/' && !u.host.empty()) out += "/";
    out += u.path;
  }
  if (u.force_query || !u.raw_query.empty()) absl::StrAppend(&out, "?", u.raw_query);
  if (!u.fragment.empty()) absl::StrAppend(&out, "#", u.fragment);
  return out;
}

std::string URL::String() const { return Render(*this, false); }
std::string URL::Redacted() const { return Render(*this, true); }

absl::StatusOr<URL> ParseURL(std::string_view text) {
  std::string_view fragment;
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  absl::StatusOr<URL> u = Parse(text, false);
  if (u.ok()) u->fragment = std::string(fragment);
  return u;
}

absl::StatusOr<URL> ParseRequestURI(std::string_view text) { return Parse(text, true); }

URL ResolveReference(const URL& base, const URL& ref) {
  URL u = ref;
  if (!ref.scheme.empty()) {
    if (u.opaque.empty() && !u.path.empty()) u.path = RemoveDotSegments(u.path);
    return u;
  }
  u.scheme = base.scheme;
  if (!ref.host.empty() || ref.HasUser()) {
    if (!u.path.empty()) u.path = RemoveDotSegments(u.path);
    return u;
  }
  u.user = base.user;
  u.password = base.password;
  u.has_password = base.has_password;
  u.host = base.host;
  u.port = base.port;
  u.opaque = base.opaque;
  if (ref.path.empty()) {
    u.path = base.path;
    if (ref.raw_query.empty() && !ref.force_query) {
      u.raw_query = base.raw_query;
      u.force_query = base.force_query;
    }
    return u;
  }
  if (ref.path[0] == '/') {
    u.path = RemoveDotSegments(ref.path);
  } else {
    std::string dir = base.path.substr(0, base.path.rfind('/') + 1);
    if (dir.empty()) dir = "/";
    u.path = RemoveDotSegments(dir + ref.path);
  }
  return u;
}

absl::StatusOr<std::string> QueryUnescapeQuietly(std::string_view s) {
  absl::StatusOr<std::string> out = QueryUnescape(s);
  // Go's text quotes the escape, a piece of what may be a token.
  if (!out.ok()) return absl::InvalidArgumentError("invalid URL escape");
  return out;
}

std::string EncodeQuery(const Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    std::string k = QueryEscape(key);
    for (const std::string& v : list) {
      if (!out.empty()) out.push_back('&');
      absl::StrAppend(&out, k, "=", QueryEscape(v));
    }
  }
  return out;
}

}  // namespace qv::web
