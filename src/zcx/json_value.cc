/*
 * Parses JSON text into order-keeping values and reads single members from them. The typed readers
 * share one rule: absent and null give the empty value, another kind gives an error naming the
 * member.
 */
#include "zcx/json_value.h"

#include "absl/strings/str_cat.h"
#include "base/strview.h"

namespace qv::zcx::json {

absl::StatusOr<Value> Parse(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value, which becomes a status here.
  Value v = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return absl::InvalidArgumentError("invalid JSON");
  return v;
}

std::string Member(const Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "";
  // Indent -1 gives compact text. By default dump throws on invalid UTF-8; replace substitutes
  // such bytes instead.
  return it->dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

namespace {
absl::Status KindError(std::string_view key, std::string_view want) {
  return absl::InvalidArgumentError(absl::StrCat("json: member \"", base::ToAbsl(key), "\" is not ", base::ToAbsl(want)));
}
}  // namespace

absl::StatusOr<std::string> TextMember(const Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return KindError(key, "a string");
  return it->get<std::string>();
}

absl::StatusOr<int64_t> IntMember(const Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return 0;
  // Numbers are not converted: 7.0 and "7" are both refused.
  if (it->is_number_integer()) return it->get<int64_t>();
  return KindError(key, "an integer");
}

absl::StatusOr<bool> BoolMember(const Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_boolean()) return KindError(key, "a boolean");
  return it->get<bool>();
}

}  // namespace qv::zcx::json
