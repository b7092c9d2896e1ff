/*
 * Splits URL text into parts, joins them again, resolves references against a base, and encodes
 * and decodes query strings. Both public parsers run Parse, which cuts the text in a fixed order:
 * scheme, query, authority, and the remainder is the path. ParseURL takes off the fragment first;
 * ParseRequestURI does not, and it refuses text with neither a scheme nor a leading "/". Parts are
 * stored with their escapes undecoded, so Render can write them back as they are.
 */
#include "net/url.h"

#include <algorithm>
#include <cctype>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "base/strview.h"

namespace qv::net {
namespace {

absl::Status ParseError(std::string_view what) {
  return absl::InvalidArgumentError(absl::StrCat("parse url: ", base::ToAbsl(what)));
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Every "%" is followed by two hex digits.
bool EscapesValid(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both digits must lie inside the text: for "%4" i is 0 and the size is 2, so the first test
    // fails it before s[i + 2] is read.
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool HasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Splits "scheme:rest"; no scheme when the text does not start with one.
absl::StatusOr<std::pair<std::string, std::string_view>> SplitScheme(std::string_view raw) {
  // Walks to the first character that decides. A ":" after at least one scheme character ends the
  // scheme, so "localhost:80" gives "localhost" and "80"; a character such as "/" means there is
  // none. The returned view points into raw.
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::make_pair(std::string(), raw);
      continue;
    }
    if (c == ':') {
      if (i == 0) return ParseError("missing protocol scheme");
      return std::make_pair(absl::AsciiStrToLower(base::ToAbsl(raw.substr(0, i))),
                            raw.substr(i + 1));
    }
    return std::make_pair(std::string(), raw);
  }
  return std::make_pair(std::string(), raw);
}

bool ValidPort(std::string_view port) {
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Fills user, host and port of u. After an error u may be half filled; Parse then drops it.
absl::Status ParseAuthority(std::string_view authority, URL* u) {
  // The last "@" ends the user part, while the first ":" inside it starts the password: "u:p:q@h"
  // gives password "p:q".
  size_t at = authority.rfind('@');
  std::string_view host = authority;
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    host = authority.substr(at + 1);
    if (!EscapesValid(userinfo)) return ParseError("invalid userinfo");
    size_t colon = userinfo.find(':');
    u->user = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) {
      u->password = std::string(userinfo.substr(colon + 1));
      u->has_password = true;
    }
  }
  std::string_view port_part;
  if (absl::StartsWith(base::ToAbsl(host), "[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return ParseError("missing ']' in host");
    // For "[::1]:80" close is 4, so the host is the 3 characters "::1" and port_part is ":80".
    // HostPort and DialAddress put the brackets back.
    u->host = std::string(host.substr(1, close - 1));
    port_part = host.substr(close + 1);
    if (!port_part.empty() && port_part[0] != ':') return ParseError("invalid port after host");
  } else {
    size_t colon = host.rfind(':');
    u->host = std::string(host.substr(0, colon));
    if (colon != std::string_view::npos) port_part = host.substr(colon);
  }
  if (!port_part.empty()) {
    u->port = std::string(port_part.substr(1));
    if (!ValidPort(u->port)) return ParseError("invalid port after host");
  }
  for (char c : u->host) {
    if (c == ' ' || c == '/' || c == '?' || c == '#' || c == '@') {
      return ParseError("invalid character in host name");
    }
  }
  if (!EscapesValid(u->host)) return ParseError("invalid URL escape in host");
  return absl::OkStatus();
}

absl::StatusOr<URL> Parse(std::string_view raw, bool via_request) {
  if (HasControl(raw)) return ParseError("invalid control character in URL");
  if (raw.empty() && via_request) return ParseError("empty url");
  URL u;
  auto split = SplitScheme(raw);
  if (!split.ok()) return split.status();
  u.scheme = split->first;
  std::string_view rest = split->second;
  if (absl::EndsWith(base::ToAbsl(rest), "?") && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!absl::StartsWith(base::ToAbsl(rest), "/")) {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    if (via_request) return ParseError("invalid URI for request");
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    // Refuses "1a:b", where SplitScheme found no scheme, but passes "./a:b", whose slash at 1
    // comes before the colon at 3.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return ParseError("first path segment in URL cannot contain colon");
    }
  }
  if ((!u.scheme.empty() || (!via_request && !absl::StartsWith(base::ToAbsl(rest), "///"))) &&
      absl::StartsWith(base::ToAbsl(rest), "//")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    // Must come before authority is cut, because the path is the part that the cut drops.
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (absl::Status s = ParseAuthority(authority, &u); !s.ok()) return s;
  }
  if (!EscapesValid(rest)) return ParseError("invalid URL escape in path");
  u.path = std::string(rest);
  return u;
}

// Removes "." and ".." segments of an absolute path.
std::string RemoveDotSegments(std::string_view path) {
  // Works as a stack: "/a/b/../c" splits into "", "a", "b", "..", "c"; the ".." pops "b" and the
  // join gives "/a/c".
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
      // The first entry is the empty text before the leading slash. Keeping it turns "/../a" into
      // "/a". A final ".." then adds an empty segment, so "/a/b/.." becomes "/a/" with its closing
      // slash.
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

const char kHexUpper[] = "0123456789ABCDEF";

bool Unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string URL::HostPort() const {
  std::string out = host.find(':') != std::string::npos ? absl::StrCat("[", host, "]") : host;
  if (!port.empty()) absl::StrAppend(&out, ":", port);
  return out;
}

// Any scheme but "https" gets 80, the empty one included. Parse has lowercased the scheme, so an
// exact comparison is enough.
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
        // has_password tells "u:@h" from "u@h", as the password is empty in both.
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
  // Cut first, so that a "?" in the fragment does not start a query: "/a#b?c" has fragment "b?c"
  // and no query.
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  absl::StatusOr<URL> u = Parse(text, false);
  if (u.ok()) u->fragment = std::string(fragment);
  return u;
}

absl::StatusOr<URL> ParseRequestURI(std::string_view text) { return Parse(text, true); }

// Starts from a copy of ref and borrows from base what ref leaves out, going from scheme to
// authority, path and query. The first of these that ref has ends the borrowing, except that a
// relative path is joined to base's directory. The fragment stays ref's own.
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
    // Keeps base's path up to its last slash: "/a/b" gives "/a/", and ref "c" then makes "/a/c".
    // With no slash, npos + 1 wraps to 0 and dir is empty.
    std::string dir = base.path.substr(0, base.path.rfind('/') + 1);
    if (dir.empty()) dir = "/";
    u.path = RemoveDotSegments(dir + ref.path);
  }
  return u;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Unsigned, so bytes from 0x80 up do not turn negative and c >> 4 stays within 0 to 15. "/" is
  // 0x2F and becomes "%2F".
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 15]);
    }
  }
  return out;
}

// Reverses QueryEscape, which writes a literal "+" as "%2B", so a bare "+" stands for a space. The
// first broken escape fails the whole text.
absl::StatusOr<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return absl::InvalidArgumentError("invalid URL escape");
      }
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Skips pairs it cannot decode instead of failing. Values of a repeated key are collected in
// order, and only the first "=" splits, so "a=b=c" gives "b=c".
Values ParseQuery(std::string_view raw_query) {
  Values values;
  for (absl::string_view piece : absl::StrSplit(base::ToAbsl(raw_query), '&')) {
    std::string_view pair = base::ToStd(piece);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    absl::StatusOr<std::string> key = QueryUnescape(pair.substr(0, eq));
    absl::StatusOr<std::string> value =
        QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key.ok() || !value.ok()) continue;
    values[*key].push_back(*value);
  }
  return values;
}

std::string EncodeQuery(const Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    std::string k = QueryEscape(key);
    for (const std::string& v : list) {
      // Each pair adds at least "=", so out is empty only before the first one.
      if (!out.empty()) out.push_back('&');
      absl::StrAppend(&out, k, "=", QueryEscape(v));
    }
  }
  return out;
}

}  // namespace qv::net
