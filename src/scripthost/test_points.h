#pragma once
// For tests: points built from a compact entry list and dumped back as text,
// so a table row can state a point's whole list in one string.
//
// Dump: one item per entry in list order, joined by blanks: "#" for a tag,
// the key, "=", a kind letter (i u f b s d A, "-" for no value), ":" and the
// value (packed values as their JSON text).

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/go_float.h"
#include "point/array.h"
#include "point/point.h"
#include "scripthost/values.h"

namespace qv::scripthost::testing {

inline point::FieldRef Tag(std::string k, std::string v) {
  return point::NewKV(std::move(k), std::move(v), {point::WithKVTagSet(true)});
}
template <typename T>
point::FieldRef Fld(std::string k, T&& v) {
  return point::NewKV(std::move(k), std::forward<T>(v));
}

inline point::PointRef MakePoint(std::vector<point::FieldRef> kvs, std::string name = "m",
                                 int64_t ns = 1) {
  auto p = std::make_shared<point::Point>();
  p->SetName(std::move(name));
  for (auto& f : kvs) p->KVs().push_back(std::move(f));
  p->SetUnixNano(ns);
  return p;
}

inline std::string DumpField(const point::Field& f) {
  std::string out = absl::StrCat(f.is_tag ? "#" : "", f.key, "=");
  switch (f.Kind()) {
    case point::kValI:
      absl::StrAppend(&out, "i:", std::get<point::kValI>(f.val));
      break;
    case point::kValU:
      absl::StrAppend(&out, "u:", std::get<point::kValU>(f.val));
      break;
    case point::kValF:
      absl::StrAppend(&out, "f:", base::FormatFloat(std::get<point::kValF>(f.val), 'g', -1));
      break;
    case point::kValB:
      absl::StrAppend(&out, "b:", std::get<point::kValB>(f.val) ? "true" : "false");
      break;
    case point::kValS:
      absl::StrAppend(&out, "s:", std::get<point::kValS>(f.val));
      break;
    case point::kValD:
      absl::StrAppend(&out, "d:", std::get<point::kValD>(f.val).value_or(""));
      break;
    case point::kValA: {
      auto raw = point::AnyRaw(std::get<point::kValA>(f.val).get(), true);
      auto text = raw.ok() ? PlainJson(*raw) : absl::StatusOr<std::string>(raw.status());
      absl::StrAppend(&out, "A:", text.ok() ? *text : text.status().message());
      break;
    }
    default:
      absl::StrAppend(&out, "-:");
      break;
  }
  return out;
}

inline std::string Dump(const point::Point& p) {
  std::vector<std::string> items;
  for (const auto& f : p.KVs()) items.push_back(DumpField(*f));
  return absl::StrJoin(items, " ");
}

// The point {x=1, entry}, the entry given a unit, a description and a
// metric type; with `hold`, a second holder of the entry is kept there.
inline point::PointRef PointWithExtras(point::FieldRef entry, point::FieldRef* hold) {
  entry->unit.assign("ms");
  entry->description.assign("text");
  entry->type = point::MetricType::GAUGE;
  auto p = MakePoint({point::NewKV("x", int64_t{1}), entry});
  if (hold != nullptr) *hold = std::move(entry);
  return p;
}

// A record's extras: " unit=<text> desc=<text> type=<number>".
inline std::string DumpExtras(const point::Field& f) {
  return absl::StrCat(" unit=", f.unit.str(), " desc=", f.description.str(),
                      " type=", static_cast<int>(f.type));
}

// "str:abc", "int:5", "nil:", "list:[1,2]" (containers as JSON).
inline std::string ValText(const script::Value& v) {
  auto text = script::Conv2String(v.v, v.type);
  return std::string(script::String(v.type)) + ":" +
         (text.ok() ? *text : std::string(text.status().message()));
}

}  // namespace qv::scripthost::testing
