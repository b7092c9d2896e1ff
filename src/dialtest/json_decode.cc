/*
 * Turns JSON text into the settings structs of the dial tasks and writes those structs back as
 * JSON. ParseJsonText yields a value, JsonObject wraps an object in it, and the Get overloads look
 * up a key and convert its value, on which the Decode functions build field by field. A missing
 * key leaves the output as it was, so defaults set beforehand survive; a value of the wrong kind
 * gives an error worded like those of Go's encoding/json. The Encode functions expect a writer
 * that is ready for the value or key they add, and they mostly leave out empty values.
 */
#include "dialtest/json_decode.h"

#include <limits>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "base/json_kind.h"
#include "base/strview.h"

namespace qv::dialtest {

// The parser reports bad input by exceptions; they are turned into a status here and don't reach
// the caller.
absl::StatusOr<Json> ParseJsonText(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    // The parser counts the bytes it has read, starting from 1, so the offending one is at `byte -
    // 1`. In {"a":x} it stops at byte 6, which gives offset 5. For the text "{" it reports byte 2,
    // and offset 1 is past the end: the input was cut short.
    const size_t at = e.byte == 0 ? 0 : e.byte - 1;
    if (at >= text.size()) return absl::InvalidArgumentError("unexpected end of JSON input");
    // The cast keeps bytes from 0x80 up from turning negative where char is signed.
    return absl::InvalidArgumentError(
        absl::StrFormat("invalid character %s at offset %d",
                        base::QuoteRune(static_cast<unsigned char>(text[at])), at));
  } catch (const std::exception& e) {
    // Covers errors that are not parse errors, such as a number too large for a double.
    return absl::InvalidArgumentError(e.what());
  }
}

// Compares keys without regard to ASCII letter case and doesn't stop at a match: of "Retry" and
// "RETRY" in one object, the one iterated last wins. Returns nullptr for a missing key but a
// pointer to a null value for an explicit null, a difference the list and map overloads rely on.
// The wrapped value must be an object, as the iterators of other kinds have no key. The pointer
// refers into the wrapped value and must not outlive it.
const Json* JsonObject::Find(std::string_view key) const {
  const Json* found = nullptr;
  for (auto it = j_.begin(); it != j_.end(); ++it) {
    if (absl::EqualsIgnoreCase(base::ToAbsl(it.key()), base::ToAbsl(key))) found = &it.value();
  }
  return found;
}

// A number is quoted with its value, as in "number 3"; for other kinds just the kind is named, so
// a text or a whole object doesn't end up in the message.
absl::Status JsonObject::TypeError(const Json& v, std::string_view key, std::string_view type) {
  std::string what = base::JsonKindName(v);
  if (v.is_number()) what += " " + v.dump();
  return absl::InvalidArgumentError(absl::StrFormat(
      "json: cannot unmarshal %s into Go struct field %s of type %s", what, key, type));
}

// Null counts as missing here and in the number and bool overloads: `out` keeps its value.
absl::Status JsonObject::Get(std::string_view key, std::string* out) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return absl::OkStatus();
  if (!v->is_string()) return TypeError(*v, key, "string");
  *out = v->get<std::string>();
  return absl::OkStatus();
}

namespace {

// Accepts integers that fit `Int` and reports the rest as type errors, so nothing is cut off
// silently: 300 for a uint8 fails. A number written with a fraction, even 3.0, is stored as
// floating point and falls through to the error at the end.
template <typename Int>
absl::Status GetInt(const Json* v, std::string_view key, std::string_view type, Int* out) {
  if (v == nullptr || v->is_null()) return absl::OkStatus();
  // Must come before the signed test, because is_number_integer is true for unsigned values too,
  // and one above the int64 range would wrap when read as int64.
  if (v->is_number_unsigned()) {
    const uint64_t n = v->get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
      return JsonObject::TypeError(*v, key, type);
    }
    *out = static_cast<Int>(n);
    return absl::OkStatus();
  }
  if (v->is_number_integer()) {
    const int64_t n = v->get<int64_t>();
    // The upper bound is compared as unsigned, which is right just for positive n: -1 would turn
    // into the largest uint64. For uint8 the lower bound is 0, so -1 is refused there.
    if (n < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
        (n > 0 &&
         static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<Int>::max()))) {
      return JsonObject::TypeError(*v, key, type);
    }
    *out = static_cast<Int>(n);
    return absl::OkStatus();
  }
  return JsonObject::TypeError(*v, key, type);
}

}  // namespace

