#include "web/http_error.h"

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/go_utf8.h"
#include "base/json_writer.h"
#include "base/strview.h"
#include "gotext/go_unicode.h"

namespace qv::web {
namespace {

bool IsAsciiAlnumOrUnderscore(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Title case is upper case but for the four digraph letters, whose title
// forms are their middle ones (U+01C5 for U+01C4 to U+01C6, ...).
char32_t TitleRune(char32_t r) {
  for (char32_t first : {U'\u01C4', U'\u01C7', U'\u01CA', U'\u01F1'}) {
    if (r >= first && r < first + 3) return first + 1;
  }
  return gotext::ToUpperRune(r);
}

// A separator is an ASCII byte other than a letter, a digit and "_", or
// non-ASCII white space.
bool IsSeparator(char32_t r) {
  if (r < 0x80) return !IsAsciiAlnumOrUnderscore(static_cast<unsigned char>(r));
  return gotext::IsSpaceRune(r);
}

// strings.Title of one word: a letter that starts the word or follows a
// separator takes its title case. Bytes that are not UTF-8 stay as they are.
void AppendTitled(std::string* out, std::string_view word) {
  bool at_start = true;
  while (!word.empty()) {
    const base::DecodedRune d = base::DecodeRune(word);
    if (d.rune == base::kRuneError && d.size == 1) {
      out->push_back(word.front());
      at_start = false;
    } else {
      base::AppendRune(out, at_start ? TitleRune(d.rune) : d.rune);
      at_start = IsSeparator(d.rune);
    }
    word.remove_prefix(d.size);
  }
}

constexpr std::string_view kJsonEncodingFailed = "json encoding failed";

HttpReply JsonReply(int status, std::string body) {
  HttpReply r;
  r.status = status;
  r.content_type = "application/json";
  r.body = std::move(body);
  r.has_body = true;
  r.nosniff = true;
  return r;
}

// {"error_code"?, "message"?, "content"?} with the content's JSON as given.
std::string BodyRespJson(const HttpError& e, std::string_view message,
                         const std::string* content_json) {
  std::string out = "{";
  auto member = [&](std::string_view key) {
    if (out.size() > 1) out.push_back(',');
    base::AppendJsonString(&out, key);
    out.push_back(':');
  };
  if (!e.ErrCode.empty()) {
    member("error_code");
    base::AppendJsonString(&out, e.ErrCode);
  }
  if (!message.empty()) {
    member("message");
    base::AppendJsonString(&out, message);
  }
  if (content_json != nullptr) {
    member("content");
    out.append(*content_json);
  }
  out.push_back('}');
  return out;
}

// A byte list is a JSON string of its base64 form, as encoding/json writes it.
std::string BytesAsJson(std::string_view bytes) {
  std::string json;
  base::AppendJsonString(&json, base::ToStd(absl::Base64Escape(base::ToAbsl(bytes))));
  return json;
}

HttpReply EncodingFailure(const std::string& failure) {
  return HttpRespf(NewErr(failure, 500), absl::StrCat(base::ToAbsl(kJsonEncodingFailed), ": ", failure));
}

HttpReply StatusOnly(const HttpError& e) {
  HttpReply r;
  r.status = e.HttpCode;
  return r;
}

HttpReply Unchanged(const HttpError& e, const Content& c, std::string content_type) {
  HttpReply r;
  r.status = e.HttpCode;
  r.content_type = std::move(content_type);
  r.body = c.data;
  r.has_body = true;
  r.nosniff = true;
  return r;
}

}  // namespace

std::string TitleErr(std::string_view ns, std::string_view cause) {
  std::string out;
  if (!ns.empty()) absl::StrAppend(&out, base::ToAbsl(ns), ".");
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t blank = cause.find(' ', start);
    std::string_view word =
        cause.substr(start, blank == std::string_view::npos ? blank : blank - start);
    if (first) {
      out.append(word);
      first = false;
    } else {
      AppendTitled(&out, word);
    }
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return out;
}

std::string HttpError::Error() const {
  if (Err)
    return absl::StrFormat("error code [%s], http code [%d], err: %s", ErrCode, HttpCode, *Err);
  return absl::StrFormat("error code [%s], http code [%d]", ErrCode, HttpCode);
}

const HttpError& ErrTooManyRequests() {
  static const auto* e = new HttpError(NewErr("reach max API rate limit", 429));
  return *e;
}

const HttpError& OKStatus() {
  static const auto* e = new HttpError(NewErr(std::nullopt, 200));
  return *e;
}

const HttpError& ErrInternalServer() {
  static const auto* e = new HttpError(NewErr("unexpected internal server error", 500));
  return *e;
}

HttpError NewErr(std::optional<std::string_view> cause, int status, std::string_view ns) {
  HttpError e;
  e.HttpCode = status;
  if (cause) {
    e.ErrCode = TitleErr(ns, *cause);
    e.Err = std::string(*cause);
  }
  return e;
}

std::string MsgError::Error() const { return absl::StrCat(Message, ", err: ", Err.Error()); }

Error::Error(absl::Status s)
    : inner_(s.ok() ? std::string("unexpected OK status used as an error")
                    : std::string(base::ToStd(s.message()))) {}

Error Error::Wrap(std::string_view context) const {
  Error out = *this;
  out.context_ = absl::StrCat(base::ToAbsl(context), ": ", context_);
  return out;
}

std::string Error::Text() const {
  std::string text = context_;
  if (const auto* h = std::get_if<HttpError>(&inner_)) {
    text += h->Error();
  } else if (const auto* m = std::get_if<MsgError>(&inner_)) {
    text += m->Error();
  } else {
    text += std::get<std::string>(inner_);
  }
  return text;
}

const HttpError* Error::AsHttpError() const {
  return context_.empty() ? std::get_if<HttpError>(&inner_) : nullptr;
}

const MsgError* Error::AsMsgError() const {
  return context_.empty() ? std::get_if<MsgError>(&inner_) : nullptr;
}

Content Content::JSON(absl::StatusOr<std::string> encoded) {
  Content c;
  c.kind = Kind::kJSON;
  if (encoded.ok()) {
    c.data = *std::move(encoded);
  } else {
    c.encode_error = std::string(base::ToStd(encoded.status().message()));
  }
  return c;
}

HttpReply HttpErr(const Error& err) {
  if (const HttpError* h = err.FindHttpError()) return HttpRespf(*h, "");
  if (const MsgError* m = err.FindMsgError()) return HttpRespf(m->Err, m->Message);
  return HttpRespf(NewErr(err.Text(), 500), "");
}

HttpReply HttpRespf(const HttpError& e, std::string_view message) {
  return JsonReply(e.HttpCode, BodyRespJson(e, message, nullptr));
}

// The replies every content form shares; nullopt for a value to encode.
static std::optional<HttpReply> PlainReply(const HttpError& e, const Content& content,
                                           bool raw_json) {
  if (content.kind == Content::Kind::kNone) return StatusOnly(e);
  if (content.kind == Content::Kind::kBytes) return Unchanged(e, content, "");
  if (raw_json && content.kind == Content::Kind::kRawJSON) {
    return Unchanged(e, content, "application/json");
  }
  if (content.encode_error) return EncodingFailure(*content.encode_error);
  return std::nullopt;
}

HttpReply HttpBody(const HttpError& e, const Content& content) {
  if (auto r = PlainReply(e, content, true)) return *std::move(r);
  return JsonReply(e.HttpCode, BodyRespJson(e, "", &content.data));
}

// Raw JSON is bytes like any other value here, so it is serialised as bytes
// are: a JSON string of their base64 form.
HttpReply WriteBody(const HttpError& e, const Content& content) {
  if (auto r = PlainReply(e, content, false)) return *std::move(r);
  if (content.kind == Content::Kind::kRawJSON) {
    return JsonReply(e.HttpCode, BytesAsJson(content.data));
  }
  return JsonReply(e.HttpCode, content.data);
}

HttpReply HttpBodyPretty(const HttpError& e, const Content& content) {
  if (content.kind == Content::Kind::kNone) return StatusOnly(e);
  if (content.encode_error) return EncodingFailure(*content.encode_error);
  const std::string json =
      content.kind == Content::Kind::kBytes ? BytesAsJson(content.data) : content.data;
  return JsonReply(e.HttpCode, base::IndentJson(BodyRespJson(e, "", &json), "", "    "));
}

}  // namespace qv::web
