#pragma once
// JSON output for peers that compare bytes: the texts Go's encoding/json
// writes, with no blanks.
//
// Strings: " and \ escaped, \n \r \t, other control bytes as \u00XX (so \b is
// \u0008), <, > and & as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 and
// \u2029, each byte that is not valid UTF-8 as \ufffd; all other UTF-8 is kept.
// Numbers: integers in decimal, floats as AppendJsonFloat (go_float.h); NaN and
// infinities have no JSON form and fail the document.
//
// JsonWriter appends everything to one string. Members come out in the order
// they are written; SortedObject writes a map with its keys in byte order, as
// Go writes maps. The first failure sticks: later calls add nothing and Finish
// returns it. Misnested Begin/End calls are failures too.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace qv::base {

// kHtmlSafe is encoding/json's form; kPlain leaves <, >, & and U+2028/2029 as
// they are (the form of log lines).
enum class JsonEscape { kHtmlSafe, kPlain };

void AppendJsonString(std::string* out, std::string_view s,
                      JsonEscape mode = JsonEscape::kHtmlSafe);

// json.Indent of a valid JSON text: one member or element per line, each line
// after the first starting with prefix and one indent per level, a blank after
// each colon, {} and [] kept empty. Blanks between tokens are dropped; those
// after the value are kept.
std::string IndentJson(std::string_view json, std::string_view prefix, std::string_view indent);

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);

  JsonWriter& String(std::string_view v);
  JsonWriter& Int(int64_t v);
  JsonWriter& Uint(uint64_t v);
  JsonWriter& Double(double v);
  JsonWriter& Float(float v);
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  // An already encoded JSON value, written as it is.
  JsonWriter& Raw(std::string_view json);

  // Writes an object with the members of a map whose keys convert to
  // std::string_view, in byte order of the keys; write_value(*this, value)
  // writes each value.
  template <typename Map, typename WriteValue>
  JsonWriter& SortedObject(const Map& map, WriteValue&& write_value);

  const absl::Status& status() const { return status_; }
  // The text so far, also after a failure.
  std::string_view text() const { return out_; }
  // The document, or the first failure. The writer is empty afterwards.
  absl::StatusOr<std::string> Finish();

 private:
  // Writes the comma that separates this value from the one before.
  bool StartValue();
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);

  std::string out_;
  std::string open_;  // the brackets not yet closed
  bool need_comma_ = false;
  absl::Status status_;
};

template <typename Map, typename WriteValue>
JsonWriter& JsonWriter::SortedObject(const Map& map, WriteValue&& write_value) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    return std::string_view(a->first) < std::string_view(b->first);
  });
  BeginObject();
  for (const auto* entry : entries) {
    Key(entry->first);
    write_value(*this, entry->second);
  }
  return EndObject();
}

}  // namespace qv::base
