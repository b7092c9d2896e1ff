/*
 * Formats one finished request as a log line and brings IP text to one standard form.
 * RouterLogFormatter settles on the client first, then appends the fields from left to right. The
 * chosen client goes through CanonicalIP, so header text that is not an address appears as
 * "<nil>".
 */
#include "web/access_log.h"

#include <arpa/inet.h>

#include <cstring>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "base/strview.h"
#include "gotext/go_duration.h"

namespace qv::web {
namespace {

// Right-aligns to `width` runes, as Go's %Nv counts them.
void AppendRightAligned(std::string* out, std::string_view s, size_t width) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "1.5µs" has 6 bytes but 5
  // runes, so a width of 8 gets 3 spaces. Text wider than the column is appended whole.
  size_t runes = 0;
  for (unsigned char c : s) runes += (c & 0xC0) != 0x80;
  if (runes < width) out->append(width - runes, ' ');
  out->append(s);
}

}  // namespace

std::string CanonicalIP(std::string_view text) {
  // inet_pton needs a terminating null, which a string_view does not promise.
  std::string s(text);
  unsigned char buf[16];
  char printed[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, s.c_str(), buf) == 1) {
    return inet_ntop(AF_INET, buf, printed, sizeof printed) ? printed : "<nil>";
  }
  if (inet_pton(AF_INET6, s.c_str(), buf) != 1) return "<nil>";
  // The 12 bytes that start an IPv4-mapped address; the IPv4 address is in the 4 bytes after them.
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(buf, kMapped, 12) == 0) {
    return inet_ntop(AF_INET, buf + 12, printed, sizeof printed) ? printed : "<nil>";
  }
  return inet_ntop(AF_INET6, buf, printed, sizeof printed) ? printed : "<nil>";
}

std::string RouterLogFormatter(const AccessLogEntry& e, absl::TimeZone tz) {
  std::string client = e.client_ip;
  for (const std::string* h : {&e.x_forwarded_for, &e.x_real_ip, &e.remote_addr}) {
    if (!h->empty()) client = *h;
  }
  std::string line = "[HTTP] ";
  absl::StrAppend(&line, absl::FormatTime("%Y/%m/%d - %H:%M:%S", e.end, tz), " | ",
                  absl::StrFormat("%3d", e.status), " | ");
  AppendRightAligned(&line, gotext::DurationString(e.latency), 8);
  line.append(" | ");
  AppendRightAligned(&line, CanonicalIP(client), 15);
  absl::StrAppend(&line, " | ", absl::StrFormat("%-7s", e.method), " ");
  base::AppendQuote(&line, e.path);
  if (!e.errors.empty()) absl::StrAppend(&line, " -> ", e.errors);
  line.push_back('\n');
  return line;
}

}  // namespace qv::web
