#pragma once
// The kind names JSON decoding errors use ("json: cannot unmarshal <kind>
// into ..."), as a decoder into typed records words them.

#include <nlohmann/json.hpp>

namespace qv::base {

// Any nlohmann document type (json, ordered_json).
template <typename Json = nlohmann::json>
inline const char* JsonKindName(const Json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

}  // namespace qv::base
