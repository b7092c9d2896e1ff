#include "point/json_point.h"

#include <nlohmann/json.hpp>

#include "absl/container/inlined_vector.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/base64.h"
#include "base/json_kind.h"
#include "base/json_writer.h"
#include "point/checker.h"
#include "point/errors.h"
#include "point/json_body_scanner.h"
#include "point/lineproto/byte_scan.h"
#include "point/pbjson.h"
#include "point/point_blocks.h"

namespace qv::point {

void WritePlainValue(base::JsonWriter& w, const PlainValue& v) {
  std::visit(
      [&w](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          w.Null();
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.String(x);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          w.Int(x);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          w.Uint(x);
        } else if constexpr (std::is_same_v<T, double>) {
          w.Double(x);
        } else if constexpr (std::is_same_v<T, bool>) {
          w.Bool(x);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          std::string b64;
          base::base64::Append(b64, x.data);
          w.String(b64);
        } else if constexpr (std::is_same_v<T, PlainList>) {
          w.BeginArray();
          for (const auto& e : x) WritePlainValue(w, e);
          w.EndArray();
        } else {
          w.SortedObject(x,
                         [](base::JsonWriter& w, const PlainValue& e) { WritePlainValue(w, e); });
        }
      },
      v.v);
}

namespace {

using nlohmann::json;

absl::Status TypeError(const json& j, std::string_view member, std::string_view type) {
  return absl::InvalidArgumentError(
      absl::StrFormat("json: cannot unmarshal %s into Go struct field JSONPoint.%s of type %s",
                      base::JsonKindName(j), member, type));
}

PlainValue FromJson(const json& j) {
  switch (j.type()) {
    case json::value_t::string:
      return j.get<std::string>();
    case json::value_t::boolean:
      return j.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return j.get<double>();
    case json::value_t::array: {
      PlainList out;
      out.reserve(j.size());
      for (const auto& e : j) out.push_back(FromJson(e));
      return out;
    }
    case json::value_t::object: {
      PlainMap out;
      for (const auto& [k, v] : j.items()) out.emplace(k, FromJson(v));
      return out;
    }
    default:
      return PlainValue();
  }
}

// Deeper nesting than any point needs. The tree's text form and the field
// values built from it are recursive, so a hostile body is refused before it
// is read, whichever way it would be read.
constexpr int kMaxNesting = 1000;

bool NestsTooDeep(std::string_view text) {
  namespace scan = lineproto::bytescan;
  int depth = 0;
  for (size_t i = scan::FindAny<'"', '[', '{', ']', '}'>(text, 0); i < text.size();
       i = scan::FindAny<'"', '[', '{', ']', '}'>(text, i + 1)) {
    switch (text[i]) {
      case '"':
        // To the closing quote; a backslash takes the byte after it along.
        for (i = scan::FindAny<'"', '\\'>(text, i + 1); i < text.size() && text[i] == '\\';
             i = scan::FindAny<'"', '\\'>(text, i + 2)) {
        }
        break;
      case '[':
      case '{':
        if (++depth > kMaxNesting) return true;
        break;
      default:
        --depth;
    }
  }
  return false;
}

absl::Status TooDeep() { return absl::InvalidArgumentError("exceeded max depth"); }

absl::StatusOr<json> ParseJson(std::string_view text) {
  if (NestsTooDeep(text)) return TooDeep();
  json j = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return absl::InvalidArgumentError("invalid character in JSON input");
  return j;
}

absl::StatusOr<JSONPoint> FromJsonObject(const json& j) {
  JSONPoint p;
  if (!j.is_object()) {
    if (j.is_null()) return p;
    return absl::InvalidArgumentError(absl::StrCat("json: cannot unmarshal ", base::JsonKindName(j),
                                                   " into Go value of type JSONPoint"));
  }
  for (const auto& [k, v] : j.items()) {
    if (v.is_null()) continue;
    if (k == "measurement") {
      if (!v.is_string()) return TypeError(v, "measurement", "string");
      p.measurement = v.get<std::string>();
    } else if (k == "tags") {
      if (!v.is_object()) return TypeError(v, "tags", "map[string]string");
      for (const auto& [tk, tv] : v.items()) {
        if (!tv.is_string() && !tv.is_null()) return TypeError(tv, "tags", "string");
        p.tags[tk] = tv.is_null() ? std::string() : tv.get<std::string>();
      }
    } else if (k == "fields") {
      if (!v.is_object()) return TypeError(v, "fields", "map[string]interface {}");
      p.fields = std::get<PlainMap>(FromJson(v).v);
    } else if (k == "time") {
      if (!v.is_number_integer()) return TypeError(v, "time", "int64");
      p.time = v.get<int64_t>();
    }
  }
  return p;
}

}  // namespace

