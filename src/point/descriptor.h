#pragma once
// The schema description of point.proto that the records and enums point
// into: the gzip-compressed serialised file descriptor and each message's
// (or enum's) index among the file's messages (enums).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "point/enums.h"
#include "point/pb.h"

namespace qv::point {

std::string_view FileDescriptorGz();
// The same description uncompressed (a FileDescriptorProto's bytes).
std::string FileDescriptorBytes();

template <typename T>
constexpr int kSchemaIndex = -1;
template <>
inline constexpr int kSchemaIndex<Debug> = 0;
template <>
inline constexpr int kSchemaIndex<AnyDemo> = 1;
template <>
inline constexpr int kSchemaIndex<BasicTypes> = 2;
template <>
inline constexpr int kSchemaIndex<Array> = 3;
template <>
inline constexpr int kSchemaIndex<Map> = 4;
template <>
inline constexpr int kSchemaIndex<Field> = 5;
template <>
inline constexpr int kSchemaIndex<Warn> = 6;
template <>
inline constexpr int kSchemaIndex<PBPoint> = 7;
template <>
inline constexpr int kSchemaIndex<PBPoints> = 8;

template <>
inline constexpr int kSchemaIndex<KeyType> = 0;
template <>
inline constexpr int kSchemaIndex<MetricType> = 1;

// The description and the one-element index path of a record or an enum.
template <typename T>
std::pair<std::string_view, std::vector<int>> Descriptor() {
  static_assert(kSchemaIndex<T> >= 0, "not a point schema type");
  return {FileDescriptorGz(), {kSchemaIndex<T>}};
}

}  // namespace qv::point
