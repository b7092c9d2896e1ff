/*
 * Parses the text into a toml++ tree, then walks the record's own key list with a visitor that
 * looks each listed key up in the tree and decodes the node by the member's type. Decoding
 * recurses: a sub-record gets a nested decoder over its table, while optionals, pointers, lists
 * and maps hand on to the overload for what they hold. The decoders of one call share a single
 * status, so the first failure is kept and the remaining field visits do nothing. Nodes are
 * borrowed from the tree, which has to outlive the walk.
 */
#include "config/toml_reader.h"

#include <toml++/toml.h>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gotext/go_duration.h"
#include "base/strview.h"
#include "config/config.h"

namespace qv::config {
namespace {

std::string_view KindName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "text";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    default:
      return "date or time";
  }
}

// The loop runs only when no exact key exists. Tables iterate in sorted key order, so with both
// "Listen" and "LISTEN" present and "listen" wanted, "LISTEN" wins wherever it stands in the text.
const toml::node* Find(const toml::table& table, std::string_view key) {
  if (const toml::node* exact = table.get(key)) return exact;
  for (const auto& [k, v] : table) {
    if (absl::EqualsIgnoreCase(base::ToAbsl(k.str()), base::ToAbsl(key))) return &v;
  }
  return nullptr;
}

std::string Dotted(const std::string& path, std::string_view key) {
  if (path.empty()) return std::string(key);
  std::string out = path;
  out += '.';
  out.append(key);
  return out;
}

// Sets every listed key of a record to zero, empty or absent: a sub-record
// that the text brings into an empty record holds only what the text says,
// even when the record's type has built-in defaults.
struct Clearer : FieldVisitor<Clearer> {
  template <class T>
  void Field(std::string_view, T& member, WriteRule) {
    if constexpr (schema::Record<T>) {
      TomlFields(*this, member);
    } else {
      // For an optional or a pointer this means absent, so whatever it held is dropped rather than
      // cleared key by key.
      member = T{};
    }
  }
};

class Decoder : public FieldVisitor<Decoder> {
 public:
  Decoder(const toml::table& table, std::string path, absl::Status* status)
      : table_(table), path_(std::move(path)), status_(status) {}

  template <class T>
  void Field(std::string_view key, T& member, WriteRule) {
    // TomlFields cannot stop halfway, so this check is what keeps a later field from overwriting
    // the first error.
    if (!status_->ok()) return;
    const toml::node* node = Find(table_, key);
    if (node == nullptr) return;
    Decode(*node, member, Dotted(path_, key));
  }

 private:
  void Fail(const toml::node& n, const std::string& path, std::string_view what) {
    *status_ = absl::InvalidArgumentError(
        absl::StrCat("line ", n.source().begin.line, ": key \"", path, "\": ", base::ToAbsl(what)));
  }
  void Mismatch(const toml::node& n, const std::string& path, std::string_view want) {
    Fail(n, path, "expected " + std::string(want) + ", found " + std::string(KindName(n)));
  }

  void Decode(const toml::node& n, std::string& m, const std::string& path) {
    if (const auto* s = n.as_string()) {
      m = s->get();
    } else {
      Mismatch(n, path, "text");
    }
  }
  void Decode(const toml::node& n, bool& m, const std::string& path) {
    if (const auto* b = n.as_boolean()) {
      m = b->get();
    } else {
      Mismatch(n, path, "boolean");
    }
  }
  void Decode(const toml::node& n, int64_t& m, const std::string& path) {
    if (const auto* i = n.as_integer()) {
      m = i->get();
    } else {
      Mismatch(n, path, "integer");
    }
  }
  void Decode(const toml::node& n, uint64_t& m, const std::string& path) {
    const auto* i = n.as_integer();
    // TOML integers are signed 64-bit, so the sign is the only range check needed; values above
    // 2^63-1 never reach this point.
    if (i == nullptr || i->get() < 0) {
      Mismatch(n, path, "non-negative integer");
    } else {
      m = static_cast<uint64_t>(i->get());
    }
  }
  void Decode(const toml::node& n, double& m, const std::string& path) {
    if (const auto* f = n.as_floating_point()) {
      m = f->get();
    } else if (const auto* i = n.as_integer()) {
      m = static_cast<double>(i->get());
    } else {
      Mismatch(n, path, "float");
    }
  }
  void Decode(const toml::node& n, absl::Duration& m, const std::string& path) {
    if (const auto* i = n.as_integer()) {
      m = absl::Nanoseconds(i->get());
    } else if (const auto* s = n.as_string()) {
      // Quoted digits are text, not nanoseconds: "10" fails for want of a unit, while a bare 10 is
      // ten nanoseconds.
      absl::StatusOr<absl::Duration> d = gotext::ParseDuration(s->get());
      if (d.ok()) {
        m = *d;
      } else {
        Fail(n, path, base::ToStd(d.status().message()));
      }
    } else {
      Mismatch(n, path, "duration text or integer nanoseconds");
    }
  }
  void Decode(const toml::node& n, TomlScalar& m, const std::string& path) {
    if (const auto* s = n.as_string()) {
      m = s->get();
    } else if (const auto* i = n.as_integer()) {
      m = i->get();
    } else if (const auto* f = n.as_floating_point()) {
      m = f->get();
    } else if (const auto* b = n.as_boolean()) {
      m = b->get();
    } else {
      Mismatch(n, path, "text, integer, float or boolean");
    }
  }