absl::Status JsonObject::Get(std::string_view key, int64_t* out) const {
  return GetInt(Find(key), key, "int64", out);
}
absl::Status JsonObject::Get(std::string_view key, int* out) const {
  return GetInt(Find(key), key, "int", out);
}
absl::Status JsonObject::Get(std::string_view key, uint8_t* out) const {
  return GetInt(Find(key), key, "uint8", out);
}

// Takes integers as well as fractions, so a target of 50 needs no decimal point.
absl::Status JsonObject::Get(std::string_view key, double* out) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return absl::OkStatus();
  if (!v->is_number()) return TypeError(*v, key, "float64");
  *out = v->get<double>();
  return absl::OkStatus();
}

absl::Status JsonObject::Get(std::string_view key, bool* out) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return absl::OkStatus();
  if (!v->is_boolean()) return TypeError(*v, key, "bool");
  *out = v->get<bool>();
  return absl::OkStatus();
}

// Here null and missing differ: null empties the map, a missing key keeps it. A value that isn't
// an object leaves the map alone, but a bad entry is noticed after the clearing, so the entries
// before it are already in. The error names `key`, not the entry.
absl::Status JsonObject::Get(std::string_view key, std::map<std::string, std::string>* out) const {
  const Json* v = Find(key);
  if (v == nullptr) return absl::OkStatus();
  if (v->is_null()) {
    out->clear();
    return absl::OkStatus();
  }
  if (!v->is_object()) return TypeError(*v, key, "map[string]string");
  out->clear();
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (it.value().is_null()) {
      (*out)[it.key()] = "";
      continue;
    }
    if (!it.value().is_string()) return TypeError(it.value(), key, "string");
    (*out)[it.key()] = it.value().get<std::string>();
  }
  return absl::OkStatus();
}

// Follows the same rules as the map above; a null element becomes an empty string, so later
// elements keep their positions.
absl::Status JsonObject::Get(std::string_view key, std::vector<std::string>* out) const {
  const Json* v = Find(key);
  if (v == nullptr) return absl::OkStatus();
  if (v->is_null()) {
    out->clear();
    return absl::OkStatus();
  }
  if (!v->is_array()) return TypeError(*v, key, "[]string");
  out->clear();
  for (const Json& e : *v) {
    if (e.is_null()) {
      out->emplace_back();
      continue;
    }
    if (!e.is_string()) return TypeError(e, key, "string");
    out->push_back(e.get<std::string>());
  }
  return absl::OkStatus();
}

// Decodes into a local list first, so an error leaves `out` unchanged. An empty local list can't
// tell a missing key from an empty one; the Find after it does, and keeps the old variables when
// the key is missing.
absl::Status JsonObject::Get(std::string_view key, ConfigVarList* out) const {
  std::vector<ConfigVar> vars;
  if (absl::Status s = GetObjectList(*this, key, "ConfigVar", &vars, DecodeConfigVar); !s.ok()) {
    return s;
  }
  if (Find(key) == nullptr) return absl::OkStatus();
  out->clear();
  for (ConfigVar& v : vars) out->push_back(std::make_shared<ConfigVar>(std::move(v)));
  return absl::OkStatus();
}

// Decodes on top of the existing option: fields that the JSON doesn't mention keep their values.
absl::Status JsonObject::Get(std::string_view key, SuccessOption* out) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return absl::OkStatus();
  if (!v->is_object()) return TypeError(*v, key, "SuccessOption");
  return DecodeSuccessOption(JsonObject(*v), out);
}

absl::Status JsonObject::Get(std::string_view key, ValueSuccess* out) const {
  const Json* v = Find(key);
  if (v == nullptr || v->is_null()) return absl::OkStatus();
  if (!v->is_object()) return TypeError(*v, key, "ValueSuccess");
  return DecodeValueSuccess(JsonObject(*v), out);
}

