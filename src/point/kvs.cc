/*
 * Edits, filters and prints lists of shared field records. Lookup by key scans from the front, so
 * adding, setting and getting agree on which of several equal keys counts. Filtering and trimming
 * build new lists of the same records, while both resets write into the records themselves and so
 * reach every list holding them. Key lookup, deletion and printing accept null entries; sorting,
 * filtering, counting and resetting need every entry non-null.
 */
#include "point/kvs.h"

#include <algorithm>

#include "absl/strings/str_join.h"
#include "point/keys.h"

namespace qv::point {

namespace {

// The KeyType letter of a value kind.
KeyType PBType(ValIndex k) {
  // Indexed by the value kind itself, so the order must follow ValIndex, and a new kind needs its
  // letter here.
  static constexpr KeyType kTypes[] = {KeyType::X, KeyType::I, KeyType::U, KeyType::F,
                                       KeyType::B, KeyType::D, KeyType::S, KeyType::A};
  return kTypes[k];
}

size_t FirstIndex(const KVs::Vec& v, std::string_view key) {
  for (size_t i = 0; i < v.size(); i++) {
    if (v[i] && v[i]->key == key) return i;
  }
  // The size stands for "not found"; callers must compare before indexing.
  return v.size();
}

KVs Filter(const KVs::Vec& v, bool tags) {
  KVs out;
  for (const auto& f : v) {
    if (f->is_tag == tags) out.push_back(f);
  }
  return out;
}

// Every entry of the other kind, and the first limit entries of this kind.
KVs::Vec Trim(const KVs::Vec& v, bool tags, int limit) {
  KVs::Vec out;
  out.reserve(v.size());
  int kept = 0;
  for (const auto& f : v) {
    if (f->is_tag != tags) {
      // A zero or negative limit keeps none of this kind. With tags A, C and fields B, D in the
      // order ABCD, a field limit of 1 gives ABC.
      out.push_back(f);
    } else if (kept < limit) {
      out.push_back(f);
      kept++;
    }
  }
  return out;
}

std::vector<std::string> EntryTexts(const KVs::Vec& v) {
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& f : v) out.push_back(f ? f->String() : "<nil>");
  return out;
}

// Leaves the value alone, because the two resets treat it differently and ResetFull still has to
// read its kind afterwards.
void ClearKV(Field& f) {
  f.key.clear();
  f.is_tag = false;
  f.type = MetricType::UNSPECIFIED;
  f.unit.clear();
  f.description.clear();
}

}  // namespace

KVs::KVs(std::vector<FieldRef> v) {
  v_.reserve(v.size());
  for (FieldRef& f : v) v_.push_back(std::move(f));
}

void KVs::Sort() {
  // Entries with equal keys may change places, and with them the one that Get finds.
  std::sort(v_.begin(), v_.end(),
            [](const FieldRef& a, const FieldRef& b) { return a->key < b->key; });
}

KVs& KVs::AddKV(FieldRef f) {
  if (f && !Has(f->key)) v_.push_back(std::move(f));
  return *this;
}

KVs& KVs::SetKV(FieldRef f) {
  if (!f) return *this;
  // Looked up before f is moved from, since the search reads its key. Later entries of the same
  // key stay in the list.
  size_t i = FirstIndex(v_, f->key);
  if (i < v_.size()) {
    v_[i] = std::move(f);
  } else {
    v_.push_back(std::move(f));
  }
  return *this;
}

KVs& KVs::Del(std::string_view key) {
  size_t m = v_.size();
  for (size_t j = 0; j < m;) {
    if (v_[j] && v_[j]->key == key) {
      // j stays put after a move because the entry brought in may match too. For a, b, c, a, d: d
      // fills slot 0, then the second a is itself the last entry and is dropped, leaving d, b, c.
      v_[j] = std::move(v_[m - 1]);
      v_[m - 1].reset();
      m--;
    } else {
      j++;
    }
  }
  v_.resize(m);
  return *this;
}

Field* KVs::Get(std::string_view key) const {
  size_t i = FirstIndex(v_, key);
  // The pointer is borrowed: the record lives as long as some reference to it does.
  return i < v_.size() ? v_[i].get() : nullptr;
}

std::string KVs::GetTag(std::string_view key) const {
  for (const auto& f : v_) {
    // Unlike Get, this passes over a field with the same key and goes on to a later tag.
    if (f->is_tag && f->key == key) {
      if (const auto* s = std::get_if<kValS>(&f->val)) return *s;
      return "";
    }
  }
  return "";
}

KVs KVs::Tags() const { return Filter(v_, true); }
KVs KVs::Fields() const { return Filter(v_, false); }

size_t KVs::TagCount() const {
  return std::count_if(v_.begin(), v_.end(), [](const FieldRef& f) { return f->is_tag; });
}
size_t KVs::FieldCount() const { return v_.size() - TagCount(); }

KVs& KVs::TrimFields(int limit) {
  // A limit of at least the list's length can drop nothing. The sign is tested first because -1
  // cast to size_t would be huge and keep everything.
  if (limit >= 0 && static_cast<size_t>(limit) >= v_.size()) return *this;
  v_ = Trim(v_, false, limit);
  return *this;
}

KVs& KVs::TrimTags(int limit) {
  v_ = Trim(v_, true, limit);
  return *this;
}

point::Keys KVs::Keys() const {
  std::vector<KeyRef> keys = {KeyMeasurement(), KeyTime()};
  for (const auto& f : v_) {
    // Entries without a value have no type letter to offer and are left out.
    if (f->Kind() != kValNone) keys.push_back(NewKey(f->key, PBType(f->Kind())));
  }
  return point::Keys(std::move(keys));
}

std::string KVs::Pretty() const {
  auto texts = EntryTexts(v_);
  // Sorts the finished texts and not the entries, so lists that differ just in order print the
  // same.
  std::sort(texts.begin(), texts.end());
  return absl::StrJoin(texts, "\n");
}

std::string KVs::RawPretty() const { return absl::StrJoin(EntryTexts(v_), "\n"); }

void KVs::Reset() {
  for (auto& f : v_) {
    ClearKV(*f);
    f->val = std::monostate();
  }
}

void KVs::ResetFull() {
  for (auto& f : v_) {
    ClearKV(*f);
    switch (f->Kind()) {
      case kValI:
        f->val = int64_t{0};
        break;
      case kValU:
        f->val = uint64_t{0};
        break;
      case kValF:
        f->val = 0.0;
        break;
      case kValB:
        f->val = false;
        break;
      case kValD: {
        auto& d = std::get<kValD>(f->val);
        // The bytes are emptied in place behind their pointer; a null pointer stays null, and the
        // kind is kept.
        if (d) d->clear();
        break;
      }
      case kValS:
        std::get<kValS>(f->val).clear();
        break;
      case kValA: {
        // The record may be shared with whoever supplied it, and they see it emptied as well.
        auto& a = std::get<kValA>(f->val);
        if (a) {
          a->type_url.clear();
          a->value.clear();
        }
        break;
      }
      case kValNone:
        break;
    }
  }
}

}  // namespace qv::point
