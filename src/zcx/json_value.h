#pragma once
// Reading the protocol's JSON inside this module: documents parse into
// ordered values (so carried values keep their member order), and a carried
// value is encoded back as compact JSON text ("" for null or absent).

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "nlohmann/json.hpp"

namespace qv::zcx::json {

using Value = nlohmann::ordered_json;

absl::StatusOr<Value> Parse(std::string_view text);
// The member `key` of `object` as encoded JSON; "" when absent or null.
std::string Member(const Value& object, std::string_view key);
// A text member; "" when absent or null; other kinds fail.
absl::StatusOr<std::string> TextMember(const Value& object, std::string_view key);
// An integer member; 0 when absent or null; other kinds fail.
absl::StatusOr<int64_t> IntMember(const Value& object, std::string_view key);
absl::StatusOr<bool> BoolMember(const Value& object, std::string_view key);

}  // namespace qv::zcx::json