absl::Status JsonObject::Get(std::string_view key, std::vector<SuccessOption>* out) const {
  return GetObjectList(*this, key, "SuccessOption", out, DecodeSuccessOption);
}

absl::Status JsonObject::Get(std::string_view key, std::vector<ValueSuccess>* out) const {
  return GetObjectList(*this, key, "ValueSuccess", out, DecodeValueSuccess);
}

// The statuses are computed before the call, so the callers' later Gets have run even when an
// early one failed, and their fields may be set. The error returned is the first in the order
// listed.
absl::Status FirstError(std::initializer_list<absl::Status> all) {
  for (const absl::Status& s : all) {
    if (!s.ok()) return s;
  }
  return absl::OkStatus();
}

// Keeps three inputs apart: a missing key leaves `out` alone, null resets it, and [] gives a
// present but empty list. ICMP tasks depend on the last one, where an empty "hops" list turns the
// trace on.
absl::Status JsonObject::Get(std::string_view key,
                             std::optional<std::vector<ValueSuccess>>* out) const {
  const Json* v = Find(key);
  if (v == nullptr) return absl::OkStatus();
  std::vector<ValueSuccess> list;
  if (absl::Status s = Get(key, &list); !s.ok()) return s;
  if (v->is_null()) {
    out->reset();
  } else {
    *out = std::move(list);
  }
  return absl::OkStatus();
}

absl::Status DecodeConfigVar(const JsonObject& o, ConfigVar* v) {
  return FirstError({o.Get("id", &v->ID), o.Get("type", &v->Type), o.Get("name", &v->Name),
                     o.Get("value", &v->Value), o.Get("example", &v->Example),
                     o.Get("secure", &v->Secure)});
}

absl::Status DecodeSuccessOption(const JsonObject& o, SuccessOption* v) {
  return FirstError({o.Get("is", &v->Is), o.Get("is_not", &v->IsNot),
                     o.Get("match_regex", &v->MatchRegex),
                     o.Get("not_match_regex", &v->NotMatchRegex), o.Get("contains", &v->Contains),
                     o.Get("not_contains", &v->NotContains)});
}

// Stops at a bad "op", so "target" is then left unread.
absl::Status DecodeValueSuccess(const JsonObject& o, ValueSuccess* v) {
  if (absl::Status s = o.Get("op", &v->Op); !s.ok()) return s;
  return o.Get("target", &v->Target);
}

namespace {

void OmitEmpty(base::JsonWriter& w, std::string_view key, const std::string& v) {
  if (!v.empty()) w.Key(key).String(v);
}

}  // namespace

// "name" and "secure" are written even when empty or false; the other fields disappear when empty.
void EncodeConfigVar(base::JsonWriter& w, const ConfigVar& v) {
  w.BeginObject();
  OmitEmpty(w, "id", v.ID);
  OmitEmpty(w, "type", v.Type);
  w.Key("name").String(v.Name);
  OmitEmpty(w, "value", v.Value);
  OmitEmpty(w, "example", v.Example);
  w.Key("secure").Bool(v.Secure);
  w.EndObject();
}

void EncodeSuccessOption(base::JsonWriter& w, const SuccessOption& v) {
  w.BeginObject();
  OmitEmpty(w, "is", v.Is);
  OmitEmpty(w, "is_not", v.IsNot);
  OmitEmpty(w, "match_regex", v.MatchRegex);
  OmitEmpty(w, "not_match_regex", v.NotMatchRegex);
  OmitEmpty(w, "contains", v.Contains);
  OmitEmpty(w, "not_contains", v.NotContains);
  w.EndObject();
}

// A target of 0 is left out like an empty text: "eq" with 0 becomes {"op":"eq"}.
void EncodeValueSuccess(base::JsonWriter& w, const ValueSuccess& v) {
  w.BeginObject();
  OmitEmpty(w, "op", v.Op);
  if (v.Target != 0) w.Key("target").Double(v.Target);
  w.EndObject();
}

