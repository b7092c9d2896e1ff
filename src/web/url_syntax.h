#pragma once
// What the two URL readings share (the Go-exact one in web/go_url.h, the HTTP
// client's in web/url.h): the escape syntax, the port syntax and the split of
// an authority into user info and host. Each reading checks the pieces its
// own way and in its own order, so these only split and test, never report.

#include <string_view>

namespace qv::web {

bool IsHexDigit(char c);
// Every "%" is followed by two hex digits.
bool EscapesValid(std::string_view s);
// ":digits" or nothing.
bool ValidOptionalPort(std::string_view colon_port);

// An authority split at its last "@" into user info and host, the user info
// at its first ":" into user and password. Views into the authority.
struct AuthorityParts {
  bool has_userinfo = false;
  std::string_view userinfo;
  std::string_view user;
  bool has_password = false;
  std::string_view password;
  std::string_view host;
};
AuthorityParts SplitAuthority(std::string_view authority);

}  // namespace qv::web
