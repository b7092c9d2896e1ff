#pragma once
// Decoding of task definitions the way the agent's task owners expect: a key
// matches its field exactly or, failing that, ignoring case (the last such
// member wins); keys that name no field are ignored; null leaves a text,
// number or flag as it was and empties a list or map; a number must fit its
// field. Include only from .cc files: it brings in nlohmann-json.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "base/json_writer.h"
#include "dialtest/success.h"
#include "dialtest/tls_options.h"
#include "dialtest/vars.h"

namespace qv::dialtest {

using Json = nlohmann::ordered_json;

// A parsed JSON text, or "unexpected end of JSON input" / "invalid character
// 'x' at offset N".
absl::StatusOr<Json> ParseJsonText(std::string_view text);

class JsonObject {
 public:
  // `j` must be an object and outlive the view.
  explicit JsonObject(const Json& j) : j_(j) {}

  // The last member whose key is `key`, compared ignoring case; nullptr.
  const Json* Find(std::string_view key) const;

  absl::Status Get(std::string_view key, std::string* out) const;
  absl::Status Get(std::string_view key, int64_t* out) const;
  absl::Status Get(std::string_view key, int* out) const;
  absl::Status Get(std::string_view key, uint8_t* out) const;
  absl::Status Get(std::string_view key, double* out) const;
  absl::Status Get(std::string_view key, bool* out) const;
  absl::Status Get(std::string_view key, std::map<std::string, std::string>* out) const;
  absl::Status Get(std::string_view key, std::vector<std::string>* out) const;
  absl::Status Get(std::string_view key, ConfigVarList* out) const;
  absl::Status Get(std::string_view key, SuccessOption* out) const;
  absl::Status Get(std::string_view key, ValueSuccess* out) const;
  absl::Status Get(std::string_view key, std::vector<SuccessOption>* out) const;
  absl::Status Get(std::string_view key, std::vector<ValueSuccess>* out) const;
  // Present, even as an empty list, sets the value; null resets it.
  absl::Status Get(std::string_view key, std::optional<std::vector<ValueSuccess>>* out) const;

  // "json: cannot unmarshal <kind> into Go struct field <key> of type <type>".
  static absl::Status TypeError(const Json& v, std::string_view key, std::string_view type);

 private:
  const Json& j_;
};

// The first failure among `all`, else OK.
absl::Status FirstError(std::initializer_list<absl::Status> all);

// Decodes the object under `key` into a record made on first sight; null
// drops the record.
template <typename T, typename Decode>
absl::Status GetRecord(const JsonObject& o, std::string_view key, std::string_view type,
                       std::optional<T>* out, Decode decode) {
  const Json* v = o.Find(key);
  if (v == nullptr) return absl::OkStatus();
  if (v->is_null()) {
    out->reset();
    return absl::OkStatus();
  }
  if (!v->is_object()) return JsonObject::TypeError(*v, key, type);
  if (!out->has_value()) out->emplace();
  return decode(JsonObject(*v), &**out);
}

// A list of objects under `key`, each decoded by `decode`: absent leaves
// `out` as it was, null empties it, null elements are skipped; anything else
// is a TypeError naming `type`.
template <typename T, typename Decode>
absl::Status GetObjectList(const JsonObject& o, std::string_view key, std::string_view type,
                           std::vector<T>* out, Decode decode) {
  const Json* v = o.Find(key);
  if (v == nullptr) return absl::OkStatus();
  if (v->is_null()) {
    out->clear();
    return absl::OkStatus();
  }
  if (!v->is_array()) return JsonObject::TypeError(*v, key, type);
  out->clear();
  for (const Json& e : *v) {
    if (e.is_null()) continue;  // a hole in the list has nothing to check or render
    if (!e.is_object()) return JsonObject::TypeError(e, key, type);
    T item{};
    if (absl::Status s = decode(JsonObject(e), &item); !s.ok()) return s;
    out->push_back(std::move(item));
  }
  return absl::OkStatus();
}

absl::Status DecodeConfigVar(const JsonObject& o, ConfigVar* v);
absl::Status DecodeSuccessOption(const JsonObject& o, SuccessOption* v);
absl::Status DecodeValueSuccess(const JsonObject& o, ValueSuccess* v);

// Members in declaration order, empty ones left out where the record says so.
void EncodeConfigVar(base::JsonWriter& w, const ConfigVar& v);
void EncodeSuccessOption(base::JsonWriter& w, const SuccessOption& v);
void EncodeValueSuccess(base::JsonWriter& w, const ValueSuccess& v);
// The member `key` with the list; nothing when the list is empty.
void EncodeValueSuccesses(base::JsonWriter& w, std::string_view key,
                          const std::vector<ValueSuccess>& list);

// Header name to its text rules.
using HeaderRules = std::map<std::string, std::vector<SuccessOption>>;
absl::Status DecodeHeaderRules(const JsonObject& o, std::string_view key, HeaderRules* out);

// Members left out when empty.
void EncodeRules(base::JsonWriter& w, std::string_view key, const std::vector<SuccessOption>& r);
void EncodeText(base::JsonWriter& w, std::string_view key, const std::string& v);
void EncodeTextMap(base::JsonWriter& w, std::string_view key,
                   const std::map<std::string, std::string>& m);
void EncodeHeaderRules(base::JsonWriter& w, std::string_view key, const HeaderRules& rules);

// The "certificate" and "secret" members of a kind's advance options; each is
// written under its key when present.
absl::Status DecodeCertificateOption(const JsonObject& o, CertificateOption* v);
absl::Status DecodeSecretOption(const JsonObject& o, SecretOption* v);
void EncodeCertificateOption(base::JsonWriter& w, const std::optional<CertificateOption>& c);
void EncodeSecretOption(base::JsonWriter& w, const std::optional<SecretOption>& s);

}  // namespace qv::dialtest
