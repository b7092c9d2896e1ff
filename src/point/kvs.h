#pragma once
// KVs: a point's tags and fields in one ordered list of shared Field records.
// A change to a Field is seen through every list that holds it. The adding
// operations keep the first entry of a key, the setting operations replace
// the first entry in place, Del removes every entry of a key by moving the
// last entry into each freed slot (so order is not kept across deletions).
// The list holds up to kInline entries in itself, so that a typical point's
// list needs no allocation of its own; clearing keeps the storage.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "point/field.h"
#include "point/inline_vec.h"
#include "point/lineproto/tags.h"
#include "point/plain_value.h"

namespace qv::point {

class Keys;
struct KVOption;

class KVs {
 public:
  static constexpr size_t kInline = 8;
  using Vec = InlineVec<FieldRef, kInline>;

  KVs() = default;
  KVs(std::initializer_list<FieldRef> kvs) : v_(kvs) {}
  explicit KVs(Vec v) : v_(std::move(v)) {}
  explicit KVs(std::vector<FieldRef> v);

  // List access.
  size_t Len() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  const FieldRef& operator[](size_t i) const { return v_[i]; }
  FieldRef& operator[](size_t i) { return v_[i]; }
  Vec::const_iterator begin() const { return v_.begin(); }
  Vec::const_iterator end() const { return v_.end(); }
  void push_back(FieldRef f) { v_.push_back(std::move(f)); }
  void reserve(size_t n) { v_.reserve(n); }
  void resize(size_t n) { v_.resize(n); }
  void clear() { v_.clear(); }
  Vec& vec() { return v_; }
  const Vec& vec() const { return v_; }

  // Sort contract: by key in byte order (unstable for equal keys).
  bool Less(size_t i, size_t j) const { return v_[i]->key < v_[j]->key; }
  void Swap(size_t i, size_t j) { std::swap(v_[i], v_[j]); }
  void Sort();

  // Build the Field with NewKV first; Add keeps an existing entry of the key,
  // Set replaces it in place. Defined in new_kv.h.
  template <typename T>
  KVs& Add(std::string key, T&& value, std::initializer_list<KVOption> opts = {});
  template <typename T>
  KVs& Set(std::string key, T&& value, std::initializer_list<KVOption> opts = {});
  KVs& AddTag(std::string key, std::string value);
  KVs& SetTag(std::string key, std::string value);

  KVs& AddKV(FieldRef f);  // null or present key: unchanged; else appended
  KVs& SetKV(FieldRef f);  // replaces the first entry of the key, else appends
  KVs& Del(std::string_view key);

  // First entry of the key, tag or field; null when none.
  Field* Get(std::string_view key) const;
  bool Has(std::string_view key) const { return Get(key) != nullptr; }
  // String value of the first tag of the key; empty when none or not a string.
  std::string GetTag(std::string_view key) const;

  KVs Tags() const;
  KVs Fields() const;
  size_t TagCount() const;
  size_t FieldCount() const;
  KVs& TrimFields(int limit);  // every tag and the first limit fields
  KVs& TrimTags(int limit);    // every field and the first limit tags

  // measurement, time, then one key per entry that has a value.
  point::Keys Keys() const;

  // Line-protocol views: the plain value of each non-tag entry that has one
  // (a later entry of a key wins; packed values that fail to unpack are left
  // out), and the tags sorted by key (non-string values as empty text).
  PlainMap InfluxFields() const;
  lineproto::Tags InfluxTags() const;

  std::string Pretty() const;  // entry texts sorted
  std::string PrettySorted() const { return Pretty(); }
  std::string RawPretty() const;  // entry texts in list order

  void Reset();      // every entry cleared, value dropped
  void ResetFull();  // every entry cleared, value kind kept with empty content

 private:
  Vec v_;
};

}  // namespace qv::point

#include "point/new_kv.h"  // IWYU pragma: export (the Add/Set templates)
