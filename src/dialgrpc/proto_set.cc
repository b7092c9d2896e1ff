/*
 * Turns proto source text held in memory into descriptors and looks up services and methods in
 * them. Parse builds an Impl whose importer reads files and their imports from the given map and
 * reports to one error list; lookups then go to the importer's pool. The descriptors belong to
 * that pool, so FindMethod hands them out together with a shared owner.
 */
#include "dialgrpc/proto_set.h"

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"

namespace qv::dialgrpc {

namespace proto_set {

namespace pb = google::protobuf;

inline constexpr char kHealthProto[] =
#include "dialgrpc/health_proto.inc"
    ;
inline constexpr char kReflectionProto[] =
#include "dialgrpc/reflection_proto.inc"
    ;

// Serves only the files of the set.
class MapSourceTree : public pb::compiler::SourceTree {
 public:
  explicit MapSourceTree(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  pb::io::ZeroCopyInputStream* Open(const std::string& filename) override {
    auto it = files_.find(filename);
    if (it == files_.end()) {
      last_error_ = "file not found: " + filename;
      return nullptr;
    }
    // The importer takes ownership of the stream, which reads the bytes in place, so files_ must
    // not change while a stream is open.
    return new pb::io::ArrayInputStream(it->second.data(), static_cast<int>(it->second.size()));
  }
  std::string GetLastErrorMessage() override { return last_error_; }

 private:
  std::map<std::string, std::string> files_;
  std::string last_error_;
};

class Errors : public pb::compiler::MultiFileErrorCollector {
 public:
  void AddError(const std::string& file, int line, int column, const std::string& message) override {
    messages.push_back(absl::StrCat(file, ":", line + 1, ":", column + 1, ": ", message));
  }
  std::vector<std::string> messages;
};

}  // namespace proto_set

struct ProtoSet::Impl {
  explicit Impl(std::map<std::string, std::string> files) : tree(std::move(files)), importer(&tree, &errors) {}
  // The importer holds pointers to the tree and the errors, so it must stay declared last: built
  // after them, destroyed before them.
  proto_set::MapSourceTree tree;
  proto_set::Errors errors;
  google::protobuf::compiler::Importer importer;
};

ProtoSet::ProtoSet() = default;
ProtoSet::~ProtoSet() = default;

absl::StatusOr<std::shared_ptr<const ProtoSet>> ProtoSet::Parse(
    const std::map<std::string, std::string>& files) {
  std::shared_ptr<ProtoSet> set(new ProtoSet());
  set->impl_ = std::make_unique<Impl>(files);
  for (const auto& [name, content] : files) {
    // A null import that recorded no message must still fail Parse, so the tree's last error is
    // used while the list is empty.
    if (set->impl_->importer.Import(name) == nullptr && set->impl_->errors.messages.empty()) {
      set->impl_->errors.messages.push_back(set->impl_->tree.GetLastErrorMessage());
    }
  }
  if (!set->impl_->errors.messages.empty()) {
    return absl::InvalidArgumentError(absl::StrJoin(set->impl_->errors.messages, "; "));
  }
  // Weak, because a strong pointer to itself would keep the set alive forever; FindMethod locks it
  // to make the owner.
  set->self_ = set;
  return std::shared_ptr<const ProtoSet>(set);
}

bool ProtoSet::HasService(std::string_view service) const {
  return impl_->importer.pool()->FindServiceByName(std::string(service)) != nullptr;
}

std::optional<MethodRef> ProtoSet::FindMethod(std::string_view service,
                                              std::string_view method) const {
  const google::protobuf::ServiceDescriptor* s =
      impl_->importer.pool()->FindServiceByName(std::string(service));
  if (s == nullptr) return std::nullopt;
  const google::protobuf::MethodDescriptor* m = s->FindMethodByName(std::string(method));
  if (m == nullptr) return std::nullopt;
  return MethodRef{self_.lock(), m};
}

absl::StatusOr<std::shared_ptr<const ProtoSet>> HealthProtoSet() {
  // The first call parses; later calls return copies of that outcome, a failure included.
  static const auto* set = new absl::StatusOr<std::shared_ptr<const ProtoSet>>(
      ProtoSet::Parse({{"grpc/health/v1/health.proto", proto_set::kHealthProto}}));
  return *set;
}

absl::StatusOr<std::shared_ptr<const ProtoSet>> ReflectionProtoSet() {
  static const auto* set = new absl::StatusOr<std::shared_ptr<const ProtoSet>>(
      ProtoSet::Parse({{"grpc/reflection/v1/reflection.proto", proto_set::kReflectionProto}}));
  return *set;
}

}  // namespace qv::dialgrpc
