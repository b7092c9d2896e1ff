#include "installer/go_url.h"

#include <optional>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "base/go_quote.h"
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
  std::optional<std::string> query;
  std::string fragment;
};

bool IsAlnum(char c) { return absl::ascii_isalnum(static_cast<unsigned char>(c)); }
bool IsHex(char c) { return absl::ascii_isxdigit(static_cast<unsigned char>(c)); }

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return absl::ascii_tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

enum class Mode { kPath, kHost, kUserinfo, kFragment };

bool In(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

bool ShouldEscape(char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost && In(c, "!$&'()*+,;=:[]<>\"")) return false;
  if (In(c, "-_.~")) return false;
  if (In(c, "$&+,/:;=?@")) {
    if (mode == Mode::kPath) return c == '?';
    if (mode == Mode::kFragment) return false;
  }
  return !(mode == Mode::kFragment && In(c, "!()*"));
}

// Checks the escapes of s as url.unescape does; returns Go's error text.
std::string CheckEscapes(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return absl::StrCat("invalid URL escape ", base::Quote(s.substr(i, 3)));
      }
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return absl::StrCat("invalid URL escape ", base::Quote(s.substr(i, 3)));
      }
      i += 3;
      continue;
    }
    if (mode == Mode::kHost && static_cast<unsigned char>(s[i]) < 0x80 &&
        ShouldEscape(s[i], mode)) {
      return absl::StrCat("invalid character ", base::Quote(s.substr(i, 1)), " in host name");
    }
    ++i;
  }
  return "";
}

bool ValidPort(std::string_view colon_port) {
  if (colon_port.empty()) return true;
  if (colon_port[0] != ':') return false;
  for (char c : colon_port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string CheckHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidPort(colon_port)) {
      return absl::StrCat("invalid port ", base::Quote(colon_port), " after host");
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidPort(colon_port)) {
      return absl::StrCat("invalid port ", base::Quote(colon_port), " after host");
    }
  }
  return CheckEscapes(host, Mode::kHost);
}

bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (!IsAlnum(c) && !In(c, "-._:~!$&'()*+,;=%@")) return false;
  }
  return true;
}

std::string CheckAuthority(std::string_view authority) {
  size_t at = authority.rfind('@');
  std::string err = CheckHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!err.empty() || at == std::string_view::npos) return err;
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return "net/url: invalid userinfo";
  return CheckEscapes(userinfo, Mode::kUserinfo);
}

// url.parse without the fragment; returns Go's error text or "".
std::string ParseNoFragment(std::string_view raw, Parts* parts) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "net/url: invalid control character in URL";
    }
  }
  std::string_view rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (absl::ascii_isalpha(static_cast<unsigned char>(c))) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return "missing protocol scheme";
      parts->scheme = absl::AsciiStrToLower(base::ToAbsl(raw.substr(0, i)));
      rest = raw.substr(i + 1);
    }
    break;
  }
  if (rest.size() >= 1 && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    parts->query = "";
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    parts->query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!parts->scheme.empty()) {
      parts->opaque = std::string(rest);
      return "";
    }
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return "first path segment in URL cannot contain colon";
    }
  }
  if ((!parts->scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (std::string err = CheckAuthority(authority); !err.empty()) return err;
    parts->has_authority = true;
    parts->authority = std::string(authority);
  }
  if (std::string err = CheckEscapes(rest, Mode::kPath); !err.empty()) return err;
  parts->path = std::string(rest);
  return "";
}

absl::Status ParseParts(std::string_view raw, Parts* parts) {
  size_t hash = raw.find('#');
  std::string_view u = raw.substr(0, hash);
  if (std::string err = ParseNoFragment(u, parts); !err.empty()) {
    return absl::InvalidArgumentError(absl::StrCat("parse ", base::Quote(u), ": ", err));
  }
  if (hash != std::string_view::npos) {
    std::string_view frag = raw.substr(hash + 1);
    if (std::string err = CheckEscapes(frag, Mode::kFragment); !err.empty()) {
      return absl::InvalidArgumentError(absl::StrCat("parse ", base::Quote(raw), ": ", err));
    }
    parts->fragment = std::string(frag);
  }
  return absl::OkStatus();
}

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
  bool valid = true;
  for (char c : p) {
    if (!In(c, "!$&'()*+,;=:@[]%") && ShouldEscape(c, Mode::kPath)) valid = false;
  }
  if (valid) return std::string(p);
  std::string out;
  for (char c : Unescape(p)) {
    if (ShouldEscape(c, Mode::kPath)) {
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
  if (first.empty() || first[0] != '/') {
    p = JoinPaths(absl::StrCat("/", first), elem).substr(1);
  } else {
    p = JoinPaths(first, elem);
  }
  if (!elem.empty() && elem.back() == '/' && (p.empty() || p.back() != '/')) p += '/';
  p = EscapedPath(p);

  std::string out;
  if (!u.scheme.empty()) absl::StrAppend(&out, u.scheme, ":");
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
