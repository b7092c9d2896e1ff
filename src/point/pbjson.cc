#include "point/pbjson.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <memory>

#include "absl/strings/str_cat.h"
#include "base/json_writer.h"
#include "point/descriptor.h"

namespace qv::point {

namespace {

namespace pb = google::protobuf;

constexpr char kPBPointType[] = "type.googleapis.com/point.PBPoint";
constexpr char kFieldType[] = "type.googleapis.com/point.Field";

// A pool of its own (the schema and the Any it imports), so that programs
// which also link generated point messages do not meet them twice. The
// printing schema names is_tag by its field name; reading takes the JSON
// name and the field name alike.
struct Schema {
  pb::DescriptorPool pool;
  std::unique_ptr<pb::util::TypeResolver> resolver;

  explicit Schema(bool for_printing) {
    pb::FileDescriptorProto any;
    pb::Any::descriptor()->file()->CopyTo(&any);
    pool.BuildFile(any);
    pb::FileDescriptorProto point;
    point.ParseFromString(FileDescriptorBytes());
    if (for_printing) NameIsTagByItsFieldName(point);
    pool.BuildFile(point);
    resolver.reset(pb::util::NewTypeResolverForDescriptorPool("type.googleapis.com", &pool));
  }

  static void NameIsTagByItsFieldName(pb::FileDescriptorProto& file) {
    for (pb::DescriptorProto& message : *file.mutable_message_type()) {
      if (message.name() != "Field") continue;
      for (pb::FieldDescriptorProto& field : *message.mutable_field()) {
        if (field.name() == "is_tag") field.set_json_name("is_tag");
      }
    }
  }
};

const Schema& ReadingSchema() {
  static const Schema* schema = new Schema(/*for_printing=*/false);
  return *schema;
}

const Schema& PrintingSchema() {
  static const Schema* schema = new Schema(/*for_printing=*/true);
  return *schema;
}

// The JSON members of an encoded message, without the braces, in the order
// its bytes hold them.
absl::Status AppendMembers(std::string_view type_url, const std::string& binary, std::string* out) {
  std::string json;
  auto st = pb::util::BinaryToJsonString(PrintingSchema().resolver.get(), std::string(type_url),
                                         binary, &json, pb::util::JsonPrintOptions());
  if (!st.ok()) return absl::InvalidArgumentError(st.ToString());
  if (json.size() <= 2) return absl::OkStatus();
  if (out->back() != '{' && out->back() != '[') *out += ',';
  out->append(json, 1, json.size() - 2);
  return absl::OkStatus();
}

// A field's members in declaration order: the key, the value member, then
// the flag, type, unit and description. The wire order puts the value after
// the unit, and the printer follows the bytes, so each group is printed alone.
absl::Status AppendField(const Field& f, std::string* out) {
  Field key, value, rest;
  key.key = f.key;
  value.val = f.val;
  rest.is_tag = f.is_tag;
  rest.type = f.type;
  rest.unit = f.unit;
  rest.description = f.description;
  *out += '{';
  for (const Field* part : {&key, &value, &rest}) {
    if (absl::Status s = AppendMembers(kFieldType, part->Marshal(), out); !s.ok()) return s;
  }
  *out += '}';
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::string> PBPointToJson(const PBPoint& pt, bool pretty) {
  PBPoint name, rest;
  name.name = pt.name;
  rest.time = pt.time;
  rest.warns = pt.warns;
  rest.debugs = pt.debugs;
  std::string json = "{";
  QV_RETURN_IF_ERROR(AppendMembers(kPBPointType, name.Marshal(), &json));
  bool listed = false;  // null entries are not written, as on the wire
  for (const FieldRef& f : pt.fields) {
    if (f == nullptr) continue;
    json += listed ? "," : json.back() == '{' ? "\"fields\":[" : ",\"fields\":[";
    listed = true;
    QV_RETURN_IF_ERROR(AppendField(*f, &json));
  }
  if (listed) json += ']';
  QV_RETURN_IF_ERROR(AppendMembers(kPBPointType, rest.Marshal(), &json));
  json += '}';
  return pretty ? base::IndentJson(json, "", "  ") : json;
}

absl::Status PBPointFromJson(std::string_view json, PBPoint* pt) {
  pb::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = false;
  std::string binary;
  auto st = pb::util::JsonToBinaryString(ReadingSchema().resolver.get(), kPBPointType,
                                         std::string(json), &binary, opts);
  if (!st.ok())
    return absl::InvalidArgumentError(absl::StrCat("proto: ", st.message().as_string()));
  PBPoint out;
  QV_RETURN_IF_ERROR(out.Unmarshal(binary));
  *pt = std::move(out);
  return absl::OkStatus();
}

}  // namespace qv::point
