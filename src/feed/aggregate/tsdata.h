#pragma once
// The tail-sampling records of "aggregate/tsdata.proto" (proto package
// "aggregate.v1"): DataPacket, one group of points (a trace, or the log or
// RUM points sharing a group value) as an encoded PBPoints payload, and
// DataBatch, a collector's list of packets. The codec follows the rules of
// aggrbatch.h. The workspace token a packet carries is never shown by its
// debug texts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "point/field.h"

namespace qv::feed::aggregate {

namespace wire = point::wire;

struct DataPacket : point::Message<DataPacket> {
  uint64_t group_id_hash = 0;
  std::string raw_group_id;
  std::string token;  // a secret
  std::string source;
  std::string data_type;
  int64_t config_version = 0;
  bool has_error = false;
  std::string group_key;
  int32_t point_count = 0;
  int64_t trace_start_time_unix_nano = 0;
  int64_t trace_end_time_unix_nano = 0;
  std::optional<std::string> points_payload;  // absent and empty compare equal
  int64_t max_point_time_unix_nano = 0;

  // Calls fn with each point element of the payload (a view into it, not a
  // copy) until fn returns false. The payload walker's errors come back as
  // they are, after fn saw every element before the fault.
  absl::Status WalkRawPBPoints(const std::function<bool(std::string_view)>& fn) const;

  QV_POINT_RECORD_OPS(DataPacket)
};

struct DataBatch : point::Message<DataBatch> {
  std::string collector_id;
  std::vector<DataPacket> packets;

  QV_POINT_RECORD_OPS(DataBatch)
};

}  // namespace qv::feed::aggregate
