/*
 * Keeps sets of schema keys and serves the shared well-known keys and the per-category lists built
 * from them. The set tells keys apart by name alone, never by kind or default. Add and Del drop
 * the cached hash when they change the set, and the next Hash call sorts the keys and computes it
 * again.
 */
#include "point/keys.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "point/category.h"

namespace qv::point {

KeyRef NewKey(std::string name, KeyType type, std::optional<PlainValue> def) {
  return std::make_shared<const Key>(std::move(name), type, std::move(def));
}

bool Keys::Has(const Key& k) const {
  return std::any_of(arr_.begin(), arr_.end(),
                     [&](const KeyRef& x) { return x->Name() == k.Name(); });
}

void Keys::Add(KeyRef k) {
  // The key already present wins, even if the new one has another kind or default.
  if (Has(*k)) return;
  arr_.push_back(std::move(k));
  hashed_ = false;
}

void Keys::Del(const Key& k) {
  auto it = std::remove_if(arr_.begin(), arr_.end(),
                           [&](const KeyRef& x) { return x->Name() == k.Name(); });
  // Nothing matched, so the order is unchanged and the cached hash still holds.
  if (it == arr_.end()) return;
  arr_.erase(it, arr_.end());
  hashed_ = false;
}

uint64_t Keys::Hash() {
  if (hashed_) return hash_;
  // Sorting first makes the hash independent of the order in which keys were added.
  std::sort(arr_.begin(), arr_.end(),
            [](const KeyRef& a, const KeyRef& b) { return a->Name() < b->Name(); });
  // The FNV offset basis, and so the hash of an empty set. Names are fed in with no separator:
  // "ab" and "c" hash as "abc".
  uint64_t h = 14695981039346656037ULL;
  for (const auto& k : arr_) {
    // Unsigned, so that bytes from 0x80 up are not sign-extended before the xor.
    for (unsigned char c : k->Name()) {
      h ^= c;
      h *= 1099511628211ULL;
    }
  }
  hash_ = h;
  hashed_ = true;
  return h;
}

std::string Keys::Pretty() const {
  std::string out;
  for (const auto& k : arr_) {
    absl::StrAppendFormat(&out, "%4s: %s\n", String(k->Type()), base::Quote(k->Name()));
  }
  out += "-----\n";
  out += hashed_ ? "hashed: true" : "hashed: false";
  return out;
}

// Each key is built on first use and never destroyed, so the returned reference stays valid during
// program exit.
#define QV_WELL_KNOWN_KEY(fn, ...)                                  \
  const KeyRef& fn() {                                              \
    static const KeyRef* const k = new KeyRef(NewKey(__VA_ARGS__)); \
    return *k;                                                      \
  }

QV_WELL_KNOWN_KEY(KeyMeasurement, "measurement", KeyType::S)
QV_WELL_KNOWN_KEY(KeyTime, "time", KeyType::I)
QV_WELL_KNOWN_KEY(KeySource, "source", KeyType::S)
QV_WELL_KNOWN_KEY(KeyClass, "class", KeyType::S)
QV_WELL_KNOWN_KEY(KeyDate, "date", KeyType::I)
QV_WELL_KNOWN_KEY(KeyName, "name", KeyType::S, PlainValue("default"))
QV_WELL_KNOWN_KEY(KeyStatus, "status", KeyType::S, PlainValue("info"))

#undef QV_WELL_KNOWN_KEY

const std::vector<KeyRef>& RequiredKeys(Category c) {
  static const auto* const logging = new std::vector<KeyRef>{KeyStatus()};
  static const auto* const object = new std::vector<KeyRef>{KeyName()};
  static const auto* const none = new std::vector<KeyRef>{};
  if (c == Category::kLogging) return *logging;
  if (c == Category::kObject) return *object;
  return *none;
}

const std::vector<KeyRef>& DisabledKeys(Category c) {
  static const auto* const logging = new std::vector<KeyRef>{KeySource(), KeyDate()};
  static const auto* const object = new std::vector<KeyRef>{KeyClass(), KeyDate()};
  static const auto* const none = new std::vector<KeyRef>{};
  if (c == Category::kLogging) return *logging;
  if (c == Category::kObject) return *object;
  return *none;
}

}  // namespace qv::point
