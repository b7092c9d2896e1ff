#include "config/secret_mask.h"

#include "base/go_utf8.h"

namespace qv::config {

std::string MaskToken(std::string_view token) {
  std::string out;
  int kept = 0;
  while (!token.empty()) {
    int size = base::DecodeRune(token).size;
    if (kept < 5) {
      out.append(token.substr(0, size));
    } else {
      out += '*';
    }
    ++kept;
    token.remove_prefix(size);
  }
  if (kept <= 5) out.assign(kept, '*');
  return out;
}

std::string MaskURL(std::string_view url) {
  std::string out;
  size_t query = url.find('?');
  std::string_view head = url.substr(0, query);
  size_t scheme_end = head.find("://");
  size_t auth_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  size_t at = head.find('@', auth_start);
  size_t slash = head.find('/', auth_start);
  if (at != std::string_view::npos && (slash == std::string_view::npos || at < slash)) {
    size_t colon = head.find(':', auth_start);
    if (colon != std::string_view::npos && colon < at) {
      out.append(head.substr(0, colon + 1));
      out += "*****";
      head.remove_prefix(at);
    }
  }
  out.append(head);
  if (query == std::string_view::npos) return out;

  std::string_view rest = url.substr(query);  // from '?', up to an optional fragment
  size_t fragment = rest.find('#');
  std::string_view params = rest.substr(1, fragment == std::string_view::npos
                                               ? std::string_view::npos
                                               : fragment - 1);
  out += '?';
  bool first = true;
  while (true) {
    size_t amp = params.find('&');
    std::string_view param = params.substr(0, amp);
    if (!first) out += '&';
    first = false;
    if (param.substr(0, 6) == "token=") {
      out += "token=";
      out += MaskToken(param.substr(6));
    } else {
      out.append(param);
    }
    if (amp == std::string_view::npos) break;
    params.remove_prefix(amp + 1);
  }
  if (fragment != std::string_view::npos) out.append(rest.substr(fragment));
  return out;
}

}  // namespace qv::config
