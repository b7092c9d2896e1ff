#include "gateway/mask.h"

namespace qv::gateway {

std::string MaskToken(std::string_view token) {
  constexpr size_t kKept = 5;
  if (token.size() <= kKept) return std::string(token.size(), '*');
  return std::string(token.substr(0, kKept)) + std::string(token.size() - kKept, '*');
}

std::string MaskURL(std::string_view url) {
  size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, query + 1));
  std::string_view rest = url.substr(query + 1);
  while (true) {
    size_t end = rest.find_first_of("&#");
    std::string_view pair = rest.substr(0, end);
    if (pair.substr(0, 6) == "token=") {
      out += "token=" + MaskToken(pair.substr(6));
    } else {
      out += pair;
    }
    if (end == std::string_view::npos) break;
    out += rest[end];
    if (rest[end] == '#') {
      out += rest.substr(end + 1);
      break;
    }
    rest = rest.substr(end + 1);
  }
  return out;
}

std::string MaskProxyURL(std::string_view url) {
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t at = url.find('@', start);
  size_t slash = url.find('/', start);
  if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at)) {
    return std::string(url);
  }
  size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "xxxxx" + std::string(url.substr(at));
}

}  // namespace qv::gateway
