/*
 * Parses URLs into decoded parts, escapes and unescapes text for each part of a URL, reads query
 * strings and joins path elements onto a base URL. Parsing cuts off the fragment, splits the rest
 * into raw pieces, and then decodes the authority and path under the rules of their own mode.
 * Where decoding would lose the original spelling, the raw text is kept beside the decoded one,
 * and the as-written accessors choose between them. Joining depends on this, since it rebuilds a
 * URL from the written forms. Failures are returned as invalid-argument statuses, and ParseGoURL
 * adds the text it was parsing.
 */
#include "web/go_url.h"

#include <optional>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "base/strview.h"
#include "web/url_syntax.h"

namespace qv::web {
namespace gourl {
namespace {

// The part of a URL a text belongs to. It decides which bytes may stand unescaped, whether "+"
// means a space, and which escapes are accepted.
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

absl::Status Err(std::string_view text) {
  return absl::InvalidArgumentError(std::string(text));
}

absl::Status EscapeError(std::string_view escape) {
  return Err(absl::StrCat("invalid URL escape ", base::Quote(escape)));
}

// Expects a hex digit, which callers check first; another byte gives a meaningless value, not an
// error.
unsigned char Unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

// Decides for one byte whether it must be written as an escape in the given mode. Bytes that no
// rule lets through, including "%", a space and non-ASCII bytes, are escaped.
bool ShouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  // A host keeps its brackets and colons, which IPv6 addresses and ports need. Unescape uses this
  // same list to refuse other ASCII characters in a host.
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?':
    case '@':
      // The same character can be data in one part and a separator in another: "/" stays in a path
      // but is escaped in a path segment, where it would split the segment in two. Host and zone
      // take the default branch and escape what is left, such as "/" and "@".
      switch (mode) {
        case Mode::kPath:
          return c == '?';
        case Mode::kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Works in two passes: the first checks every escape and notes whether anything has to change, the
// second decodes. The second pass can therefore read the two digits after a "%" without testing
// them again.
absl::StatusOr<std::string> Unescape(std::string_view s, Mode mode) {
  bool any = false;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      any = true;
      if (i + 2 >= s.size() || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) {
        return EscapeError(s.substr(i, 3));
      }
      std::string_view esc = s.substr(i, 3);
      // In a host only non-ASCII bytes may be escaped, except "%25" that
      // introduces an IPv6 zone.
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && esc != "%25") return EscapeError(esc);
      // A zone may escape ASCII as well, but only bytes that could stand in a host unescaped, plus
      // a space and "%" itself. "%41" is accepted here, while in a host it is refused because its
      // first digit is below 8.
      if (mode == Mode::kZone) {
        unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        if (esc != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) return EscapeError(esc);
      }
      i += 3;
      continue;
    }
    // A plus sign changes only in a query component, where it decodes to a space; elsewhere it is
    // copied.
    if (c == '+') {
      any = any || mode == Mode::kQueryComponent;
    } else if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
      return Err(absl::StrCat("invalid character ", base::Quote(s.substr(i, 1)), " in host name"));
    }
    ++i;
  }
  // Text with nothing to decode is returned as it came, without the second pass.
  if (!any) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out.push_back(ch);
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      // A space in a query becomes "+"; a real plus sign is escaped as "%2B" in that mode, so the
      // two stay apart when decoded.
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    }
  }
  return out;
}

// Checks the raw user part before decoding. "%" is allowed, so escapes get through to Unescape,
// which tests their digits.
bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool HasControlByte(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < ' ' || c == 0x7f) return true;
  }
  return false;
}

// Splits a leading "scheme:"; the scheme is empty when the text has none.
absl::Status SplitScheme(std::string_view raw, std::string* scheme, std::string_view* rest) {
  *rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit or sign may follow a letter in a scheme but not begin it, so "1a:b" has no scheme
      // and is left whole for the caller.
      if (i == 0) return absl::OkStatus();
      continue;
    }
    if (c == ':') {
      if (i == 0) return Err("missing protocol scheme");
      *scheme = absl::AsciiStrToLower(base::ToAbsl(raw.substr(0, i)));
      *rest = raw.substr(i + 1);
    }
    // Reached at the first character that cannot belong to a scheme. Without a colon there, the
    // text simply has no scheme, and that is not an error.
    return absl::OkStatus();
  }
  return absl::OkStatus();
}

