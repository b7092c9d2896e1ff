/*
 * Reads, edits, measures and prints a point, working on the content record behind `pt_`. The typed
 * getters share one lookup that looks at a single entry, while the map builders walk the whole
 * list, so the two can disagree when a key repeats. The editing methods change the record in place
 * and return the point for chaining. Resetting empties the record but keeps it, so the point can
 * be filled again.
 */
#include <algorithm>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/clock.h"
#include "gotime/go_time_layout.h"
#include "point/keys.h"
#include "point/point.h"

namespace qv::point {

namespace {

// The value of the first entry of the key when it is of kind K.
template <size_t K>
auto FirstOfKind(const KVs& kvs, std::string_view key)
    -> std::optional<std::variant_alternative_t<K, FieldVal>> {
  const Field* f = kvs.Get(key);
  // A first entry of another kind ends the lookup, even if a later entry under the same key has
  // kind K.
  if (f == nullptr || f->val.index() != K) return std::nullopt;
  return std::get<K>(f->val);
}

// Bytes a value adds to Size: a fixed width for numbers and bools, the content length for the
// rest. Unset bytes, a null kind-A value and the remaining kinds add 0.
size_t ValueShare(const FieldVal& v) {
  switch (v.index()) {
    case kValI:
    case kValU:
    case kValF:
      return 8;
    case kValB:
      return 1;
    case kValD: {
      const auto& d = std::get<kValD>(v);
      return d ? d->size() : 0;
    }
    case kValS:
      return std::get<kValS>(v).size();
    case kValA: {
      const auto& a = std::get<kValA>(v);
      return a ? a->type_url.size() + a->value.size() : 0;
    }
    default:
      return 0;
  }
}

}  // namespace

PlainValue Point::Get(std::string_view key) const {
  const Field* f = pt_->fields.Get(key);
  return f ? Raw(*f) : PlainValue();
}

std::optional<int64_t> Point::GetI(std::string_view key) const {
  return FirstOfKind<kValI>(pt_->fields, key);
}
std::optional<uint64_t> Point::GetU(std::string_view key) const {
  return FirstOfKind<kValU>(pt_->fields, key);
}
std::optional<double> Point::GetF(std::string_view key) const {
  return FirstOfKind<kValF>(pt_->fields, key);
}
std::optional<bool> Point::GetB(std::string_view key) const {
  return FirstOfKind<kValB>(pt_->fields, key);
}
std::optional<std::string> Point::GetS(std::string_view key) const {
  return FirstOfKind<kValS>(pt_->fields, key);
}
// Bytes can be present but unset: that gives an empty string, while nullopt means the key is
// absent or its first entry is of another kind.
std::optional<std::string> Point::GetD(std::string_view key) const {
  auto d = FirstOfKind<kValD>(pt_->fields, key);
  if (!d) return std::nullopt;
  return d->value_or(std::string());
}
std::optional<AnyRef> Point::GetA(std::string_view key) const {
  return FirstOfKind<kValA>(pt_->fields, key);
}

std::map<std::string, std::string> Point::MapTags() const {
  std::map<std::string, std::string> out;
  for (const auto& f : pt_->fields) {
    if (!f || !f->is_tag) continue;
    const auto* s = std::get_if<kValS>(&f->val);
    // Assignment lets the last tag of a repeated key win; a value that is not a string keeps its
    // key with empty text.
    out[f->key] = s ? *s : std::string();
  }
  return out;
}

// Tags and fields share this map, so when they have the same name the later one in the list stays.
std::map<std::string, PlainValue> Point::KVMap() const {
  std::map<std::string, PlainValue> out;
  for (const auto& f : pt_->fields) {
    if (f) out[f->key] = Raw(*f);
  }
  return out;
}

point::Keys Point::Keys() const {
  point::Keys keys = pt_->fields.Keys();
  keys.Hash();  // sorts by name
  return keys;
}

// Each entry adds a flat 13 to its texts and value: a point "cpu" with usage=1.5 gives 3 + 5 + 13
// + 8 = 29.
size_t Point::Size() const {
  size_t n = pt_->name.size();
  for (const auto& f : pt_->fields) {
    if (!f) continue;
    n += f->key.size() + f->unit.size() + f->description.size() + 13 + ValueShare(f->val);
  }
  for (const auto& w : pt_->warns) n += w.type.size() + w.msg.size();
  for (const auto& d : pt_->debugs) n += d.info.size();
  return n;
}

Point& Point::AddTag(std::string key, std::string value) {
  pt_->fields.AddTag(std::move(key), std::move(value));
  return *this;
}

Point& Point::SetTag(std::string key, std::string value) {
  pt_->fields.SetTag(std::move(key), std::move(value));
  return *this;
}

Point& Point::Del(std::string_view key) {
  pt_->fields.Del(key);
  return *this;
}

Point& Point::AddKVs(const std::vector<FieldRef>& kvs) {
  for (const auto& f : kvs) pt_->fields.AddKV(f);
  return *this;
}

// Goes through SetKV, so a value already under the key is replaced.
Point& Point::MustAddKVs(const std::vector<FieldRef>& kvs) {
  for (const auto& f : kvs) pt_->fields.SetKV(f);
  return *this;
}

Point& Point::CopyTags(std::span<const FieldRef> kvs) {
  for (const auto& f : kvs) {
    const auto* s = std::get_if<kValS>(&f->val);
    pt_->fields.AddTag(f->key, s ? *s : std::string());
  }
  return *this;
}

Point& Point::CopyField(std::span<const FieldRef> kvs) {
  for (const auto& f : kvs) {
    // Only the key and the plain value cross over; the tag mark, unit and description stay behind,
    // so a copied tag becomes a field.
    if (f) pt_->fields.Add(f->key, Raw(*f));
  }
  return *this;
}

void Point::Reset() {
  flags_ = 0;
  ClearContent();
}

// Clears in place rather than taking a new record, so any other holder of this record sees it
// emptied too.
void Point::ClearContent() {
  if (!pt_) return;
  pt_->name.clear();
  pt_->fields.clear();
  pt_->warns.clear();
  pt_->debugs.clear();
  pt_->time = 0;
}

std::string Point::Pretty() const {
  // The first part is itself a newline, so the joined text opens with two. The date is in the
  // machine's local zone; only the number after the bar is the same everywhere.
  std::vector<std::string> parts = {
      "\n",
      pt_->name,
      "-----------",
      pt_->fields.Pretty(),
      "-----------",
      absl::StrFormat("%s | %d",
                      gotime::FormatTimeLayout(Time(), "2006-01-02 15:04:05.999999999 -0700 MST",
                                             absl::LocalTimeZone()),
                      pt_->time),
  };
  if (!pt_->warns.empty()) {
    parts.emplace_back("-----------");
    for (const auto& w : pt_->warns) parts.push_back(absl::StrFormat("[W] %s: %s", w.type, w.msg));
  }
  // Debug lines get no separator of their own: without warnings they directly follow the time
  // line.
  for (const auto& d : pt_->debugs) parts.push_back(absl::StrFormat("[D] %s", d.info));
  return absl::StrJoin(parts, "\n");
}

std::string Point::WarnsPretty() const {
  std::vector<std::string> lines;
  lines.reserve(pt_->warns.size());
  for (const auto& w : pt_->warns) lines.push_back(w.String());
  return absl::StrJoin(lines, "\n");
}

}  // namespace qv::point
