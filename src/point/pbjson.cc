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

// A pool of its own (the schema and the Any it imports), so that programs
// which also link generated point messages do not meet them twice.
struct Schema {
  pb::DescriptorPool pool;
  std::unique_ptr<pb::util::TypeResolver> resolver;

  Schema() {
    pb::FileDescriptorProto any;
    pb::Any::descriptor()->file()->CopyTo(&any);
    pool.BuildFile(any);
    pb::FileDescriptorProto point;
    point.ParseFromString(FileDescriptorBytes());
    pool.BuildFile(point);
    resolver.reset(pb::util::NewTypeResolverForDescriptorPool("type.googleapis.com", &pool));
  }
};

const Schema& GetSchema() {
  static const Schema* schema = new Schema();
  return *schema;
}

}  // namespace

absl::StatusOr<std::string> PBPointToJson(const PBPoint& pt, bool pretty) {
  std::string json;
  auto st = pb::util::BinaryToJsonString(GetSchema().resolver.get(), kPBPointType, pt.Marshal(),
                                         &json, pb::util::JsonPrintOptions());
  if (!st.ok()) return absl::InvalidArgumentError(st.ToString());
  return pretty ? base::IndentJson(json, "", "  ") : json;
}

absl::Status PBPointFromJson(std::string_view json, PBPoint* pt) {
  pb::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = false;
  std::string binary;
  auto st = pb::util::JsonToBinaryString(GetSchema().resolver.get(), kPBPointType,
                                         std::string(json), &binary, opts);
  if (!st.ok())
    return absl::InvalidArgumentError(absl::StrCat("proto: ", st.message().as_string()));
  PBPoint out;
  QV_RETURN_IF_ERROR(out.Unmarshal(binary));
  *pt = std::move(out);
  return absl::OkStatus();
}

}  // namespace qv::point
