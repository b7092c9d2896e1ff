/*
 * Gives scripts keyed access to a point: reading, setting, renaming and deleting entries, with
 * values converted between script and point forms. Keys are found by a linear walk over the entry
 * list. Entries are shared pointers that others may hold too, so SetKey, RenameKey and
 * SetTextInPlace edit a record only when its use count is one; otherwise the first two put a new
 * record in its place and the last gives null. After a run the host calls KeyTime2Time to turn a
 * "time" entry into the timestamp. PtWrap and NewPlPt make the wrappers.
 */
#include "scripthost/pt.h"

#include <cstring>

#include "point/array.h"
#include "point/new_kv.h"
#include "scripthost/values.h"

namespace qv::scripthost {

// The status is allocated once and never freed, so the reference stays valid even while the
// process shuts down.
const absl::Status& ErrKeyNotExist() {
  static const absl::Status* err = new absl::Status(absl::NotFoundError("key not exist"));
  return *err;
}

// The first second of year 1 in UTC, not the Unix epoch.
absl::Time ZeroTime() {
  static const absl::Time t =
      absl::FromCivil(absl::CivilSecond(1, 1, 1, 0, 0, 0), absl::UTCTimeZone());
  return t;
}

// On failure *out keeps its old value.
bool PlInputPt::Get(std::string_view key, script::Value* out) const {
  auto v = Get(key);
  if (!v.ok()) return false;
  *out = *std::move(v);
  return true;
}

// A category without a case of its own gets an empty list.
std::vector<point::Option> PtCatOption(point::Category category) {
  using point::Category;
  switch (category) {
    case Category::kMetric:
      return {point::WithStrField(false), point::WithDotInKey(true)};
    case Category::kNetwork:
    case Category::kKeyEvent:
    case Category::kTracing:
    case Category::kRUM:
    case Category::kSecurity:
    case Category::kProfiling:
      return {point::WithDotInKey(false)};
    case Category::kObject:
    case Category::kCustomObject:
      return point::DefaultObjectOptions();
    case Category::kLogging:
    case Category::kDialTesting:
      return point::DefaultLoggingOptions();
    default:
      return {};
  }
}

namespace {

// Key equality kept inline: every lookup of the script point compares keys.
bool SameKey(const std::string& a, std::string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0;
}

// Points into the list's own storage, so the result holds only until an entry is added or removed.
// Gives the first match, or null.
point::FieldRef* FindSlot(point::KVs& kvs, std::string_view key) {
  for (point::FieldRef& f : kvs.vec()) {
    if (SameKey(f->key, key)) return &f;
  }
  return nullptr;
}

const point::Field* Find(const point::KVs& kvs, std::string_view key) {
  for (const point::FieldRef& f : kvs) {
    if (SameKey(f->key, key)) return f.get();
  }
  return nullptr;
}

// A packed list or map as its script value; nil when it does not unpack.
script::Value Unpacked(const point::Any* any, bool raw) {
  auto v = point::AnyRaw(any, /*dict_allowed=*/true);
  if (!v.ok()) return script::Value::Nil();
  const bool is_map = std::holds_alternative<point::PlainMap>(v->v);
  // A packed value that is neither list nor map reads as nil too.
  if (!is_map && !std::holds_alternative<point::PlainList>(v->v)) return script::Value::Nil();
  script::Value s = FromPlain(*v);
  if (raw) return s;
  auto text = script::ToJson(s.v);
  // A list or map that has no JSON form is handed over as it is, even though text was asked for.
  if (!text.ok()) return s;
  return {*std::move(text), script::DType::kStr};
}

// The field value of a script value for a field entry: packed lists and maps,
// their JSON text when they do not pack, no value when even that fails.
point::FieldVal FieldValue(script::Elem value) {
  using point::FieldVal;
  // The cases follow the order of the alternatives in script::Elem: none, bool, int, float,
  // string, list, map. A list or map that does not pack, or is null, breaks out to the JSON step
  // below; value has not been moved from on that way, so it is still whole there.
  switch (value.index()) {
    case 0:
      return FieldVal();
    case 1:
      return FieldVal(std::in_place_index<point::kValB>, std::get<bool>(value));
    case 2:
      return FieldVal(std::in_place_index<point::kValI>, std::get<int64_t>(value));
    case 3:
      return FieldVal(std::in_place_index<point::kValF>, std::get<double>(value));
    case 4:
      return FieldVal(std::in_place_index<point::kValS>, std::move(std::get<std::string>(value)));
    case 5: {
      const script::ListPtr& l = std::get<script::ListPtr>(value);
      point::PlainList plain;
      if (l != nullptr && ListToPlain(*l, &plain)) {
        if (auto any = point::NewAnyArray(plain); any.ok()) return FieldVal(*any);
      }
      break;
    }
    case 6: {
      const script::MapPtr& m = std::get<script::MapPtr>(value);
      point::PlainMap plain;
      if (m != nullptr && MapToPlain(*m, &plain)) {
        if (auto packed = point::NewMap(plain, /*dict_allowed=*/true); packed.ok()) {
          return FieldVal(point::PackMap(*packed));
        }
      }
      break;
    }
    default:
      return FieldVal();
  }
  auto text = script::ToJson(value);
  if (!text.ok()) return FieldVal();
  return FieldVal(std::in_place_index<point::kValS>, *std::move(text));
}

// A record rewritten in place keeps only its key and new value.
void ResetRecord(point::Field& f, bool tag) {
  f.is_tag = tag;
  f.type = point::MetricType::UNSPECIFIED;
  f.unit.clear();
  f.description.clear();
}

}  // namespace

// A missing key is an error, while an entry without a usable value reads as nil. `raw` matters for
// packed values alone: true gives the list or map itself, false its JSON text.
absl::StatusOr<script::Value> Pt::Read(std::string_view key, bool raw) const {
  const point::Field* f = Find(pt_->KVs(), key);
  if (f == nullptr) return ErrKeyNotExist();
  using script::DType;
  switch (f->Kind()) {
    case point::kValS:
      return script::Value{std::get<point::kValS>(f->val), DType::kStr};
    case point::kValD: {
      const auto& d = std::get<point::kValD>(f->val);
      // A null pointer reads as the empty string.
      return script::Value{d ? *d : std::string(), DType::kStr};
    }
    case point::kValI:
      return script::Value{std::get<point::kValI>(f->val), DType::kInt};
    case point::kValU:
      // The script has one int type, so the bits are reinterpreted: 5 stays 5, and the largest
      // unsigned value reads as -1.
      return script::Value{static_cast<int64_t>(std::get<point::kValU>(f->val)), DType::kInt};
    case point::kValF:
      return script::Value{std::get<point::kValF>(f->val), DType::kFloat};
    case point::kValB:
      return script::Value{std::get<point::kValB>(f->val), DType::kBool};
    case point::kValA:
      return Unpacked(std::get<point::kValA>(f->val).get(), raw);
    default:
      return script::Value::Nil();
  }
}

void Pt::SetKey(std::string_view key, script::Elem value, bool as_tag) {
  point::KVs& kvs = pt_->KVs();
  point::FieldRef* slot = FindSlot(kvs, key);
  // A tag stays a tag even when the script sets it as a plain field, so its new value is turned
  // into text below.
  if (slot != nullptr && (*slot)->is_tag) as_tag = true;

  // Text onto a record nobody else holds moves into place; it ends as a
  // string entry, a tag exactly when as_tag, as the general road below makes it.
  if (slot != nullptr && slot->use_count() == 1 && value.index() == 4) {
    point::Field& f = **slot;
    std::string& text = std::get<std::string>(value);
    // Assigning to a string that is already there avoids rebuilding the variant; any other kind
    // must be switched to a string first.
    if (f.Kind() == point::kValS) {
      std::get<point::kValS>(f.val) = std::move(text);
    } else {
      f.val.emplace<point::kValS>(std::move(text));
    }
    ResetRecord(f, as_tag);
    return;
  }

  point::FieldVal val;
  // Tags hold text, so a value that is not a string goes through TagText. Fields keep the value's
  // own type.
  if (as_tag) {
    script::DType t = script::DectDataType(value);
    if (t == script::DType::kStr) {
      val.emplace<point::kValS>(std::move(std::get<std::string>(value)));
    } else {
      val.emplace<point::kValS>(TagText(value, t));
    }
  } else {
    val = FieldValue(std::move(value));
  }
  const bool tag = as_tag && val.index() == point::kValS;

  // A record nobody else holds is rewritten in place; a shared one is
  // replaced, so other holders keep seeing the old entry.
  if (slot != nullptr && slot->use_count() == 1) {
    point::Field& f = **slot;
    f.val = std::move(val);
    ResetRecord(f, tag);
    return;
  }
  // The new record takes over nothing from the old one but the key. It goes into the same slot, so
  // the order of entries holds; a new key goes to the end.
  auto f = std::make_shared<point::Field>();
  f->key.assign(key);
  f->val = std::move(val);
  f->is_tag = tag;
  if (slot != nullptr) {
    *slot = std::move(f);
  } else {
    kvs.push_back(std::move(f));
  }
}

void Pt::Delete(std::string_view key) { pt_->KVs().Del(key); }

absl::Status Pt::RenameKey(std::string_view from, std::string_view to) {
  // Needed for more than speed: with equal names both indexes below would be the same, and the
  // removal of the old target would delete the entry itself.
  if (from == to) return absl::OkStatus();
  point::KVs::Vec& v = pt_->KVs().vec();
  ptrdiff_t from_i = -1, to_i = -1;
  for (size_t i = 0; i < v.size(); ++i) {
    if (SameKey(v[i]->key, from)) from_i = static_cast<ptrdiff_t>(i);
    if (SameKey(v[i]->key, to)) to_i = static_cast<ptrdiff_t>(i);
  }
  // Without a source nothing changes, and an entry already under the target name stays.
  if (from_i < 0) return absl::OkStatus();
  // Value, tag mark, unit and description survive a rename. A record held elsewhere is copied
  // first, so its other holders keep the old key.
  if (v[from_i].use_count() == 1) {
    v[from_i]->key.assign(to);
  } else {
    auto copy = std::make_shared<point::Field>(*v[from_i]);
    copy->key.assign(to);
    v[from_i] = std::move(copy);
  }
  // The old holder of the target name is overwritten by the last entry and the list shrinks by
  // one, so the order may change. Renaming a to b in [b, x, a] first gives [b, x, b], then [b, x].
  if (to_i >= 0) {
    v[to_i] = std::move(v.back());
    v.pop_back();
  }
  return absl::OkStatus();
}

void Pt::KeyTime2Time() {
  const point::Field* f = Find(pt_->KVs(), "time");
  if (f == nullptr) return;
  // The kinds that read as int (see Read).
  int64_t ns = 0;
  // Other kinds leave ns at 0, which also stands for "do not touch the timestamp".
  if (f->Kind() == point::kValI) {
    ns = std::get<point::kValI>(f->val);
  } else if (f->Kind() == point::kValU) {
    ns = static_cast<int64_t>(std::get<point::kValU>(f->val));
  }
  if (ns != 0) pt_->SetUnixNano(ns);
  // The key goes whatever its kind: a text "time" or an int 0 is removed too, with the timestamp
  // left as it was.
  pt_->KVs().Del("time");
}

// Hands out the entry's own string for the caller to rewrite, or null when the key is missing,
// shared or not a plain string; the caller must then use Get and Set. Use the pointer before
// changing the point again, as it points into the record.
std::string* Pt::SetTextInPlace(std::string_view key) {
  point::FieldRef* slot = FindSlot(pt_->KVs(), key);
  if (slot == nullptr || slot->use_count() != 1 || (*slot)->Kind() != point::kValS) return nullptr;
  point::Field& f = **slot;
  // Clears what SetKey would clear, so both roads leave the same record. The tag mark is kept.
  ResetRecord(f, f.is_tag);
  return &std::get<point::kValS>(f.val);
}

std::map<std::string, std::string> Pt::Tags() const {
  std::map<std::string, std::string> out;
  for (const point::FieldRef& f : pt_->KVs()) {
    // A tag whose value is not a plain string is left out.
    if (f->is_tag && f->Kind() == point::kValS) out[f->key] = std::get<point::kValS>(f->val);
  }
  return out;
}

point::PlainMap Pt::Fields() const {
  point::PlainMap out;
  for (const point::FieldRef& f : pt_->KVs()) {
    if (f->is_tag) continue;
    // Packed values read as the script reads them: dictionaries allowed
    // whatever the process-wide switch says.
    if (f->Kind() == point::kValA) {
      auto v = point::AnyRaw(std::get<point::kValA>(f->val).get(), /*dict_allowed=*/true);
      // A value that does not unpack keeps its key, with an empty value.
      out[f->key] = v.ok() ? *std::move(v) : point::PlainValue();
    } else {
      out[f->key] = point::Raw(*f);
    }
  }
  return out;
}

// The wrapper shares the point with the caller, so a script's changes show in the caller's point
// as well.
std::shared_ptr<Pt> PtWrap(point::Category category, point::PointRef pt) {
  return std::make_shared<Pt>(category, std::move(pt));
}

std::shared_ptr<Pt> NewPlPt(point::Category category, std::string name,
                            const std::map<std::string, std::string>& tags,
                            const point::PlainMap& fields, std::optional<absl::Time> time) {
  point::KVs kvs;
  kvs.reserve(fields.size() + tags.size());
  for (const auto& [k, v] : fields) kvs.push_back(point::NewKV(k, v));
  for (const auto& [k, v] : tags) kvs.SetTag(k, v);
  std::vector<point::Option> opts = PtCatOption(category);
  // Without a time no option is added, and the timestamp is left to NewPoint.
  if (time) opts.push_back(point::WithTime(*time));
  return PtWrap(category, point::NewPoint(std::move(name), std::move(kvs), opts));
}

}  // namespace qv::scripthost
