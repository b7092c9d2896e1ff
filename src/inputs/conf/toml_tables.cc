/*
 * Turns one TOML text into separate texts, one for each instance table under "inputs". SplitInputs
 * parses the text and sorts the values under that key into tables, arrays of tables and the rest,
 * and Encode writes each table back out recursively. Only a parse error fails the call; values of
 * an unexpected type are reported by type name in the result.
 */
#include "inputs/conf/toml_tables.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "absl/strings/str_format.h"
#include "toml++/toml.h"

namespace qv::inputs::conf {
namespace {

std::string TypeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "bool";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "datetime";
    default:
      return "none";
  }
}

// An empty array does not count, so Encode writes it as a plain value instead of losing the key,
// and SplitInputs reports it as a bad type "array".
bool IsArrayOfTables(const toml::node& n) {
  const toml::array* a = n.as_array();
  return a != nullptr && !a->empty() && a->is_array_of_tables();
}

// A key with other characters, or an empty one, is written as a quoted string. Without the quotes
// `a.b` would be read back as key b inside table a.
std::string Key(std::string_view k) {
  const bool bare = !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
  if (bare) return std::string(k);
  std::ostringstream os;
  os << toml::value<std::string>(std::string(k));
  return os.str();
}

std::string Inline(const toml::node& n) {
  std::ostringstream os;
  // With no flags set, the formatter's literal and multi-line string forms are off, so strings
  // come out in double quotes with escapes.
  n.visit([&](const auto& v) { os << toml::toml_formatter(v, toml::format_flags::none); });
  return os.str();
}

// Plain keys first, then sub-tables and arrays of tables; two spaces per
// level of nesting below the instance table.
void Encode(const toml::table& t, const std::string& path, int depth, std::string* out) {
  const std::string indent(2 * depth, ' ');
  // Plain keys must come before the sub-tables: after a `[sub]` header, TOML assigns the keys that
  // follow to sub.
  for (const auto& [k, v] : t) {
    if (v.is_table() || IsArrayOfTables(v)) continue;
    absl::StrAppendFormat(out, "%s%s = %s\n", indent, Key(k.str()), Inline(v));
  }
  for (const auto& [k, v] : t) {
    // `path` holds parts already passed through Key, so only the new part is encoded here.
    const std::string sub = path.empty() ? Key(k.str()) : path + "." + Key(k.str());
    if (const toml::table* st = v.as_table()) {
      absl::StrAppendFormat(out, "\n%s[%s]\n", std::string(2 * depth, ' '), sub);
      Encode(*st, sub, depth + 1, out);
    } else if (IsArrayOfTables(v)) {
      for (const toml::node& e : *v.as_array()) {
        absl::StrAppendFormat(out, "\n%s[[%s]]\n", std::string(2 * depth, ' '), sub);
        Encode(*e.as_table(), sub, depth + 1, out);
      }
    }
  }
}

// The path starts empty, so headers are relative to the instance table. For example, {x = 1, s =
// {y = 2}} gives `x = 1`, an empty line, `[s]`, then `y = 2` indented by two spaces.
std::string EncodeTable(const toml::table& t) {
  std::string out;
  Encode(t, "", 0, &out);
  return out;
}

}  // namespace

absl::StatusOr<InputsDocument> SplitInputs(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return absl::InvalidArgumentError(
        absl::StrFormat("toml: line %d: %s", e.source().begin.line, std::string(e.description())));
  }
  InputsDocument doc;
  for (const auto& [k, v] : root) {
    if (k.str() != "inputs") {
      doc.other_keys.emplace_back(k.str());
      continue;
    }
    const toml::table* inputs = v.as_table();
    if (inputs == nullptr) {
      doc.inputs_bad_type = TypeName(v);
      continue;
    }
    for (const auto& [name, value] : *inputs) {
      // Either `tables` or `bad_type` gets filled, not both: a table gives one text, an array of
      // two tables gives two texts under the same name.
      InputEntry e{.name = std::string(name.str())};
      if (const toml::table* t = value.as_table()) {
        e.tables.push_back(EncodeTable(*t));
      } else if (IsArrayOfTables(value)) {
        for (const toml::node& n : *value.as_array())
          e.tables.push_back(EncodeTable(*n.as_table()));
      } else {
        e.bad_type = TypeName(value);
      }
      doc.inputs.push_back(std::move(e));
    }
  }
  return doc;
}

}  // namespace qv::inputs::conf
