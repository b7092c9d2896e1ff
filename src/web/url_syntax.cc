#include "web/url_syntax.h"

namespace qv::web {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool EscapesValid(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool ValidOptionalPort(std::string_view colon_port) {
  if (colon_port.empty()) return true;
  if (colon_port[0] != ':') return false;
  for (char c : colon_port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

AuthorityParts SplitAuthority(std::string_view authority) {
  AuthorityParts parts;
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    parts.host = authority;
    return parts;
  }
  parts.has_userinfo = true;
  parts.userinfo = authority.substr(0, at);
  parts.host = authority.substr(at + 1);
  size_t colon = parts.userinfo.find(':');
  parts.user = parts.userinfo.substr(0, colon);
  if (colon != std::string_view::npos) {
    parts.has_password = true;
    parts.password = parts.userinfo.substr(colon + 1);
  }
  return parts;
}

}  // namespace qv::web