absl::StatusOr<PointRef> JSONPoint::Point(const std::vector<Option>& opts) const {
  std::vector<Option> all = opts;
  if (time != 0) all.push_back(WithTimestamp(time));
  return NewPointDeprecated(measurement, tags, fields.value_or(PlainMap()), all);
}

absl::StatusOr<std::string> JSONPoint::Marshal() const {
  base::JsonWriter w;
  w.BeginObject().Key("measurement").String(measurement);
  if (!tags.empty()) {
    w.Key("tags").SortedObject(tags,
                               [](base::JsonWriter& w, const std::string& v) { w.String(v); });
  }
  w.Key("fields");
  if (fields) {
    WritePlainValue(w, *fields);
  } else {
    w.Null();
  }
  if (time != 0) w.Key("time").Int(time);
  w.EndObject();
  return w.Finish();
}

absl::StatusOr<JSONPoint> ParseJSONPoint(std::string_view text) {
  auto j = ParseJson(text);
  if (!j.ok()) return j.status();
  return FromJsonObject(*j);
}

absl::StatusOr<std::string> Point::PBJson() const { return PBPointToJson(*pt_, false); }

absl::StatusOr<std::string> Point::PBJsonPretty() const { return PBPointToJson(*pt_, true); }

absl::StatusOr<std::string> Point::MarshalJSON() const {
  if (HasFlag(FlagProtobuf)) return PBJson();
  JSONPoint jp;
  jp.measurement = pt_->name;
  jp.tags = MapTags();
  jp.fields = InfluxFields();
  jp.time = pt_->time;
  return jp.Marshal();
}

namespace {

PointRef FromPlain(JSONPoint jp) {
  point::KVs kvs;
  if (jp.fields) {
    // As NewKVs builds them, but taking the map apart so the keys move.
    kvs.reserve(jp.fields->size());
    while (!jp.fields->empty()) {
      auto node = jp.fields->extract(jp.fields->begin());
      kvs.push_back(NewKV(std::move(node.key()), node.mapped()));
    }
  }
  for (const auto& [k, v] : jp.tags) kvs.SetTag(k, v);
  return NewPoint(std::move(jp.measurement), std::move(kvs), {WithTimestamp(jp.time)});
}

// A plain point the scanner read, built as FromPlain builds one, with the
// records of its fields and tags in one block; `cfg`, the default options,
// takes the point's time (and, with precheck off, leaves the check to the caller).
PointRef FromScanned(jsonbody::Scanner::Element* e, Cfg& cfg, PointBlocks& blocks) {
  const size_t n = e->fields.size();
  FieldRecords records = blocks.Fields(n, e->tags.size());
  KVs& kvs = records.kvs;
  for (size_t i = 0; i < n; ++i) {
    Field& f = *kvs[i];
    f.key.append(e->fields[i].key.view());  // the record is new
    PlainValue& v = e->fields[i].value;
    if (auto* s = std::get_if<std::string>(&v.v)) {
      f.val.emplace<kValS>(std::move(*s));
    } else if (const double* d = std::get_if<double>(&v.v)) {
      f.val.emplace<kValF>(*d);  // the commonest, as NewValPlain makes it
    } else {
      f.val = NewValPlain(v);
    }
  }
  absl::InlinedVector<TagView, 8> tags;
  for (const auto& t : e->tags) tags.emplace_back(t.key.view(), t.value.view());
  SetTagsAfterSortedFields(records, tags);
  cfg.timestamp = e->time;
  return blocks.NewPoint(e->measurement.view(), std::move(kvs), cfg);
}

// Whether the protobuf mapping, which fails on any member it does not know,
// must refuse the object: then the plain form is all that can read it.
bool NotProtobufForm(const json& j) {
  if (!j.is_object()) return false;
  for (const auto& [k, v] : j.items()) {
    if (k != "name" && k != "fields" && k != "time" && k != "warns" && k != "debugs") return true;
  }
  return false;
}

}  // namespace

absl::Status Point::UnmarshalJSON(std::string_view text) {
  auto pb = std::make_shared<point::PBPoint>();
  if (PBPointFromJson(text, pb.get()).ok()) {
    *this = *FromPB(std::move(pb));
    return absl::OkStatus();
  }
  auto jp = ParseJSONPoint(text);
  if (!jp.ok()) return jp.status();
  *this = *FromPlain(*std::move(jp));
  return absl::OkStatus();
}

