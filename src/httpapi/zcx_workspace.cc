/*
 * Asks the gateway for the workspace of an endpoint token and keeps the answer in one process-wide
 * string. SetWorkspace builds the request and turns a failed query or a bad reply into an error
 * status, and FirstUUID walks the JSON reply. The string is shared with WorkspaceUUID and
 * ResetWorkspaceUUID under one mutex. The query itself runs before the lock is taken, so a slow
 * gateway does not hold up readers.
 */
#include "httpapi/zcx_workspace.h"

#include <mutex>

#include "absl/status/statusor.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "nlohmann/json.hpp"

namespace qv::httpapi {
namespace zcx_workspace {
namespace {

// Allocated once and not destroyed, so a call made while the process exits still finds a live
// mutex.
std::mutex& Mu() {
  static auto* mu = new std::mutex();
  return *mu;
}
std::string& UUID() {
  static auto* uuid = new std::string();
  return *uuid;
}

// Members are matched as the gateway's own decoder does: the exact name
// first, else the first name equal without regard to case.
const nlohmann::json* Member(const nlohmann::json& obj, std::string_view name) {
  // A null list element comes through here as a non-object and so counts as having no members.
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (absl::EqualsIgnoreCase(it.key(), base::ToAbsl(name))) return &*it;
  }
  return nullptr;
}

// The first element's Token.ws_uuid; "" when the reply lists none. A member
// of the wrong type fails the decode.
absl::StatusOr<std::string> FirstUUID(const std::string& body) {
  // With exceptions off, malformed text gives a discarded value, which is tested before anything
  // else.
  auto j = nlohmann::json::parse(body, nullptr, false);
  auto bad = [](std::string_view why) {
    return absl::InvalidArgumentError(absl::StrCat("unmarshal response body ", base::ToAbsl(why)));
  };
  if (j.is_discarded()) return bad("invalid JSON");
  if (j.is_null()) return std::string();
  if (!j.is_object()) return bad("reply is not an object");
  const nlohmann::json* content = Member(j, "Content");
  if (content == nullptr || content->is_null()) return std::string();
  if (!content->is_array()) return bad("Content is not a list");
  // The whole list is checked although only its front is used: a number in second place fails the
  // reply.
  for (const auto& item : *content) {
    if (!item.is_object() && !item.is_null()) return bad("Content element is not an object");
  }
  if (content->empty()) return std::string();
  const nlohmann::json* token = Member(content->front(), "Token");
  if (token == nullptr || token->is_null()) return std::string();
  if (!token->is_object()) return bad("Token is not an object");
  const nlohmann::json* uuid = Member(*token, "ws_uuid");
  if (uuid == nullptr || uuid->is_null()) return std::string();
  if (!uuid->is_string()) return bad("ws_uuid is not a string");
  return uuid->get<std::string>();
}

}  // namespace
}  // namespace zcx_workspace

absl::Status SetWorkspace(const std::vector<std::string>& tokens, const WorkspaceQueryFunc& query) {
  const std::string* token = nullptr;
  for (const auto& t : tokens) {
    if (!t.empty()) {
      token = &t;
      break;
    }
  }
  if (token == nullptr || !query) return absl::OkStatus();
  // The inner braces make a list of one, so token "t1" is sent as {"token":["t1"]}.
  nlohmann::json body = {{"token", {*token}}};
  WorkspaceReply reply = query(body.dump());
  if (!reply.err.ok()) {
    return absl::Status(reply.err.code(),
                        absl::StrCat("workspace query failed: ", reply.err.message()));
  }
  if (reply.status != 200) {
    return absl::UnavailableError(absl::StrCat("workspace query failed: ", reply.body));
  }
  auto uuid = zcx_workspace::FirstUUID(reply.body);
  if (!uuid.ok()) return uuid.status();
  // A reply that lists no workspace is still OK and leaves the stored value as it was.
  if (!uuid->empty()) {
    std::lock_guard lock(zcx_workspace::Mu());
    zcx_workspace::UUID() = *std::move(uuid);
  }
  return absl::OkStatus();
}

std::string WorkspaceUUID() {
  std::lock_guard lock(zcx_workspace::Mu());
  return zcx_workspace::UUID();
}

void ResetWorkspaceUUID() {
  std::lock_guard lock(zcx_workspace::Mu());
  zcx_workspace::UUID().clear();
}

}  // namespace qv::httpapi
