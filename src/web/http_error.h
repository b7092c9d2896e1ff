#pragma once
// Errors that carry an HTTP status and a machine-readable code, and the small
// JSON bodies the HTTP API answers with. Independent of any server library:
// a reply is rendered into an HttpReply that the server writes out.
//
//   HttpError   code (TitleErr of the cause) + cause text + status
//   MsgError    an HttpError plus a message formatted by the caller
//   Error       what a handler fails with: an HttpError, a MsgError or a
//               plain status, possibly wrapped with context ("ctx: cause");
//               the wrapped value stays findable, as errors.As finds it.
//
// Bodies are {"error_code":...,"message":...,"content":...}, each member left
// out when empty; written bodies get "X-Content-Type-Options: nosniff".

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace qv::web {

// The cause's text in one camel-case word: split at single blanks, the first
// word unchanged, every letter after a separator (an ASCII character other than
// a letter, digit or "_") upper-cased in later words; "ns." in front when the
// namespace is not empty. "reach max API rate limit" -> reachMaxAPIRateLimit.
std::string TitleErr(std::string_view ns, std::string_view cause);

struct HttpError {
  std::string ErrCode;             // "error_code", left out when empty
  std::optional<std::string> Err;  // the cause's text; never written
  int HttpCode = 0;

  // "error code [%s], http code [%d], err: %v", or without the cause.
  std::string Error() const;
};

// With a cause: code from TitleErr(ns, cause), the cause and the status;
// without one, the status only.
HttpError NewErr(std::optional<std::string_view> cause, int status, std::string_view ns = "");

// The package's errors: the API rate limit's 429 (reachMaxAPIRateLimit), a
// plain 200 with no code, and the unexpected 500
// (unexpectedInternalServerError). Made on first use.
const HttpError& ErrTooManyRequests();
const HttpError& OKStatus();
const HttpError& ErrInternalServer();

struct MsgError {
  HttpError Err;
  std::string Message;  // already formatted from the caller's format and values

  // The message, then ", err: " and the embedded error's Error().
  std::string Error() const;
};

class Error {
 public:
  Error(HttpError e) : inner_(std::move(e)) {}  // NOLINT: errors convert implicitly
  Error(MsgError e) : inner_(std::move(e)) {}   // NOLINT
  Error(absl::Status s);                        // NOLINT: a plain error; OK is refused

  // "context: <text>", keeping this error findable by the Find functions.
  Error Wrap(std::string_view context) const;

  std::string Text() const;
  // This very error (not a wrap of it).
  const HttpError* AsHttpError() const;
  const MsgError* AsMsgError() const;
  // This error or the one it wraps.
  const HttpError* FindHttpError() const { return std::get_if<HttpError>(&inner_); }
  const MsgError* FindMsgError() const { return std::get_if<MsgError>(&inner_); }

 private:
  std::variant<HttpError, MsgError, std::string> inner_;
  std::string context_;  // "a: b: " of the wraps, outermost first
};

// A reply ready for the wire. An empty content_type means none is sent.
struct HttpReply {
  int status = 200;
  std::string content_type;
  std::string body;
  bool has_body = false;
  bool nosniff = false;
};

// A success or error body's content.
struct Content {
  enum class Kind { kNone, kBytes, kRawJSON, kJSON };
  Kind kind = Kind::kNone;
  std::string data;  // bytes, or the value's JSON encoding
  // Set instead of data when the value could not be encoded.
  std::optional<std::string> encode_error;

  static Content None() { return {}; }
  static Content Bytes(std::string b) { return {Kind::kBytes, std::move(b), {}}; }
  static Content RawJSON(std::string j) { return {Kind::kRawJSON, std::move(j), {}}; }
  // A value encoded by the caller (base/json_writer.h); a failed encoding
  // answers 500 "json encoding failed".
  static Content JSON(absl::StatusOr<std::string> encoded);
};

// Answers a failed request: a (wrapped) HttpError with its code and status, a
// (wrapped) MsgError with its code, status and message, anything else 500 with
// the text camel-cased as the code.
HttpReply HttpErr(const Error& err);

// BodyResp of e with a message; the message is left out when empty.
HttpReply HttpRespf(const HttpError& e, std::string_view message);

// No content: the status only. Bytes as they are with no content type; raw
// JSON as it is; a value as {"error_code"?, "content": value}.
HttpReply HttpBody(const HttpError& e, const Content& content);
// As HttpBody, but a value is written bare, and raw JSON is serialised as
// the bytes it is (a JSON string of their base64 form).
HttpReply WriteBody(const HttpError& e, const Content& content);
// Any content inside a BodyResp, indented four blanks per level.
HttpReply HttpBodyPretty(const HttpError& e, const Content& content);

}  // namespace qv::web