  // A list of text replaces the list; a list of records is decoded entry by
  // entry over the existing entries.
  template <class T>
  void Decode(const toml::node& n, std::vector<T>& m, const std::string& path) {
    const toml::array* arr = n.as_array();
    if (arr == nullptr) return Mismatch(n, path, "array");
    // Built aside and moved in only on success, so a bad entry leaves the old list whole. With one
    // old entry and two in the text, the first starts as a copy of the old one and the second as
    // T{}; an empty array empties the list.
    std::vector<T> out;
    out.reserve(arr->size());
    for (size_t i = 0; i < arr->size() && status_->ok(); ++i) {
      out.push_back(i < m.size() ? m[i] : T{});
      Decode((*arr)[i], out.back(), path);
    }
    if (status_->ok()) m = std::move(out);
  }

  template <class V>
  void Decode(const toml::node& n, std::map<std::string, V>& m, const std::string& path) {
    const toml::table* table = n.as_table();
    if (table == nullptr) return Mismatch(n, path, "table");
    for (const auto& [k, v] : *table) {
      // Starts from an empty value, so an entry named in the text is replaced whole, even when it
      // is a list. Entries stored before a failure stay in the map.
      V value{};
      Decode(v, value, Dotted(path, k.str()));
      if (!status_->ok()) return;
      m[std::string(k.str())] = std::move(value);
    }
  }

  template <class T>
  void Decode(const toml::node& n, std::optional<T>& m, const std::string& path) {
    // Clearing happens only on creation; a present value keeps its keys as the base to decode
    // over. The member is engaged before decoding, so it stays present even if its node has the
    // wrong kind.
    if (!m) Clear(m.emplace());
    Decode(n, *m, path);
  }

  template <class T>
  void Decode(const toml::node& n, std::unique_ptr<T>& m, const std::string& path) {
    if (!m) {
      m = std::make_unique<T>();
      Clear(*m);
    }
    Decode(n, *m, path);
  }

  template <class T>
  static void Clear(T& m) {
    if constexpr (schema::Record<T>) {
      Clearer c;
      TomlFields(c, m);
    }
  }

  template <schema::Record R>
  void Decode(const toml::node& n, R& m, const std::string& path) {
    const toml::table* table = n.as_table();
    if (table == nullptr) return Mismatch(n, path, "table");
    // Shares the status pointer, so a failure deep inside also stops the outer walk; the path
    // becomes the prefix of its keys, as in "http_api.listen".
    Decoder sub(*table, path, status_);
    TomlFields(sub, m);
  }

  const toml::table& table_;
  std::string path_;
  absl::Status* status_;
};

}  // namespace

absl::Status DecodeMainTOML(std::string_view text, Config* cfg) {
  toml::table root;
  // toml++ reports syntax errors by throwing. Parsing finishes before the record is touched, so a
  // syntax error leaves it unchanged.
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return absl::InvalidArgumentError(absl::StrCat("line ", e.source().begin.line, " column ",
                                                   e.source().begin.column, ": ",
                                                   base::ToAbsl(e.description())));
  }
  absl::Status status;
  Decoder decoder(root, "", &status);
  TomlFields(decoder, *cfg);
  return status;
}

}  // namespace qv::config
