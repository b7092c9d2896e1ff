/*
 * Builds field records from plain values and maps, turns them back into plain values, and lays
 * string tags over a list of fields. NewValPlain and Raw are the two directions of the value
 * conversion. The tag setters work on a list whose first n entries are fields sorted by key
 * without duplicates, with tags appended behind them; they rely on that order to find a key
 * quickly. A tag whose key is already present takes over that entry instead of adding one.
 */
#include "point/new_kv.h"

#include <algorithm>

#include "point/kvs.h"
#include "point/lineproto/key_order.h"

namespace qv::point {

// NewVal passes a PlainValue here, and the visit passes the held alternative back to NewVal under
// its own static type. Maps and null end as a value of no kind.
FieldVal NewValPlain(const PlainValue& v) {
  return std::visit(
      [](const auto& x) -> FieldVal {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, PlainMap> || std::is_same_v<T, std::monostate>) {
          return FieldVal();
        } else {
          return NewVal(x);
        }
      },
      v.v);
}

void SetTagAfterSortedFields(KVs& kvs, size_t n, FieldRef fresh, std::string_view key,
                             std::string_view value) {
  const auto fields_end = kvs.vec().begin() + static_cast<std::ptrdiff_t>(n);
  FieldRef* slot = nullptr;
  auto field = std::lower_bound(kvs.vec().begin(), fields_end, key,
                                [](const FieldRef& f, std::string_view k) { return f->key < k; });
  if (field != fields_end && (*field)->key == key) slot = &*field;
  // Entries from n on are tags in the order they came, so they are searched one by one, and only
  // when no field has the key.
  for (size_t i = n; slot == nullptr && i < kvs.Len(); ++i) {
    if (kvs[i]->key == key) slot = &kvs[i];
  }
  if (slot == nullptr) {
    kvs.push_back(std::move(fresh));
    // Taken after push_back, since growing the list may move its elements.
    slot = &kvs.vec().back();
    (*slot)->key.assign(key);  // a found entry has the key already
  }
  Field& f = **slot;
  // Replaces a value of whatever kind was there, so an integer field becomes a string tag.
  f.val.emplace<kValS>().append(value);  // in place: no temporary string
  f.is_tag = true;
}

void SetTagsAfterSortedFields(FieldRecords& records, std::span<const TagView> tags) {
  KVs& kvs = records.kvs;
  const size_t n = records.fields;
  // Looks for a neighbouring pair that does not strictly ascend. Equal keys count as such a pair:
  // the walk below never looks at appended tags and would add the key twice, whereas the
  // one-by-one path lets the later value win.
  const bool ascending =
      std::adjacent_find(tags.begin(), tags.end(), [](const TagView& a, const TagView& b) {
        return !lineproto::KeyBelow(a.first, b.first);
      }) == tags.end();
  if (!ascending) {
    for (size_t t = 0; t < tags.size(); ++t) {
      SetTagAfterSortedFields(kvs, n, records.TagRecord(t), tags[t].first, tags[t].second);
    }
    return;
  }
  size_t at = 0;  // the first field whose key is not below the tag's
  // Since both sides ascend, at never moves back. With fields a, c and tags b, c, tag b stops at
  // index 1 and is appended at index 2, then tag c takes over the field at index 1.
  for (size_t t = 0; t < tags.size(); ++t) {
    const auto& [key, value] = tags[t];
    while (at < n && lineproto::KeyBelow(kvs[at]->key, key)) ++at;
    Field* slot;
    if (at < n && kvs[at]->key == key) {
      slot = kvs[at].get();
    } else {
      kvs.push_back(records.TagRecord(t));
      // Points at the record and not at the list's reference to it, so it does not depend on where
      // the list keeps its elements.
      slot = kvs.vec().back().get();
      slot->key.append(key);  // an empty record: cheaper than assign
    }
    slot->val.emplace<kValS>().append(value);
    slot->is_tag = true;
  }
}

KVs NewKVs(const std::map<std::string, PlainValue>& fields) {
  KVs out;
  out.reserve(fields.size());
  // Appended without looking for the key, as a map holds each key once.
  for (const auto& [k, v] : fields) out.push_back(NewKV(k, v));
  return out;
}

KVs NewTags(const std::map<std::string, std::string>& tags) {
  KVs out;
  out.reserve(tags.size());
  for (const auto& [k, v] : tags) out.push_back(NewKV(k, v, {WithKVTagSet(true)}));
  return out;
}

PlainValue Raw(const Field& f) {
  switch (f.Kind()) {
    case kValI:
      return std::get<kValI>(f.val);
    case kValU:
      return std::get<kValU>(f.val);
    case kValF:
      return std::get<kValF>(f.val);
    case kValB:
      return std::get<kValB>(f.val);
    case kValD: {
      const auto& d = std::get<kValD>(f.val);
      // A missing byte string is returned as empty bytes, not as null.
      return Bytes{d ? *d : std::string()};
    }
    case kValS:
      return std::get<kValS>(f.val);
    case kValA: {
      // A list that fails to unpack gives null, the same result as a field without value.
      auto v = AnyRaw(std::get<kValA>(f.val).get());
      return v.ok() ? *v : PlainValue();
    }
    case kValNone:
      break;
  }
  return PlainValue();
}

// Add keeps an entry that already has the key, so in that case the new value is dropped.
KVs& KVs::AddTag(std::string key, std::string value) {
  return Add(std::move(key), std::move(value), {WithKVTagSet(true)});
}

// Unlike AddTag, passes the new tag on to SetKV whether or not the key is present.
KVs& KVs::SetTag(std::string key, std::string value) {
  return Set(std::move(key), std::move(value), {WithKVTagSet(true)});
}

}  // namespace qv::point
