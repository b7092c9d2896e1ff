#include "point/pbjson.h"

#include "base/json_writer.h"
#include "base/strview.h"
#include "point/pbjson_print.h"
#include "point/pbjson_read.h"

namespace qv::point {

namespace {

// Errors read "CODE:message", as the mapping has always reported them.
absl::Status Print(bool field_type, const std::string& bytes, std::string* out) {
  absl::Status st =
      pbjson::AppendMembers(field_type ? pbjson::kFieldType : pbjson::kPBPointType, bytes, out);
  if (st.ok()) return st;
  return absl::InvalidArgumentError(absl::StatusCodeToString(st.code()) + ":" +
                                    std::string(base::ToStd(st.message())));
}

// A field's members in declaration order: the key, the value member, then
// the flag, type, unit and description. The wire order puts the value after
// the unit, and the printer follows the bytes, so each group is printed alone.
absl::Status AppendField(const Field& f, PBMembersPrinter print, std::string* out) {
  Field key, value, rest;
  key.key = f.key;
  value.val = f.val;
  rest.is_tag = f.is_tag;
  rest.type = f.type;
  rest.unit = f.unit;
  rest.description = f.description;
  *out += '{';
  for (const Field* part : {&key, &value, &rest}) {
    QV_RETURN_IF_ERROR(print(/*field_type=*/true, part->Marshal(), out));
  }
  *out += '}';
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::string> PBPointToJson(const PBPoint& pt, bool pretty) {
  return PBPointToJsonWith(pt, pretty, Print);
}

absl::StatusOr<std::string> PBPointToJsonWith(const PBPoint& pt, bool pretty,
                                              PBMembersPrinter print) {
  PBPoint name, rest;
  name.name = pt.name;
  rest.time = pt.time;
  rest.warns = pt.warns;
  rest.debugs = pt.debugs;
  std::string json = "{";
  QV_RETURN_IF_ERROR(print(/*field_type=*/false, name.Marshal(), &json));
  bool listed = false;  // null entries are not written, as on the wire
  for (const FieldRef& f : pt.fields) {
    if (f == nullptr) continue;
    json += listed ? "," : json.back() == '{' ? "\"fields\":[" : ",\"fields\":[";
    listed = true;
    QV_RETURN_IF_ERROR(AppendField(*f, print, &json));
  }
  if (listed) json += ']';
  QV_RETURN_IF_ERROR(print(/*field_type=*/false, rest.Marshal(), &json));
  json += '}';
  return pretty ? base::IndentJson(json, "", "  ") : json;
}

absl::Status PBPointFromJson(std::string_view json, PBPoint* pt) {
  std::string binary;
  if (absl::Status st = pbjson::JsonToBinary(pbjson::kPBPointType, json, &binary); !st.ok()) {
    return absl::InvalidArgumentError("proto: " + std::string(base::ToStd(st.message())));
  }
  PBPoint out;
  QV_RETURN_IF_ERROR(out.Unmarshal(binary));
  *pt = std::move(out);
  return absl::OkStatus();
}

}  // namespace qv::point