// An empty list writes nothing, not even the key, so an empty list and an absent one look alike in
// the output.
void EncodeValueSuccesses(base::JsonWriter& w, std::string_view key,
                          const std::vector<ValueSuccess>& list) {
  if (list.empty()) return;
  w.Key(key).BeginArray();
  for (const ValueSuccess& v : list) EncodeValueSuccess(w, v);
  w.EndArray();
}

// Null and a wrong kind both leave the map empty, since it is cleared before the kind is checked.
absl::Status DecodeHeaderRules(const JsonObject& o, std::string_view key, HeaderRules* out) {
  const Json* v = o.Find(key);
  if (v == nullptr) return absl::OkStatus();
  out->clear();
  if (v->is_null()) return absl::OkStatus();
  if (!v->is_object()) return JsonObject::TypeError(*v, key, "map[string][]*SuccessOption");
  for (auto it = v->begin(); it != v->end(); ++it) {
    // Wraps the header's rules in an object under the outer key, so the list overload of Get can
    // decode them and its errors name the field, not the header. With key "header", the entry
    // "Accept":[{"is":"x"}] is decoded as {"header":[{"is":"x"}]}.
    Json one = Json::object();
    one[std::string(key)] = it.value();
    std::vector<SuccessOption> rules;
    if (absl::Status s = JsonObject(one).Get(key, &rules); !s.ok()) return s;
    (*out)[it.key()] = std::move(rules);
  }
  return absl::OkStatus();
}

void EncodeRules(base::JsonWriter& w, std::string_view key, const std::vector<SuccessOption>& r) {
  if (r.empty()) return;
  w.Key(key).BeginArray();
  for (const SuccessOption& o : r) EncodeSuccessOption(w, o);
  w.EndArray();
}

void EncodeText(base::JsonWriter& w, std::string_view key, const std::string& v) {
  if (!v.empty()) w.Key(key).String(v);
}

// Written in key order, so equal maps give equal text.
void EncodeTextMap(base::JsonWriter& w, std::string_view key,
                   const std::map<std::string, std::string>& m) {
  if (m.empty()) return;
  w.Key(key).SortedObject(m, [](base::JsonWriter& jw, const std::string& v) { jw.String(v); });
}

// Unlike EncodeRules, a header whose list is empty keeps its key and is written with [].
void EncodeHeaderRules(base::JsonWriter& w, std::string_view key, const HeaderRules& rules) {
  if (rules.empty()) return;
  w.Key(key).SortedObject(rules, [](base::JsonWriter& jw, const auto& list) {
    jw.BeginArray();
    for (const SuccessOption& o : list) EncodeSuccessOption(jw, o);
    jw.EndArray();
  });
}

absl::Status DecodeCertificateOption(const JsonObject& o, CertificateOption* v) {
  return FirstError({o.Get("ignore_server_certificate_error", &v->IgnoreServerCertificateError),
                     o.Get("private_key", &v->PrivateKey), o.Get("certificate", &v->Certificate),
                     o.Get("ca", &v->CaCert)});
}

absl::Status DecodeSecretOption(const JsonObject& o, SecretOption* v) {
  return o.Get("not_save", &v->NotSave);
}

// Absent and empty differ: no option writes nothing, while an option with empty fields writes
// "certificate":{}. The inner "certificate" key is the option's own text and shares just the name
// with the outer one.
void EncodeCertificateOption(base::JsonWriter& w, const std::optional<CertificateOption>& c) {
  if (!c) return;
  w.Key("certificate").BeginObject();
  if (c->IgnoreServerCertificateError) w.Key("ignore_server_certificate_error").Bool(true);
  EncodeText(w, "private_key", c->PrivateKey);
  EncodeText(w, "certificate", c->Certificate);
  EncodeText(w, "ca", c->CaCert);
  w.EndObject();
}

// A present option with `NotSave` false still writes "secret":{}, which keeps its presence
// visible.
void EncodeSecretOption(base::JsonWriter& w, const std::optional<SecretOption>& s) {
  if (!s) return;
  w.Key("secret").BeginObject();
  if (s->NotSave) w.Key("not_save").Bool(true);
  w.EndObject();
}

}  // namespace qv::dialtest