// Returns the decoded host with its port still attached. The port is checked on the raw text
// before anything is decoded.
absl::StatusOr<std::string> ParseHost(std::string_view host) {
  if (absl::StartsWith(base::ToAbsl(host), "[")) {
    // The last bracket closes the address, so only what follows it is checked as a port and the
    // colons inside are left alone.
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Err("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return Err(absl::StrCat("invalid port ", base::Quote(colon_port), " after host"));
    }
    // "%25" starts an IPv6 zone, which may escape more than a host may.
    size_t zone = host.substr(0, close).find("%25");
    // For "[fe80::1%25en0]:80" the pieces are "[fe80::1", "%25en0" and "]:80". The middle one is
    // decoded by the zone rules, giving "[fe80::1%en0]:80".
    if (zone != std::string_view::npos) {
      auto head = Unescape(host.substr(0, zone), Mode::kHost);
      if (!head.ok()) return head.status();
      auto zone_text = Unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!zone_text.ok()) return zone_text.status();
      auto tail = Unescape(host.substr(close), Mode::kHost);
      if (!tail.ok()) return tail.status();
      return absl::StrCat(*head, *zone_text, *tail);
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return Err(absl::StrCat("invalid port ", base::Quote(colon_port), " after host"));
    }
  }
  return Unescape(host, Mode::kHost);
}

// Fills in the host and the user parts. The host is handled first, so a bad host is reported ahead
// of bad userinfo. On an error the URL may be partly filled, and ParseGoURL then discards it.
absl::Status ParseAuthority(std::string_view authority, GoURL* u) {
  AuthorityParts parts = SplitAuthority(authority);
  auto host = ParseHost(parts.host);
  if (!host.ok()) return host.status();
  u->host = std::move(*host);
  if (!parts.has_userinfo) return absl::OkStatus();
  if (!ValidUserinfo(parts.userinfo)) return Err("net/url: invalid userinfo");
  auto name = Unescape(parts.user, Mode::kUserPassword);
  if (!name.ok()) return name.status();
  // Presence is kept apart from content, so an empty user name or password differs from an absent
  // one.
  u->has_user = true;
  u->username = std::move(*name);
  if (parts.has_password) {
    auto password = Unescape(parts.password, Mode::kUserPassword);
    if (!password.ok()) return password.status();
    u->has_password = true;
    u->password = std::move(*password);
  }
  return absl::OkStatus();
}

// The decoded text, and the raw text kept when the default escaping of the
// decoded text would differ from it.
absl::Status SetDecoded(std::string_view raw, Mode mode, std::string* decoded, std::string* kept) {
  auto text = Unescape(raw, mode);
  if (!text.ok()) return text.status();
  *decoded = std::move(*text);
  // "/a%20b" decodes to "/a b" and escapes back to the same text, so nothing is kept. "/a%2Fb"
  // decodes to "/a/b", which would escape back without "%2F", so the raw text has to be kept.
  if (Escape(*decoded, mode) == raw) {
    kept->clear();
  } else {
    *kept = std::string(raw);
  }
  return absl::OkStatus();
}

// Parses a URL whose fragment is already removed; a "#" still in the text would be treated as an
// ordinary path or query byte.
absl::Status ParseReference(std::string_view raw, GoURL* u) {
  // Taken before the general split as a complete reference whose path is "*", with no other part
  // set.
  if (raw == "*") {
    u->path = "*";
    return absl::OkStatus();
  }
  absl::StatusOr<GoURLPieces> pieces = SplitGoURL(raw, false);
  if (!pieces.ok()) return pieces.status();
  u->scheme = std::move(pieces->scheme);
  u->force_query = pieces->force_query;
  u->raw_query = std::string(pieces->raw_query);
  // "scheme:rest" with rest not rooted.
  if (!u->scheme.empty() && !pieces->has_authority &&
      !absl::StartsWith(base::ToAbsl(pieces->path), "/")) {
    // Opaque text is stored as written, without decoding, and the path stays empty.
    u->opaque = std::string(pieces->opaque);
    return absl::OkStatus();
  }
  if (pieces->has_authority) {
    if (absl::Status s = ParseAuthority(pieces->authority, u); !s.ok()) return s;
    u->has_authority = true;
    u->authority = std::string(pieces->authority);
  } else if (!u->scheme.empty()) {
    u->omit_host = true;
  }
  return SetDecoded(pieces->path, Mode::kPath, &u->path, &u->raw_path);
}

absl::Status ParseError(std::string_view text, const absl::Status& cause) {
  return Err(absl::StrCat("parse ", base::Quote(text), ": ", cause.message()));
}

// The pieces of a URL that JoinURLPath puts back together, as written.
struct JoinParts {
  std::string scheme;
  std::string opaque;
  bool has_authority = false;
  std::string authority;
  std::string path;
  // Unset means no question mark; an empty string means a bare "?" at the end, which has to be
  // written back.
  std::optional<std::string> query;
  std::string fragment;
};

