/*
 * Keeps the header, body and error rules of HTTP requests. Lookup, removal and replacement of
 * headers all compare names through SameName, so ASCII case makes no difference, and the list may
 * hold duplicates. ValidateHeaders and UnsupportedProtocolError build their messages from the two
 * constants at the top, and the matching predicates recognise an error by searching for that same
 * text.
 */
#include "net/http.h"

#include <algorithm>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/go_quote.h"
#include "base/strview.h"

namespace qv::net {
namespace {

constexpr absl::string_view kInvalidHeader = "invalid header field ";
constexpr absl::string_view kUnsupportedScheme = "unsupported protocol scheme ";

// Bytes from 0x80 up, controls, space and DEL fail first, then the separators: '-' passes, ':'
// does not.
bool IsTokenChar(unsigned char c) {
  if (c >= 0x80 || c <= 0x20 || c == 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

bool SameName(std::string_view a, std::string_view b) {
  return absl::EqualsIgnoreCase(base::ToAbsl(a), base::ToAbsl(b));
}

// A body held by the source itself.
class HeldSource : public base::ByteSource {
 public:
  explicit HeldSource(std::string data) : data_(std::move(data)), source_(data_) {}
  absl::StatusOr<size_t> Read(char* buf, size_t n) override { return source_.Read(buf, n); }

 private:
  // Declared before source_, which is constructed from it: members are initialised in declaration
  // order.
  std::string data_;
  base::StringSource source_;
};

}  // namespace

StreamedResponse HeldBody(Response response) {
  StreamedResponse streamed;
  streamed.status_code = response.status_code;
  streamed.status = std::move(response.status);
  streamed.headers = std::move(response.headers);
  streamed.remote_addr = std::move(response.remote_addr);
  streamed.body = std::make_unique<HeldSource>(std::move(response.body));
  return streamed;
}

bool IsHTTPToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

// The view points into headers, so it holds only while that list is left unchanged.
std::optional<std::string_view> HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return std::nullopt;
}

void DeleteHeader(Headers* headers, std::string_view name) {
  std::erase_if(*headers, [&](const auto& kv) { return SameName(kv.first, name); });
}

// The new entry goes to the end of the list, wherever the old one stood. The value must not view
// an entry being replaced, since it is copied only after the deletion.
void SetHeader(Headers* headers, std::string_view name, std::string_view value) {
  DeleteHeader(headers, name);
  headers->emplace_back(std::string(name), std::string(value));
}

absl::Status MaterializeBody(Request* request) {
  if (!request->body_reader) return absl::OkStatus();
  BodyReader reader = std::move(request->body_reader);
  // A moved-from std::function has an unspecified state, so it is cleared by hand. A second call
  // then finds no reader and returns OK, even if the first one failed.
  request->body_reader = nullptr;
  request->body.clear();
  return reader(&request->body);
}

absl::Status ValidateHeaders(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!IsHTTPToken(name)) {
      return absl::InvalidArgumentError(absl::StrCat(kInvalidHeader, "name ", base::Quote(name)));
    }
    // The explicit length 3 keeps the NUL in the set; a view made from the bare literal would stop
    // before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return absl::InvalidArgumentError(
          absl::StrCat(kInvalidHeader, "value for ", base::Quote(name)));
    }
  }
  return absl::OkStatus();
}

// Only the text is compared, so an error whose message was wrapped in a longer one still matches,
// whatever its code.
bool IsInvalidHeaderError(const absl::Status& status) {
  return absl::StrContains(status.message(), kInvalidHeader);
}

absl::Status UnsupportedProtocolError(std::string_view scheme) {
  return absl::InvalidArgumentError(absl::StrCat(kUnsupportedScheme, base::Quote(scheme)));
}

bool IsUnsupportedProtocolError(const absl::Status& status) {
  return absl::StrContains(status.message(), kUnsupportedScheme);
}

bool IsTimeoutError(const absl::Status& status) {
  return status.code() == absl::StatusCode::kDeadlineExceeded;
}

}  // namespace qv::net
