#include "point/oracle/pbjson_libprotobuf.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <memory>

#include "absl/strings/str_cat.h"
#include "point/descriptor.h"
#include "point/pbjson.h"

namespace qv::point::oracle {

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

absl::Status AppendPart(bool field_type, const std::string& binary, std::string* out) {
  return AppendMembers(field_type ? kFieldType : kPBPointType, binary, out);
}

}  // namespace

// The record is cut into parts as the hand-written mapping cuts it; each
// part is printed by libprotobuf.
absl::StatusOr<std::string> LibprotobufPointToJson(const PBPoint& pt, bool pretty) {
  return PBPointToJsonWith(pt, pretty, AppendPart);
}

absl::Status LibprotobufPointFromJson(std::string_view json, PBPoint* pt) {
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

}  // namespace qv::point::oracle