absl::StatusOr<std::string> MarshalJSONPoints(const std::vector<PointRef>& pts) {
  std::string out = "[";
  for (size_t i = 0; i < pts.size(); i++) {
    if (i > 0) out += ',';
    if (!pts[i]) {
      out += "null";
      continue;
    }
    auto one = pts[i]->MarshalJSON();
    if (!one.ok()) return one.status();
    out += *one;
  }
  out += ']';
  return out;
}

namespace {

// One element of a parsed body, as UnmarshalJSON would read its text.
absl::Status AppendTreeElement(const json& e, std::vector<PointRef>* out) {
  if (e.is_null()) return absl::OkStatus();  // nothing to decode, and no caller expects null points
  // A plain point read from the parsed tree as UnmarshalJSON would read
  // its text (the parser refuses numbers out of range, so the tree and its
  // text hold the same values), without writing the text out, parsing it
  // twice more and building the protobuf parser's error first.
  if (NotProtobufForm(e)) {
    auto jp = FromJsonObject(e);
    if (!jp.ok()) return jp.status();
    out->push_back(FromPlain(*std::move(jp)));
    return absl::OkStatus();
  }
  auto pt = std::make_shared<point::Point>();
  QV_RETURN_IF_ERROR(pt->UnmarshalJSON(e.dump()));
  out->push_back(std::move(pt));
  return absl::OkStatus();
}

// The body parsed whole into a tree first: for bodies that are not arrays.
absl::StatusOr<std::vector<PointRef>> UnmarshalTree(std::string_view body) {
  auto j = ParseJson(body);
  if (!j.ok()) return j.status();
  std::vector<PointRef> out;
  if (j->is_null()) return out;
  if (!j->is_array()) {
    return absl::InvalidArgumentError(absl::StrCat("json: cannot unmarshal ",
                                                   base::JsonKindName(*j),
                                                   " into Go value of type []*point.Point"));
  }
  out.reserve(j->size());
  for (const auto& e : *j) QV_RETURN_IF_ERROR(AppendTreeElement(e, &out));
  return out;
}

}  // namespace

// Arrays are read in one pass, plain points straight from the text; the
// first element's error is returned only once the whole body has parsed,
// since a body that does not parse fails as such. A body nested too deep
// fails as such before anything else, though it is looked for only when the
// reading fails or went deep: the reading itself recurses only so far.
absl::StatusOr<std::vector<PointRef>> UnmarshalJSONPoints(std::string_view body) {
  return UnmarshalJSONPoints(body, nullptr, nullptr);
}

absl::StatusOr<std::vector<PointRef>> UnmarshalJSONPoints(std::string_view body, const Cfg* next,
                                                          std::vector<bool>* settled) {
  if (settled != nullptr) settled->clear();
  jsonbody::Scanner scanner(body);
  if (!scanner.OpenArray()) return UnmarshalTree(body);
  std::vector<PointRef> out;
  absl::Status first_error;
  jsonbody::Scanner::Element e;
  Cfg cfg;
  PointBlocks blocks;
  const bool deferred = next != nullptr && settled != nullptr;
  cfg.precheck = !deferred;
  for (;;) {
    scanner.Next(&e, !first_error.ok());
    switch (e.kind) {
      case jsonbody::Scanner::Kind::kEnd:
        if (scanner.DeepestBound() > static_cast<size_t>(kMaxNesting) && NestsTooDeep(body)) {
          return TooDeep();
        }
        if (!first_error.ok()) return first_error;
        return out;
      case jsonbody::Scanner::Kind::kBad:
        if (NestsTooDeep(body)) return TooDeep();
        return absl::InvalidArgumentError("invalid character in JSON input");
      case jsonbody::Scanner::Kind::kNull:
        break;
      case jsonbody::Scanner::Kind::kPlain:
        if (!first_error.ok()) break;
        if (!e.error.ok()) {
          first_error = e.error;
        } else {
          out.push_back(FromScanned(&e, cfg, blocks));
          if (deferred) {
            settled->resize(out.size() - 1);
            settled->push_back(CheckBuilt(*out.back(), cfg, *next, /*keys_unique=*/true));
          }
        }
        break;
      case jsonbody::Scanner::Kind::kOther: {
        if (!first_error.ok()) break;
        auto tree = ParseJson(e.text);
        first_error = tree.ok() ? AppendTreeElement(*tree, &out) : tree.status();
        break;
      }
    }
  }
}

}  // namespace qv::point
