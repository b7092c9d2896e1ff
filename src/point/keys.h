#pragma once
// A Key names one point key as a schema item (name, kind, optional default);
// Keys is a set of them with a cached hash of their names. Keys records are
// shared, never copied, and never change after construction.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "point/enums.h"
#include "point/plain_value.h"

namespace qv::point {

class Key {
 public:
  Key(std::string name, KeyType type, std::optional<PlainValue> def = std::nullopt)
      : name_(std::move(name)), type_(type), def_(std::move(def)) {}

  const std::string& Name() const { return name_; }
  KeyType Type() const { return type_; }
  const std::optional<PlainValue>& Default() const { return def_; }

 private:
  std::string name_;
  KeyType type_;
  std::optional<PlainValue> def_;
};

using KeyRef = std::shared_ptr<const Key>;

KeyRef NewKey(std::string name, KeyType type, std::optional<PlainValue> def = std::nullopt);

// Not safe for concurrent use: even Hash sorts and caches.
class Keys {
 public:
  Keys() = default;
  explicit Keys(std::vector<KeyRef> arr) : arr_(std::move(arr)) {}

  size_t Len() const { return arr_.size(); }
  bool Less(size_t i, size_t j) const { return arr_[i]->Name() < arr_[j]->Name(); }
  void Swap(size_t i, size_t j) { std::swap(arr_[i], arr_[j]); }
  const std::vector<KeyRef>& Arr() const { return arr_; }

  bool Has(const Key& k) const;
  void Add(KeyRef k);  // ignored when a key of that name is present
  void Del(const Key& k);

  // FNV-1a 64 of the names joined in name order; sorts the set in place.
  uint64_t Hash();
  std::string Pretty() const;

 private:
  bool hashed_ = false;
  uint64_t hash_ = 0;
  std::vector<KeyRef> arr_;
};

// Well-known keys.
const KeyRef& KeyMeasurement();
const KeyRef& KeyTime();
const KeyRef& KeySource();
const KeyRef& KeyClass();
const KeyRef& KeyDate();
const KeyRef& KeyName();    // default "default"
const KeyRef& KeyStatus();  // default "info"

enum class Category : int;

// Per category: keys a point must carry (added with their default) and keys it
// must not carry. Empty for categories without a row.
const std::vector<KeyRef>& RequiredKeys(Category c);
const std::vector<KeyRef>& DisabledKeys(Category c);

}  // namespace qv::point
