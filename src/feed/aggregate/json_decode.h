#pragma once
// JSON decoding shared by the rule documents of this library: a binder of
// JSON members to record fields with the rules of Go's decoder, and the JSON
// form a TOML document is decoded through. Internal to the library's
// decoders; keeps the JSON and TOML headers out of the public ones.

#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/strview.h"

namespace qv::feed::aggregate::internal {

using Json = nlohmann::ordered_json;

// Binds the members of one JSON object to record fields, the way Go's
// decoder does: a member goes to the field of exactly its name, else to one
// whose name matches without regard to case; unknown members are passed
// over; a value of the wrong kind is an error, the first of which is kept
// while decoding goes on.
class Binder {
 public:
  Binder(std::string record, std::string path, absl::Status* status)
      : record_(std::move(record)), path_(std::move(path)), status_(status) {}

  template <typename OnField>
  void Members(const Json& obj, std::initializer_list<std::string_view> fields, OnField&& on) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      const std::string& key = it.key();
      int index = -1, i = 0;
      for (std::string_view f : fields) {
        if (f == key) {
          index = i;
          break;
        }
        if (index < 0 && absl::EqualsIgnoreCase(base::ToAbsl(f), key)) index = i;
        i++;
      }
      if (index >= 0) on(*(fields.begin() + index), it.value());
    }
  }

  std::string Path(std::string_view field) const {
    return path_.empty() ? std::string(field) : absl::StrCat(path_, ".", base::ToAbsl(field));
  }

  void TypeError(std::string_view field, const Json& v, std::string_view type) {
    if (!status_->ok()) return;
    std::string what = v.is_number() ? absl::StrCat("number ", v.dump()) : Kind(v);
    *status_ = absl::InvalidArgumentError(
        absl::StrFormat("json: cannot unmarshal %s into Go struct field %s.%s of type %s", what,
                        record_, Path(field), type));
  }

  void Str(std::string_view field, const Json& v, std::string* out,
           std::string_view type = "string") {
    if (v.is_null()) return;
    if (!v.is_string()) return TypeError(field, v, type);
    *out = v.get<std::string>();
  }

  void Bool(std::string_view field, const Json& v, bool* out) {
    if (v.is_null()) return;
    if (!v.is_boolean()) return TypeError(field, v, "bool");
    *out = v.get<bool>();
  }

  void Float(std::string_view field, const Json& v, double* out) {
    if (v.is_null()) return;
    if (!v.is_number()) return TypeError(field, v, "float64");
    *out = v.get<double>();
  }

  template <typename I>
  void Int(std::string_view field, const Json& v, I* out, std::string_view type) {
    if (v.is_null()) return;
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      int64_t x = v.get<int64_t>();
      if (x >= std::numeric_limits<I>::min() && x <= std::numeric_limits<I>::max()) {
        *out = static_cast<I>(x);
        return;
      }
    } else if (v.is_number_unsigned()) {
      uint64_t x = v.get<uint64_t>();
      if (x <= static_cast<uint64_t>(std::numeric_limits<I>::max())) {
        *out = static_cast<I>(x);
        return;
      }
    }
    TypeError(field, v, type);
  }

  void Strings(std::string_view field, const Json& v,
               std::optional<std::vector<std::string>>* out) {
    if (v.is_null()) {
      out->reset();
      return;
    }
    if (!v.is_array()) return TypeError(field, v, "[]string");
    out->emplace();
    for (const Json& e : v) {
      if (e.is_null()) {
        (*out)->emplace_back();
      } else if (e.is_string()) {
        (*out)->push_back(e.get<std::string>());
      } else {
        TypeError(field, e, "string");
      }
    }
  }

  void Doubles(std::string_view field, const Json& v, std::vector<double>* out) {
    if (v.is_null()) {
      out->clear();
      return;
    }
    if (!v.is_array()) return TypeError(field, v, "[]float64");
    out->clear();
    for (const Json& e : v) {
      if (e.is_number()) {
        out->push_back(e.get<double>());
      } else if (e.is_null()) {
        out->push_back(0);
      } else {
        TypeError(field, e, "float64");
      }
    }
  }

  void StrMap(std::string_view field, const Json& v,
              std::optional<std::map<std::string, std::string>>* out) {
    if (v.is_null()) {
      out->reset();
      return;
    }
    if (!v.is_object()) return TypeError(field, v, "map[string]string");
    if (!*out) out->emplace();
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string s;
      Str(field, it.value(), &s);
      (**out)[it.key()] = s;
    }
  }

  // A nested record: null gives null, an object a new record filled by fill.
  template <typename T, typename Fill>
  void Record(std::string_view field, const Json& v, std::shared_ptr<T>* out, const char* type,
              Fill&& fill) {
    if (v.is_null()) {
      out->reset();
      return;
    }
    if (!v.is_object()) return TypeError(field, v, absl::StrCat("*aggregate.", type));
    if (!*out) *out = std::make_shared<T>();
    Binder sub(type, Path(field), status_);
    fill(sub, v, **out);
  }

  absl::Status* status() { return status_; }

 private:
  static std::string Kind(const Json& v) {
    switch (v.type()) {
      case Json::value_t::boolean:
        return "bool";
      case Json::value_t::string:
        return "string";
      case Json::value_t::array:
        return "array";
      case Json::value_t::object:
        return "object";
      default:
        return "null";
    }
  }

  std::string record_;
  std::string path_;
  absl::Status* status_;
};

// "invalid JSON: <cause>" for a text that does not parse.
absl::Status ParseJson(std::string_view text, Json* out);
// The JSON form of a TOML document: integers stay integers, floats that have
// no JSON form fail, dates and times become their texts. A text that does
// not parse is "toml: line L column C: <cause>".
absl::Status TomlTextToJson(std::string_view toml_text, Json* out);

}  // namespace qv::feed::aggregate::internal
