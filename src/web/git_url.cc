/*
 * Derives a repository name from a git URL in two stages: first the URL is reduced to its escaped
 * path, then the last path element is cut out and its extension dropped. A URL with a well-formed
 * scheme goes through the scheme, port and escape checks, while scp-like text and local paths are
 * taken literally and escaped. Because the name is cut from the escaped path, it can contain
 * percent escapes. Errors from the path stage are returned unchanged.
 */
#include "base/ascii.h"
#include "web/git_url.h"

#include <array>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "base/strview.h"

namespace qv::web {
namespace {

constexpr std::array<std::string_view, 9> kSchemes = {"ssh", "git",  "git+ssh", "http", "https",
                                                      "ftp", "ftps", "rsync",   "file"};

bool IsHex(char c) { return absl::ascii_isxdigit(static_cast<unsigned char>(c)); }

// Bytes a path keeps as they are when it is escaped.
bool PathKeeps(unsigned char c) {
  if (absl::ascii_isalnum(c)) return true;
  return std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

// Expects literal text: a "%" is itself escaped, so "na%20me" becomes "na%2520me". A space, 0x20,
// is written from its high and low four bits as "%20".
std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (PathKeeps(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

absl::StatusOr<std::string> UnescapePath(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    // Both digits must lie inside the text, so "%2" at the end fails. The message quotes up to
    // three bytes, as substr stops at the end.
    if (i + 2 >= raw.size() || !IsHex(raw[i + 1]) || !IsHex(raw[i + 2])) {
      return absl::InvalidArgumentError(
          absl::StrCat("invalid URL escape \"", base::ToAbsl(raw.substr(i, 3)), "\""));
    }
    out.push_back(static_cast<char>(base::HexDigitValue(raw[i + 1]) * 16 + base::HexDigitValue(raw[i + 2])));
    i += 2;
  }
  return out;
}

// A raw path is kept as written when each of its bytes may stand unescaped
// in a path (escapes included); otherwise it is escaped afresh.
bool IsEscapedForm(std::string_view raw) {
  for (unsigned char c : raw) {
    if (!PathKeeps(c) &&
        std::string_view("%!'()*[]").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Checks only the form of the port. "host:" with nothing after the colon passes, and no numeric
// range is applied.
absl::Status CheckPort(std::string_view authority) {
  // The last "@" ends the user part, so an "@" or a colon in a password is not mistaken for part
  // of the host.
  const size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) {
      return absl::InvalidArgumentError("missing ']' in host");
    }
    // Drops the bracketed address, whose own colons would otherwise be taken for the start of a
    // port: "[::1]:443" leaves ":443".
    host = host.substr(close + 1);
  }
  const size_t colon = host.find(':');
  if (colon == std::string_view::npos) return absl::OkStatus();
  const std::string_view port = host.substr(colon);
  for (char c : port.substr(1)) {
    if (!absl::ascii_isdigit(static_cast<unsigned char>(c))) {
      return absl::InvalidArgumentError(
          absl::StrCat("invalid port \"", base::ToAbsl(port), "\" after host"));
    }
  }
  return absl::OkStatus();
}

// The path of a scheme://authority/path?query#fragment URL, escaped.
absl::StatusOr<std::string> SchemeURLPath(std::string_view scheme, std::string_view rest) {
  const std::string lower = absl::AsciiStrToLower(base::ToAbsl(scheme));
  bool known = false;
  for (std::string_view s : kSchemes) known = known || s == lower;
  if (!known) {
    return absl::InvalidArgumentError(
        absl::StrCat("unsupported git URL scheme \"", base::ToAbsl(scheme), "\""));
  }
  // The fragment goes first, because a "?" after "#" belongs to the fragment. When a mark is
  // absent, find gives npos and substr keeps the whole text.
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view raw = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (absl::Status port = CheckPort(authority); !port.ok()) return port;
  // Decoded even when the raw form is returned below, since this is where a malformed escape is
  // found.
  absl::StatusOr<std::string> path = UnescapePath(raw);
  if (!path.ok()) return path.status();
  // "/na%41me" is returned as written, while "/na me" has a space, fails this test and is escaped
  // to "/na%20me".
  if (IsEscapedForm(raw)) return std::string(raw);
  return EscapePath(*path);
}

bool IsSchemeChar(char c, bool first) {
  const auto u = static_cast<unsigned char>(c);
  if (absl::ascii_isalpha(u)) return true;
  return !first && (absl::ascii_isdigit(u) || c == '+' || c == '-' || c == '.');
}

// The escaped path of any accepted form of git URL.
absl::StatusOr<std::string> GitURLPath(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep != std::string_view::npos && sep > 0) {
    // Text before "://" that cannot be a scheme is no error here; the URL falls through to the
    // scp-like and local forms.
    bool scheme_ok = true;
    for (size_t i = 0; i < sep; ++i) scheme_ok = scheme_ok && IsSchemeChar(url[i], i == 0);
    if (scheme_ok) return SchemeURLPath(url.substr(0, sep), url.substr(sep + 3));
  }
  // scp-like: [user@]host:path, a colon before any slash.
  const size_t colon = url.find(':');
  // A slash before the first colon means a local path such as "./a:b", which is escaped whole.
  if (colon != std::string_view::npos && colon > 0 &&
      url.substr(0, colon).find('/') == std::string_view::npos) {
    return EscapePath(url.substr(colon + 1));
  }
  return EscapePath(url);
}

}  // namespace

absl::StatusOr<std::string> GetGitPureName(std::string_view url) {
  if (url.empty()) return absl::InvalidArgumentError("empty git URL");
  // Refused before any parsing, so that a newline or similar byte is not merely escaped into the
  // name.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) {
      return absl::InvalidArgumentError("invalid control character in git URL");
    }
  }
  absl::StatusOr<std::string> path = GitURLPath(url);
  if (!path.ok()) return path.status();

  std::string_view element = *path;
  while (element.ends_with('/')) element.remove_suffix(1);
  // Without a slash, rfind gives npos and adding one wraps to zero, which keeps the whole element.
  element = element.substr(element.rfind('/') + 1);
  // Only the last extension goes: "a.b.git" gives "a.b", and ".hidden" gives an empty name. The
  // dot names are tested after this cut, so "..." is refused as ".." and ".." as ".".
  const std::string_view name = element.substr(0, element.rfind('.'));
  if (name == "." || name == "..") {
    return absl::InvalidArgumentError(
        absl::StrCat("invalid git repository name \"", base::ToAbsl(name), "\""));
  }
  return std::string(name);
}

}  // namespace qv::web