absl::Status SplitForJoin(std::string_view raw, JoinParts* parts) {
  absl::StatusOr<GoURL> u = ParseGoURL(raw);
  if (!u.ok()) return u.status();
  parts->scheme = std::move(u->scheme);
  parts->opaque = std::move(u->opaque);
  parts->has_authority = u->has_authority;
  parts->authority = std::move(u->authority);
  // "*" and "%2A" read alike; only the first is a path of "*" as written.
  parts->path = raw.substr(0, raw.find('#')) == "*" ? "*" : u->PathAsWritten();
  if (u->force_query || !u->raw_query.empty()) parts->query = std::move(u->raw_query);
  parts->fragment = u->FragmentAsWritten();
  return absl::OkStatus();
}

// Escapes decoded; a "%" without two hex digits after it stays as it is.
std::string UnescapeLeniently(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The length test comes first, so a "%" near the end is copied without reading past the text.
    if (s[i] == '%' && i + 2 < s.size() && IsHexDigit(s[i + 1]) && IsHexDigit(s[i + 2])) {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The escaped path of a URL whose path was set from the escaped text p: p
// itself when it is a valid escaping, else the default escaping of its
// decoded text.
std::string EscapedPathOf(std::string_view p) {
  // Valid here means that each byte may stand in a path or is in the extra list, which contains
  // "%". The digits after a "%" are not checked, so "/a%zz" counts as valid and is returned
  // unchanged.
  bool valid = true;
  for (char c : p) {
    if (std::string_view("!$&'()*+,;=:@[]%").find(c) == std::string_view::npos &&
        ShouldEscape(static_cast<unsigned char>(c), Mode::kPath)) {
      valid = false;
    }
  }
  if (valid) return std::string(p);
  // Decoding first keeps existing escapes from being escaped twice: "/a%20b c" becomes "/a b c"
  // and then "/a%20b%20c".
  return Escape(UnescapeLeniently(p), Mode::kPath);
}

// Two path elements joined by "/", empty ones dropped, the result cleaned.
std::string JoinPaths(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return base::CleanPath(b);
  if (b.empty()) return base::CleanPath(a);
  return base::CleanPath(absl::StrCat(base::ToAbsl(a), "/", base::ToAbsl(b)));
}

}  // namespace
}  // namespace gourl

// Takes off the port first and the brackets second, because "[::1]:443" ends in a bracket only
// once ":443" is gone. The result is "::1".
std::string GoURL::Hostname() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) {
    h = h.substr(0, colon);
  }
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return std::string(h);
}

// Gives an empty string both without a colon and when the text after the last colon is no valid
// port.
std::string GoURL::Port() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon == std::string_view::npos || !ValidOptionalPort(h.substr(colon))) return "";
  return std::string(h.substr(colon + 1));
}

// An empty raw_path means that the default escaping reproduces the original, so it is computed
// from the decoded path.
std::string GoURL::PathAsWritten() const {
  return raw_path.empty() ? gourl::Escape(path, gourl::Mode::kPath) : raw_path;
}

std::string GoURL::FragmentAsWritten() const {
  return raw_fragment.empty() ? gourl::Escape(fragment, gourl::Mode::kFragment) : raw_fragment;
}

// Splits without decoding. The views in the result point into raw, so they are valid only while
// the caller's text lives; the scheme is a lower-cased copy. With via_request the rules are
// stricter: empty text and relative paths are errors, and a leading "//" without a scheme is part
// of the path.
absl::StatusOr<GoURLPieces> SplitGoURL(std::string_view raw, bool via_request) {
  if (gourl::HasControlByte(raw)) return gourl::Err("net/url: invalid control character in URL");
  if (raw.empty() && via_request) return gourl::Err("empty url");
  GoURLPieces p;
  std::string_view rest;
  if (absl::Status s = gourl::SplitScheme(raw, &p.scheme, &rest); !s.ok()) return s;

  size_t question = rest.find('?');
  // Applies only when the sole question mark is the last byte. "/a?" sets the flag with an empty
  // query, while "/a?b?" has the query "b?".
  if (!rest.empty() && rest.back() == '?' && question == rest.size() - 1) {
    p.force_query = true;
    rest.remove_suffix(1);
  } else if (question != std::string_view::npos) {
    p.raw_query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }

  if (!absl::StartsWith(base::ToAbsl(rest), "/")) {
    if (!p.scheme.empty()) {
      // The query is already cut off here, so the opaque part does not contain it.
      p.opaque = rest;
      return p;
    }
    if (via_request) return gourl::Err("invalid URI for request");
    // A colon in the first segment of a relative path would read as a scheme.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return gourl::Err("first path segment in URL cannot contain colon");
    }
  }

  // After a scheme, "//" always opens an authority. Without one it does so only outside a request
  // and when no third slash follows, so "///x" remains a path.
  if (absl::StartsWith(base::ToAbsl(rest), "//") &&
      (!p.scheme.empty() || (!via_request && !absl::StartsWith(base::ToAbsl(rest), "///")))) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    p.has_authority = true;
    p.authority = authority.substr(0, slash);
  }
  p.path = rest;
  return p;
}

