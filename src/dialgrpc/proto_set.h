#pragma once
// Proto files parsed at run time: a task's files, each named by its key,
// whose imports are read from the same set and never from the disk; and the
// health-checking service's schema that the agent carries. A method found
// in a set keeps the set alive.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace google::protobuf {
class MethodDescriptor;
}

namespace qv::dialgrpc {

struct MethodRef {
  std::shared_ptr<const void> owner;  // what the descriptor lives in
  const google::protobuf::MethodDescriptor* method = nullptr;
};

class ProtoSet {
 public:
  // Every file parsed; the parser's messages joined by "; " on failure.
  static absl::StatusOr<std::shared_ptr<const ProtoSet>> Parse(
      const std::map<std::string, std::string>& files);
  ~ProtoSet();

  // The method of the service with that full name; none when either is
  // missing.
  std::optional<MethodRef> FindMethod(std::string_view service, std::string_view method) const;
  // Whether a service of that full name is defined.
  bool HasService(std::string_view service) const;

 private:
  struct Impl;
  ProtoSet();
  std::unique_ptr<Impl> impl_;
  std::weak_ptr<const ProtoSet> self_;
};

// The schemas of grpc.health.v1 and grpc.reflection.v1, parsed once.
absl::StatusOr<std::shared_ptr<const ProtoSet>> HealthProtoSet();
absl::StatusOr<std::shared_ptr<const ProtoSet>> ReflectionProtoSet();

}  // namespace qv::dialgrpc
