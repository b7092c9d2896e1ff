#include "web/url_token_mask.h"

namespace qv::web {

std::string MaskToken(std::string_view token) {
  constexpr size_t kKept = 5;
  if (token.size() <= kKept) return std::string(token.size(), '*');
  return std::string(token.substr(0, kKept)) + std::string(token.size() - kKept, '*');
}

std::string MaskURLToken(std::string_view url, TokenMask how) {
  constexpr std::string_view kKey = "token=";
  const size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  const std::string_view separators = how == TokenMask::kKeepPrefix ? "&#" : "&";
  std::string out(url.substr(0, query + 1));
  std::string_view rest = url.substr(query + 1);
  while (true) {
    const size_t end = rest.find_first_of(separators);
    const std::string_view pair = rest.substr(0, end);
    if (pair.substr(0, kKey.size()) == kKey) {
      out += kKey;
      out += how == TokenMask::kKeepPrefix ? MaskToken(pair.substr(kKey.size())) : "xxxxxx";
    } else {
      out += pair;
    }
    if (end == std::string_view::npos) break;
    if (rest[end] == '#') {
      out += rest.substr(end);
      break;
    }
    out += '&';
    rest = rest.substr(end + 1);
  }
  return out;
}

}  // namespace qv::web
