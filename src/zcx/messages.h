#pragma once
// The control application's protocol records: the payload of an action or
// notification, the reply envelope, and one websocket message. JSON values
// that travel through unread ("data", "content") are kept as encoded JSON
// text; "" stands for null.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace qv::zcx {

using QueryValues = std::map<std::string, std::vector<std::string>>;

// {"body": text, "query": {name: [values]} or null}.
struct ActionData {
  std::string Body;
  std::optional<QueryValues> Query;

  // The first value of `name` in the query; "" when absent.
  std::string FirstQuery(std::string_view name) const;
  std::string Bytes() const;
  // Null or absent members stay empty; anything but an object (or null) fails.
  static absl::StatusOr<ActionData> FromJSON(std::string_view json);
};

// The argument of ZCXResponse::SetError.
struct ResponseError {
  int Code = 0;
  std::string ErrorCode;
  std::string ErrorMsg;
};

// The reply envelope {"success","content","errorCode","code","message"}.
struct ZCXResponse {
  bool Success = false;
  std::string Content;  // encoded JSON; "" is null
  std::string ErrorCode;
  int Code = 0;
  std::string Message;

  // Success, code 200, the content (encoded JSON; "" for null).
  void SetSuccess(std::string_view content_json = "");
  // Copies every field of `other`; nullptr changes nothing.
  void SetResponse(const ZCXResponse* other);
  // Failure with the error's values; code 0 → 500, empty error code →
  // "server.error", empty message → "server error". Content is kept.
  void SetError(const ResponseError& err = {500, "server.error", ""});

  std::string Bytes() const;
  static absl::StatusOr<ZCXResponse> FromJSON(std::string_view json);
};

// One protocol message {"MessageType","id","action","data"}.
struct WebsocketMessage {
  int MessageType = 0;  // websocket frame type; 0 is sent as 1 (text)
  int64_t ID = 0;
  std::string Action;
  std::string Data;  // encoded JSON; "" is null

  std::string Bytes() const;
  static absl::StatusOr<WebsocketMessage> FromJSON(std::string_view json);
};

// `text` as a JSON string value, for contents such as "ok".
std::string JSONText(std::string_view text);

}  // namespace qv::zcx
