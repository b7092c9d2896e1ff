#include "inputs/merge_tags.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "base/agent_clock.h"

namespace qv::inputs {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The host part of `url`: nullopt when it does not parse as a URL, "" when
// it parses without a host. Follows the rules of Go's url.Parse that decide
// these two outcomes.
std::optional<std::string_view> UrlHost(std::string_view url) {
  std::string_view rest = url;
  bool has_scheme = false;
  for (size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    if (IsAlpha(c)) continue;
    if (i > 0 && (IsDigit(c) || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing protocol scheme
      has_scheme = true;
      rest = url.substr(i + 1);
    }
    break;
  }
  // Done first, so that a slash, colon or @ in the query is not taken for part of the host.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (!rest.starts_with("//")) {
    if (has_scheme) return std::string_view();  // opaque
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return std::nullopt;
    return std::string_view();
  }
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find('/'));
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  size_t colon = host.rfind(':');
  size_t bracket = host.rfind(']');
  // A colon before the closing bracket belongs to an IPv6 address, as in "[::1]", and starts no
  // port.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    for (char c : host.substr(colon + 1)) {
      if (!IsDigit(c)) return std::nullopt;  // invalid port
    }
  }
  // Still carries the port and brackets, and views the caller's text.
  return host;
}

// Go's net.SplitHostPort, host part only.
std::optional<std::string_view> SplitHost(std::string_view hostport) {
  if (hostport.starts_with('[')) {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos || end + 1 >= hostport.size() || hostport[end + 1] != ':') {
      return std::nullopt;
    }
    return hostport.substr(1, end - 1);
  }
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = hostport.substr(0, colon);
  // For "::1" the part before the last colon is ":", so the split fails and HostOf keeps the
  // address whole.
  if (host.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
  return host;
}

bool IsLoopback(std::string_view host) {
  if (host == "localhost") return true;
  std::string h(host);
  in_addr v4{};
  // After ntohl the first octet is the top byte, so all of 127.x.x.x matches.
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string HostOf(std::string_view url) {
  std::optional<std::string_view> parsed = UrlHost(url);
  std::string_view base = (!parsed || parsed->empty()) ? url : *parsed;
  std::string_view host = SplitHost(base).value_or(base);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

}  // namespace

std::map<std::string, std::string> MergeTags(const std::map<std::string, std::string>& global,
                                             const std::map<std::string, std::string>& tags,
                                             std::string_view url) {
  std::map<std::string, std::string> out = tags;
  if (!url.empty() && !tags.contains("host")) {
    std::string host = HostOf(url);
    if (!IsLoopback(host)) out["host"] = std::move(host);
  }
  // emplace leaves existing keys alone. After a loopback URL the "host" key is still free, so a
  // global "host" can fill it.
  for (const auto& [k, v] : global) out.emplace(k, v);
  return out;
}

absl::Time AlignTime(absl::Time tick, absl::Time last, absl::Duration interval) {
  const absl::Time corrected = base::CalibrateTime(tick);
  const absl::Time next = last + interval;
  const double d = std::fabs(static_cast<double>(absl::ToUnixMillis(corrected)) -
                             static_cast<double>(absl::ToUnixMillis(next)));
  if (d == 0) return next;
  const int64_t interval_ms = absl::ToInt64Milliseconds(interval);
  // With an interval of 1 s, a tick 99 ms off stays on the grid and one 150 ms off does not;
  // exactly 100 ms stays. An interval below 1 ms becomes 0 here and must not reach the division.
  if (interval_ms <= 0 || d / static_cast<double>(interval_ms) > 0.1) {
    return absl::FromUnixMillis(absl::ToUnixMillis(corrected));
  }
  return next;
}

}  // namespace qv::inputs
