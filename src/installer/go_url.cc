/*
 * Validates URLs and appends path elements to them with the results of Go's net/url. ParseParts
 * has web::ParseGoURL do the reading and keeps the pieces as written. ParseURL wants only the
 * status, while JoinURLPath escapes and joins the path and then writes the pieces back in order:
 * scheme, authority, path, query, fragment.
 */
#include "installer/go_url.h"

#include <optional>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "web/go_url.h"
#include "base/install_paths.h"
#include "base/strview.h"

namespace qv::installer {
namespace {

// A URL split into the pieces that JoinURLPath puts back together.
struct Parts {
  std::string scheme;
  std::string opaque;
  bool has_authority = false;
  std::string authority;
  std::string path;  // escaped, as written
  // Unset means no "?" at all; set but empty means a bare "?", which is written back.
  std::optional<std::string> query;
  std::string fragment;
};

bool IsHex(char c) { return absl::ascii_isxdigit(static_cast<unsigned char>(c)); }

// Valid only for hex digits, which callers check with IsHex first. 'F' gives 5 + 10 = 15.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return absl::ascii_tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

bool In(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Whether a path byte needs escaping: all but letters, digits, "-_.~" and
// "$&+,/:;=@".
bool ShouldEscapeInPath(char c) {
  if (absl::ascii_isalnum(static_cast<unsigned char>(c)) || In(c, "-_.~")) return false;
  return !In(c, "$&+,/:;=@");
}

// Reads raw as url.Parse does, keeping the pieces as written.
absl::Status ParseParts(std::string_view raw, Parts* parts) {
  absl::StatusOr<web::GoURL> u = web::ParseGoURL(raw);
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

// An incomplete or malformed escape is copied unchanged. "%2F" becomes 2 * 16 + 15 = 47, a "/".
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) * 16 + Unhex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// URL.EscapedPath of a path set from the escaped text p.
std::string EscapedPath(std::string_view p) {
  // A path with only permitted characters is returned untouched, so its escapes survive. One bad
  // character has the whole path decoded and escaped again: "a b%2Fc" becomes "a%20b/c", where the
  // escaped slash turns into a real one.
  bool valid = true;
  for (char c : p) {
    if (!In(c, "!$&'()*+,;=:@[]%") && ShouldEscapeInPath(c)) valid = false;
  }
  if (valid) return std::string(p);
  std::string out;
  for (char c : Unescape(p)) {
    if (ShouldEscapeInPath(c)) {
      absl::StrAppend(&out, "%",
                      absl::AsciiStrToUpper(
                          absl::StrCat(absl::Hex(static_cast<unsigned char>(c), absl::kZeroPad2))));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// path.Join of two elements: empty ones dropped, the result cleaned.
std::string JoinPaths(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return base::CleanPath(b);
  if (b.empty()) return base::CleanPath(a);
  return base::CleanPath(absl::StrCat(base::ToAbsl(a), "/", base::ToAbsl(b)));
}

}  // namespace

absl::Status ParseURL(std::string_view text) {
  Parts parts;
  return ParseParts(text, &parts);
}

absl::StatusOr<std::string> JoinURLPath(std::string_view base_url, std::string_view elem) {
  Parts u;
  if (absl::Status s = ParseParts(base_url, &u); !s.ok()) return s;
  std::string first = EscapedPath(u.path);
  std::string p;
  // A relative path is joined as if rooted, which keeps ".." from climbing above its start, and
  // the added "/" is then removed.
  if (first.empty() || first[0] != '/') {
    p = JoinPaths(absl::StrCat("/", first), elem).substr(1);
  } else {
    p = JoinPaths(first, elem);
  }
  // Cleaning drops a trailing "/", so it is put back unless p already ends in one.
  if (!elem.empty() && elem.back() == '/' && (p.empty() || p.back() != '/')) p += '/';
  // The element arrives unescaped: "a b" is turned into "a%20b" here.
  p = EscapedPath(p);

  std::string out;
  if (!u.scheme.empty()) absl::StrAppend(&out, u.scheme, ":");
  // With an opaque part the joined path is not written at all.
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

}  // namespace qv::installer
