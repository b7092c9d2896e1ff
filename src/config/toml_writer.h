#pragma once
// Renders a record (see toml_schema.h) as TOML text in the layout operators
// read and edit:
// - two spaces per nesting level: keys of a top-level table by 2, a sub-table
//   header such as [http_api.tls] by 2 and its keys by 4;
// - within each table the plain keys first, then sub-tables and arrays of
//   tables, each group in declaration order; an empty line before every
//   top-level table and before every [[...]] entry;
// - free-form tables sorted by key; keys bare when made of A-Z a-z 0-9 _ -,
//   else quoted; of keys that differ only in bytes that are not UTF-8 the
//   first is written;
// - text in double quotes with TOML escapes (bytes that are not UTF-8 become
//   U+FFFD so that the file always reads back); floats always with a decimal
//   point ("2.0"); durations as quoted Go duration text ("1m0s");
// - lists inline ("k = []" when present and empty), lists of records as
//   arrays of tables.
// A masker, when given, replaces text values (also list elements) by dotted
// key path, e.g. "halvern.urls"; entries of an array of tables share the
// array's path.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/toml_schema.h"

namespace qv::config {

// Returns the text to write instead of `value` at `path`, or nothing to keep
// it.
using TomlMasker =
    std::function<std::optional<std::string>(std::string_view path, std::string_view value)>;

namespace toml_writer {

// The text primitives; the visitors below only decide what goes where.
class Emitter {
 public:
  explicit Emitter(const TomlMasker* masker) : masker_(masker) {}

  void Push(std::string_view key);
  void Pop();
  size_t depth() const { return keys_.size(); }

  // Starts "<indent><key> = " for a key of the current table.
  void BeginKey(std::string_view key);
  void EndLine() { out_ += '\n'; }
  // Header of the current table ([a.b]) or of one entry of it ([[a.b]]).
  void TableHeader();
  void ArrayEntryHeader();

  // Values; `key` completes the dotted path for the masker.
  void Value(std::string_view key, const std::string& v);
  void Value(std::string_view key, bool v);
  void Value(std::string_view key, int64_t v);
  void Value(std::string_view key, uint64_t v);
  void Value(std::string_view key, double v);
  void Value(std::string_view key, absl::Duration v);
  void Value(std::string_view key, const StringList& v);
  void Value(std::string_view key, const TomlScalar& v);
  void EmptyArray() { out_ += "[]"; }

  // Entries of a free-form table: keys that are not UTF-8 are written with
  // U+FFFD, so two of them can come out the same, and a file with a key twice
  // does not load. Only the first such key of a table is written.
  void BeginMap() { map_keys_.clear(); }
  bool FreshMapKey(std::string_view key);

  std::string Take() { return std::move(out_); }

 private:
  void Header(bool array);
  void Text(std::string_view key, std::string_view v);

  const TomlMasker* masker_;
  std::vector<std::string> keys_;
  std::set<std::string> map_keys_;
  std::string out_;
};

template <class T>
const auto& Deref(const T& m) {
  if constexpr (schema::IsOptional<T>::value || schema::IsUniquePtr<T>::value) {
    return *m;
  } else {
    return m;
  }
}

template <class T>
bool ShouldWrite(const T& m, WriteRule rule) {
  if constexpr (schema::IsOptional<T>::value || schema::IsUniquePtr<T>::value) {
    if (!m) return false;
  }
  if (rule == WriteRule::kIfNonEmpty) return !schema::IsEmptyValue(m);
  if (rule == WriteRule::kIfNonZero) return !schema::IsEmptyValue(Deref(m));
  return true;
}

// Records, maps and non-empty lists of records are written as tables; the
// rest are plain keys.
template <class T>
struct IsRecordList : std::false_type {};
template <schema::Record R>
struct IsRecordList<std::vector<R>> : std::true_type {};
template <class T>
constexpr bool kIsRecordList = IsRecordList<T>::value;

template <class R>
void Body(Emitter& e, const R& r);

// One walk over a table's keys: the plain keys (kTables false) or the
// sub-tables and arrays of tables (kTables true).
template <bool kTables>
struct Pass : FieldVisitor<Pass<kTables>> {
  explicit Pass(Emitter& emitter) : e(emitter) {}
  Emitter& e;
  template <class T>
  void Field(std::string_view key, const T& m, WriteRule rule) {
    if (!ShouldWrite(m, rule)) return;
    const auto& v = Deref(m);
    using U = std::remove_cvref_t<decltype(v)>;
    constexpr bool kTable = schema::Record<U> || schema::IsMap<U>::value || kIsRecordList<U>;
    if constexpr (!kTables && !kTable) {
      e.BeginKey(key);
      e.Value(key, v);
      e.EndLine();
    } else if constexpr (!kTables && kIsRecordList<U>) {
      if (!v.empty()) return;
      e.BeginKey(key);
      e.EmptyArray();
      e.EndLine();
    } else if constexpr (kTables && kTable) {
      Table(key, v);
    }
  }

 private:
  template <class U>
  void Table(std::string_view key, const U& v) {
    e.Push(key);
    if constexpr (kIsRecordList<U>) {
      for (const auto& item : v) {
        e.ArrayEntryHeader();
        Body(e, item);
      }
    } else {
      e.TableHeader();
      if constexpr (schema::Record<U>) {
        Body(e, v);
      } else {
        e.BeginMap();
        for (const auto& [k, val] : v) {
          if (!e.FreshMapKey(k)) continue;
          e.BeginKey(k);
          e.Value(k, val);
          e.EndLine();
        }
      }
    }
    e.Pop();
  }
};

template <class R>
void Body(Emitter& e, const R& r) {
  Pass<false> plain(e);
  TomlFields(plain, r);
  Pass<true> tables(e);
  TomlFields(tables, r);
}

}  // namespace toml_writer

template <class R>
std::string EncodeToml(const R& record, const TomlMasker* masker = nullptr) {
  toml_writer::Emitter e(masker);
  toml_writer::Body(e, record);
  return e.Take();
}

}  // namespace qv::config
