/*
 * Holds a point as separate tag and field maps that scripts read and change in place. A write goes
 * to the tag if the key is one, else to the fields, and SetTag moves a key across. Point() builds
 * a model point from the current maps, and WrapPoint fills the maps from one.
 */
#include "scripthost/plpoint.h"

#include "absl/strings/str_cat.h"
#include "point/new_kv.h"
#include "scripthost/pt.h"
#include "scripthost/values.h"

namespace qv::scripthost {

absl::StatusOr<script::Value> PlPoint::Read(std::string_view key, bool raw) const {
  if (auto t = tags_.find(std::string(key)); t != tags_.end()) {
    return script::Value{t->second, script::DType::kStr};
  }
  auto f = fields_.find(std::string(key));
  if (f == fields_.end()) return ErrKeyNotExist();
  script::Value v = FromPlain(f->second);
  // Only a list or map stored natively differs between the two reads. One written through Set is
  // already JSON text, so even a raw read returns a string.
  if (raw || (v.type != script::DType::kList && v.type != script::DType::kMap)) return v;
  auto text = script::ToJson(v.v);
  // A value with no JSON form reads as nil, not as an error: the key does exist.
  if (!text.ok()) return script::Value::Nil();
  return script::Value{*std::move(text), script::DType::kStr};
}

bool PlPoint::Set(std::string_view key, script::Elem value, script::DType kind) {
  using script::DType;
  const std::string k(key);
  if (auto t = tags_.find(k); t != tags_.end()) {
    if (kind == DType::kInvalid || kind == DType::kVoid) {
      tags_.erase(t);
      return true;
    }
    if (kind == DType::kNil) {
      t->second.clear();
      return true;
    }
    auto s = Conv2String(value, kind);
    // A failed conversion leaves the tag's old text in place.
    if (!s.ok()) return false;
    t->second = *std::move(s);
    return true;
  }
  // Creates the field before the kind is looked at, so every path below leaves an entry and
  // returns true. Invalid or void therefore stores null here, while it deletes a tag.
  point::PlainValue& f = fields_[k];
  switch (kind) {
    case DType::kBool:
    case DType::kInt:
    case DType::kFloat:
    case DType::kStr:
      // Index 4 is the string alternative. The content decides, not the kind, so a string passed
      // as an int is kept as a string.
      if (value.index() == 4) {
        f = std::move(std::get<std::string>(value));
      } else if (!ScalarToPlain(value, &f)) {
        f = point::PlainValue();
      }
      break;
    case DType::kList:
    case DType::kMap: {
      auto s = Conv2String(value, kind);
      f = s.ok() ? point::PlainValue(*std::move(s)) : point::PlainValue();
      break;
    }
    default:
      f = point::PlainValue();
      break;
  }
  return true;
}

bool PlPoint::SetTag(std::string_view key, script::Elem value, script::DType kind) {
  const std::string k(key);
  // Dropped even if the conversion below fails; the key then becomes an empty tag and the result
  // is false.
  fields_.erase(k);
  auto s = kind == script::DType::kNil ? absl::StatusOr<std::string>(std::string())
                                       : Conv2String(value, kind);
  tags_[k] = s.ok() ? *s : std::string();
  return s.ok();
}

void PlPoint::Delete(std::string_view key) {
  const std::string k(key);
  // With the name in both maps only the tag goes, and the field behind it becomes visible.
  if (tags_.erase(k) == 0) fields_.erase(k);
}

absl::Status PlPoint::RenameKey(std::string_view from, std::string_view to) {
  if (from == to) return absl::OkStatus();
  const std::string f(from), t(to);
  // Fields are tried before tags, the reverse of reading. The value replaces one of the target
  // name in the same map; the other map is not touched.
  if (auto it = fields_.find(f); it != fields_.end()) {
    point::PlainValue v = std::move(it->second);
    fields_.erase(it);
    fields_[t] = std::move(v);
    return absl::OkStatus();
  }
  if (auto it = tags_.find(f); it != tags_.end()) {
    std::string v = std::move(it->second);
    tags_.erase(it);
    tags_[t] = std::move(v);
    return absl::OkStatus();
  }
  return absl::NotFoundError(absl::StrCat("key(from) ", std::string(from), " not found"));
}

void PlPoint::KeyTime2Time() {
  auto t = Get("time");
  if (!t.ok()) return;
  // A zero, or a value that is not an int, leaves the time alone, but the key is removed all the
  // same.
  if (t->type == script::DType::kInt && std::get<int64_t>(t->v) != 0) {
    time_ = absl::FromUnixNanos(std::get<int64_t>(t->v));
  }
  if (tags_.erase("time") == 0) fields_.erase("time");
}

point::PointRef PlPoint::Point() {
  std::vector<point::Option> opts = PtCatOption(category_);
  opts.push_back(point::WithTime(time_));
  point::KVs kvs = point::NewTags(tags_);
  kvs.reserve(tags_.size() + fields_.size());
  for (const auto& [k, v] : fields_) kvs.push_back(point::NewKV(k, v));
  return point::NewPoint(name_, std::move(kvs), opts);
}

std::shared_ptr<PlPoint> NewPlPoint(point::Category category, std::string name,
                                    std::map<std::string, std::string> tags, point::PlainMap fields,
                                    absl::Time time) {
  return std::make_shared<PlPoint>(category, std::move(name), std::move(tags), std::move(fields),
                                   time);
}

std::shared_ptr<PlPoint> WrapPoint(point::Category category, const point::PointRef& pt) {
  if (pt == nullptr) return nullptr;
  std::map<std::string, std::string> tags;
  for (const point::FieldRef& f : pt->KVs()) {
    if (!f->is_tag) continue;
    // A tag that does not hold a string is kept with empty text.
    tags[f->key] = f->Kind() == point::kValS ? std::get<point::kValS>(f->val) : std::string();
  }
  return NewPlPoint(category, pt->Name(), std::move(tags), pt->InfluxFields(),
                    absl::FromUnixNanos(pt->UnixNano()));
}

}  // namespace qv::scripthost
