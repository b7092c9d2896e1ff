/*
 * Splits a request target into a decoded path and a still encoded query. ParseTarget drops the
 * scheme and host of an absolute form, cuts at the first "?" and decodes the path. QueryUnescape
 * shares its decoder but also turns "+" into a blank.
 */
#include "httpapi/url_path.h"

namespace qv::httpapi {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view s, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two digits must follow: "%4" at the end fails, "%41" gives "A".
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }

std::optional<Target> ParseTarget(std::string_view target) {
  if (size_t scheme = target.find("://");
      scheme != std::string_view::npos && target.substr(0, 1) != "/") {
    size_t slash = target.find('/', scheme + 3);
    if (slash == std::string_view::npos) return std::nullopt;
    target = target.substr(slash);
  }
  if (target.empty() || target[0] != '/') return std::nullopt;
  Target t;
  // Cut before decoding, so an escaped "?" stays in the path: "/a%3Fb?c" gives path "/a?b" and
  // query "c".
  size_t q = target.find('?');
  if (q != std::string_view::npos) t.raw_query = std::string(target.substr(q + 1));
  auto path = Unescape(target.substr(0, q), false);
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  t.path = *std::move(path);
  return t;
}

}  // namespace qv::httpapi
