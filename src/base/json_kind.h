#pragma once
// The kind names JSON decoding errors use ("json: cannot unmarshal <kind>
// into ..."), as a decoder into typed records words them.

#include <nlohmann/json.hpp>

namespace qv::base {

// Any nlohmann document type (json, ordered_json).
template <class Json = nlohmann::json>
inline const char* JsonKindName(const Json& v) {
  using Kind = typename Json::value_t;
  switch (v.type()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return "bool";
    case Kind::string:
      return "string";
    case Kind::array:
      return "array";
    case Kind::object:
      return "object";
    default:
      return "number";
  }
}

}  // namespace qv::base
