/*
 * Encodes and decodes the protocol records. Encoding writes members in a fixed order through
 * JsonWriter; decoding parses the whole text, checks the kind of each member it uses and returns
 * the first error found. The content and data members are not interpreted: they are held as
 * encoded JSON text and written back raw, with the empty string standing for null.
 */
#include "zcx/messages.h"

#include "base/json_writer.h"
#include "zcx/json_value.h"

namespace qv::zcx {
namespace {

constexpr std::string_view kServerError = "server.error";

// A writer error is not reported: the caller gets an empty string instead of a partial document.
std::string Finish(base::JsonWriter& w) {
  absl::StatusOr<std::string> out = w.Finish();
  return out.ok() ? *std::move(out) : std::string();
}

// The text is inserted without quoting, so it must already be valid JSON.
void RawOrNull(base::JsonWriter& w, std::string_view json) {
  if (json.empty()) {
    w.Null();
  } else {
    w.Raw(json);
  }
}

absl::StatusOr<json::Value> ParseObject(std::string_view text) {
  absl::StatusOr<json::Value> v = json::Parse(text);
  if (!v.ok()) return v.status();
  // Without this check a document such as [1] would decode as a record of defaults, because
  // looking up a member in a non-object finds nothing.
  if (!v->is_object()) return absl::InvalidArgumentError("json: not an object");
  return v;
}

}  // namespace

std::string ActionData::FirstQuery(std::string_view name) const {
  if (!Query) return "";
  // The map's default comparison takes no string_view, hence the temporary string.
  auto it = Query->find(std::string(name));
  if (it == Query->end() || it->second.empty()) return "";
  return it->second.front();
}

std::string ActionData::Bytes() const {
  base::JsonWriter w;
  w.BeginObject().Key("body").String(Body).Key("query");
  // An unset query is written as null, while a set but empty one is written as {}. Names come out
  // sorted.
  if (Query) {
    w.SortedObject(*Query, [](base::JsonWriter& jw, const std::vector<std::string>& values) {
      jw.BeginArray();
      for (const std::string& v : values) jw.String(v);
      jw.EndArray();
    });
  } else {
    w.Null();
  }
  w.EndObject();
  return Finish(w);
}

absl::StatusOr<ActionData> ActionData::FromJSON(std::string_view text) {
  absl::StatusOr<json::Value> v = json::Parse(text);
  if (!v.ok()) return v.status();
  ActionData out;
  if (v->is_null()) return out;
  if (!v->is_object()) return absl::InvalidArgumentError("json: action data is not an object");
  absl::StatusOr<std::string> body = json::TextMember(*v, "body");
  if (!body.ok()) return body.status();
  out.Body = *std::move(body);
  auto q = v->find("query");
  if (q != v->end() && !q->is_null()) {
    if (!q->is_object()) return absl::InvalidArgumentError("json: query is not an object");
    QueryValues query;
    for (auto it = q->begin(); it != q->end(); ++it) {
      // The entry is made before the null check, so {"force":null} keeps the name "force" with an
      // empty list. FirstQuery then returns "", as for a missing name.
      std::vector<std::string>& values = query[it.key()];
      if (it->is_null()) continue;
      if (!it->is_array()) return absl::InvalidArgumentError("json: query value is not a list");
      for (const json::Value& e : *it) {
        if (!e.is_string()) return absl::InvalidArgumentError("json: query value is not a text");
        values.push_back(e.get<std::string>());
      }
    }
    out.Query = std::move(query);
  }
  return out;
}

// ErrorCode and Message keep their earlier values; only the three fields below change.
void ZCXResponse::SetSuccess(std::string_view content_json) {
  Success = true;
  Code = 200;
  Content = std::string(content_json);
}

void ZCXResponse::SetResponse(const ZCXResponse* other) {
  if (other == nullptr) return;
  *this = *other;
}

void ZCXResponse::SetError(const ResponseError& err) {
  // Each default applies on its own: {0, "", "disk full"} gives 500 and "server.error" but keeps
  // "disk full".
  Code = err.Code == 0 ? 500 : err.Code;
  ErrorCode = err.ErrorCode.empty() ? std::string(kServerError) : err.ErrorCode;
  Message = err.ErrorMsg.empty() ? "server error" : err.ErrorMsg;
  Success = false;
}

std::string ZCXResponse::Bytes() const {
  base::JsonWriter w;
  w.BeginObject().Key("success").Bool(Success).Key("content");
  RawOrNull(w, Content);
  w.Key("errorCode").String(ErrorCode).Key("code").Int(Code).Key("message").String(Message);
  w.EndObject();
  return Finish(w);
}

absl::StatusOr<ZCXResponse> ZCXResponse::FromJSON(std::string_view text) {
  absl::StatusOr<json::Value> v = ParseObject(text);
  if (!v.ok()) return v.status();
  ZCXResponse out;
  absl::StatusOr<bool> success = json::BoolMember(*v, "success");
  absl::StatusOr<std::string> error_code = json::TextMember(*v, "errorCode");
  absl::StatusOr<int64_t> code = json::IntMember(*v, "code");
  absl::StatusOr<std::string> message = json::TextMember(*v, "message");
  // All four must be checked before they are dereferenced below. When several members are wrong,
  // the first in this list is reported.
  for (const absl::Status& s :
       {success.status(), error_code.status(), code.status(), message.status()}) {
    if (!s.ok()) return s;
  }
  out.Success = *success;
  out.Content = json::Member(*v, "content");
  out.ErrorCode = *std::move(error_code);
  out.Code = static_cast<int>(*code);
  out.Message = *std::move(message);
  return out;
}

// MessageType is written as it stands, so a 0 has to be replaced by 1 before this call.
std::string WebsocketMessage::Bytes() const {
  base::JsonWriter w;
  w.BeginObject().Key("MessageType").Int(MessageType).Key("id").Int(ID);
  w.Key("action").String(Action).Key("data");
  RawOrNull(w, Data);
  w.EndObject();
  return Finish(w);
}

absl::StatusOr<WebsocketMessage> WebsocketMessage::FromJSON(std::string_view text) {
  absl::StatusOr<json::Value> v = ParseObject(text);
  if (!v.ok()) return v.status();
  WebsocketMessage out;
  absl::StatusOr<int64_t> type = json::IntMember(*v, "MessageType");
  absl::StatusOr<int64_t> id = json::IntMember(*v, "id");
  absl::StatusOr<std::string> action = json::TextMember(*v, "action");
  for (const absl::Status& s : {type.status(), id.status(), action.status()}) {
    if (!s.ok()) return s;
  }
  out.MessageType = static_cast<int>(*type);
  out.ID = *id;
  out.Action = *std::move(action);
  // The kind of data is not checked here. A message with data "x" still decodes, so the action's
  // handler can refuse it and the error reply can carry the message's id.
  out.Data = json::Member(*v, "data");
  return out;
}

// Content must be encoded JSON: a bare ok would be inserted as an invalid token, while this gives
// "ok" with its quotes.
std::string JSONText(std::string_view text) {
  std::string out;
  base::AppendJsonString(&out, text);
  return out;
}

}  // namespace qv::zcx
