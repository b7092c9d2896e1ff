/*
 * Decides whether a reply's header can be written straight into a string, and writes it. The two
 * public functions form a pair: the writer checks nothing itself, so PlainLayoutCovers must first
 * have accepted the same status, headers and body size. No state is kept between calls, and the
 * result goes into a string the caller owns and may reuse.
 */
#include "httpapi/reply_layout.h"

#include <boost/beast/http/status.hpp>
#include <cstdint>
#include <limits>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gotext/go_strings.h"
#include "base/strview.h"

namespace qv::httpapi {
namespace reply_layout {
namespace {

namespace http = boost::beast::http;

bool NameIs(const std::string& name, std::string_view want) {
  return absl::EqualsIgnoreCase(base::ToAbsl(name), base::ToAbsl(want));
}

// Beast's field record keeps the name and the value, each with two more
// bytes, in 16-bit lengths.
bool FitsFieldRecord(const std::string& s) {
  return s.size() + 2 <= std::numeric_limits<uint16_t>::max();
}

void AppendField(std::string* out, std::string_view name, std::string_view value) {
  out->append(name);
  out->append(": ");
  out->append(value);
  out->append("\r\n");
}

}  // namespace
}  // namespace reply_layout

using namespace reply_layout;

bool PlainLayoutCovers(int status, const HeaderList& headers, size_t body_size) {
  if (status < 0 || status > 999) return false;
  // A code that Beast has no name for becomes status::unknown, which belongs to no class. So 150
  // does not count as informational and may carry a body, while 100 with a body is left to Beast.
  const http::status known = http::int_to_status(static_cast<unsigned>(status));
  const bool bodyless = http::to_status_class(known) == http::status_class::informational ||
                        known == http::status::no_content || known == http::status::not_modified;
  if (bodyless && body_size > 0) return false;
  for (size_t i = 0; i < headers.size(); ++i) {
    const std::string& name = headers[i].first;
    if (NameIs(name, "Connection") || NameIs(name, "Content-Length") ||
        NameIs(name, "Transfer-Encoding") || !FitsFieldRecord(name) ||
        !FitsFieldRecord(headers[i].second)) {
      return false;
    }
    // Looking only at earlier fields is enough to find a repeat: in Set-Cookie, X, set-cookie, the
    // third name meets the first.
    for (size_t j = 0; j < i; ++j) {
      if (NameIs(headers[j].first, name)) return false;
    }
  }
  return true;
}

void LayOutPlainHeader(int status, const HeaderList& headers, size_t body_size, bool keep,
                       bool stopping, std::string* out) {
  const unsigned code = static_cast<unsigned>(status);
  out->assign("HTTP/1.1 ");
  // Exactly three digits are written, which holds for 0 to 999: 299 gives '2', '9', '9', and 0
  // gives "000".
  out->push_back(static_cast<char>('0' + code / 100));
  out->push_back(static_cast<char>('0' + code / 10 % 10));
  out->push_back(static_cast<char>('0' + code % 10));
  out->push_back(' ');
  const auto reason = http::obsolete_reason(static_cast<http::status>(code));
  out->append(reason.data(), reason.size());
  out->append("\r\n");
  for (const auto& [name, value] : headers) AppendField(out, name, gotext::GoTrim(value, " \t"));
  if (!keep && !stopping) AppendField(out, "Connection", "close");
  absl::StrAppend(out, "Content-Length: ", body_size, "\r\n");
  if (stopping) AppendField(out, "Connection", "close");
  out->append("\r\n");
}

}  // namespace qv::httpapi