absl::StatusOr<GoURL> ParseGoURL(std::string_view raw) {
  // The first "#" ends the URL proper, so later ones belong to the fragment and a "?" after it
  // starts no query.
  size_t hash = raw.find('#');
  std::string_view without_fragment = raw.substr(0, hash);
  GoURL u;
  // An error in this part quotes the text without its fragment; an error in the fragment quotes
  // the whole URL.
  if (absl::Status s = gourl::ParseReference(without_fragment, &u); !s.ok()) {
    return gourl::ParseError(without_fragment, s);
  }
  if (hash == std::string_view::npos) return u;
  absl::Status s = gourl::SetDecoded(raw.substr(hash + 1), gourl::Mode::kFragment, &u.fragment,
                                     &u.raw_fragment);
  if (!s.ok()) return gourl::ParseError(raw, s);
  return u;
}

absl::StatusOr<std::string> QueryUnescape(std::string_view s) {
  return gourl::Unescape(s, gourl::Mode::kQueryComponent);
}

absl::StatusOr<std::string> PathUnescape(std::string_view s) {
  return gourl::Unescape(s, gourl::Mode::kPathSegment);
}

std::string QueryEscape(std::string_view s) {
  return gourl::Escape(s, gourl::Mode::kQueryComponent);
}

std::string PathEscape(std::string_view s) { return gourl::Escape(s, gourl::Mode::kPathSegment); }

// Collects what can be read and skips the pieces that fail, so the result is usable even when an
// error is reported. Repeated keys gather their values in the order they appear.
Values ParseQuery(std::string_view raw_query, absl::Status* error) {
  Values values;
  absl::Status failure;
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // The piece is dropped whole, so "a=1;b=2" adds neither key. This error replaces an earlier
    // one, whereas a decoding error is kept only if none came before.
    if (piece.find(';') != std::string_view::npos) {
      failure = gourl::Err("invalid semicolon separator in query");
      continue;
    }
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    auto key = QueryUnescape(piece.substr(0, eq));
    if (!key.ok()) {
      if (failure.ok()) failure = key.status();
      continue;
    }
    // A key without "=" gets an empty value. Only the first "=" separates, so "a=b=c" gives the
    // value "b=c".
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view()
                                                            : piece.substr(eq + 1));
    if (!value.ok()) {
      if (failure.ok()) failure = value.status();
      continue;
    }
    values[std::move(*key)].push_back(std::move(*value));
  }
  // Written on success too, so the caller's old status does not linger; a null pointer means the
  // caller does not want it.
  if (error != nullptr) *error = failure;
  return values;
}

// Adds elem to the path of base_url and leaves the base's query and fragment in place. elem is
// treated as escaped path text, and a "?" in it ends up escaped inside the path.
absl::StatusOr<std::string> JoinURLPath(std::string_view base_url, std::string_view elem) {
  gourl::JoinParts u;
  if (absl::Status s = gourl::SplitForJoin(base_url, &u); !s.ok()) return s;
  std::string first = gourl::EscapedPathOf(u.path);
  std::string p;
  // A path that is not rooted gets a slash for the join and loses it again afterwards, so the
  // cleaning works on a rooted path while the result stays relative.
  if (first.empty() || first[0] != '/') {
    p = gourl::JoinPaths(absl::StrCat("/", first), elem).substr(1);
  } else {
    p = gourl::JoinPaths(first, elem);
  }
  // Cleaning drops a trailing slash, so one that elem ended with is put back.
  if (!elem.empty() && elem.back() == '/' && (p.empty() || p.back() != '/')) p += '/';
  p = gourl::EscapedPathOf(p);

  std::string out;
  if (!u.scheme.empty()) absl::StrAppend(&out, u.scheme, ":");
  // An opaque URL has no path to extend, so it is written back as it was and the joined path is
  // not used.
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    if (u.has_authority || !u.scheme.empty()) {
      if (!u.authority.empty() || !p.empty()) out += "//";
      out += u.authority;
    }
    if (!p.empty() && p[0] != '/' && !u.authority.empty()) out += '/';
    out += p;
  }
  if (u.query) absl::StrAppend(&out, "?", *u.query);
  if (!u.fragment.empty()) absl::StrAppend(&out, "#", u.fragment);
  return out;
}

}  // namespace qv::web
