/*
 * Cuts an oversize record by walking its elements in order and filling a current piece until the
 * next element would pass the limit. The running size starts at the encoding of the record's
 * members without elements, since each piece repeats them, and grows by FramedSize for each
 * element. Batches are copied as they are, while points are decoded and appended again so that
 * each piece can have its own count and latest time. When cutting is impossible or the payload
 * fails to read, the caller gets the whole record back as the only result.
 */
#include "feed/aggr/split.h"

#include <algorithm>

#include "point/compact.h"
#include "point/wire.h"

namespace qv::feed::aggr {

// One byte is counted for the key, which holds for field numbers 1 to 15. The length prefix grows
// with s: 127 costs 127+1+1 = 129, while 128 needs a two-byte length and costs 128+2+1 = 131.
size_t FramedSize(size_t s) { return s + point::wire::SizeVarint(s) + 1; }

std::vector<aggregate::Batchs> SplitBatchsBySize(const aggregate::Batchs& record, int64_t limit,
                                                 base::Logger& log) {
  const size_t total = record.Size();
  if (limit <= 0 || total <= static_cast<size_t>(limit) || record.batchs.size() < 2) {
    return {record};
  }
  // The cast is valid only because limits of 0 or less returned above; a negative one would turn
  // into a huge size.
  const size_t max = static_cast<size_t>(limit);
  aggregate::Batchs empty;
  empty.pick_key = record.pick_key;
  const size_t meta = empty.Size();
  if (meta >= max) {
    log.Warnf("metric batch meta exceeds max body size: meta=%d limit=%d pick_key=%d", meta, limit,
              record.pick_key);
    return {record};
  }
  std::vector<aggregate::Batchs> pieces;
  auto fresh = [&] {
    aggregate::Batchs b;
    b.pick_key = record.pick_key;
    b.batchs.reserve(std::min<size_t>(record.batchs.size(), 64));
    return b;
  };
  aggregate::Batchs current = fresh();
  size_t size = meta;
  for (const aggregate::AggregationBatch& batch : record.batchs) {
    size_t e = FramedSize(batch.Size());
    // The cut comes before the batch is added. With meta 2, limit 60 and framed batches of 26, two
    // batches reach 54 and a third would make 80, so it opens a new piece at 2+26 = 28.
    if (!current.batchs.empty() && size + e > max) {
      pieces.push_back(std::move(current));
      current = fresh();
      size = meta;
    }
    current.batchs.push_back(batch);
    size += e;
    // A batch that is too big on its own is the first in its piece, because the check above has
    // already closed whatever was pending. Closing it at once keeps later batches from joining it.
    if (current.batchs.size() == 1 && size > max) {
      pieces.push_back(std::move(current));
      log.Warnf("single metric batch exceeds max body size: size=%d limit=%d pick_key=%d", size,
                limit, record.pick_key);
      current = fresh();
      size = meta;
    }
  }
  if (!current.batchs.empty()) pieces.push_back(std::move(current));
  if (pieces.empty()) return {record};
  return pieces;
}

std::vector<aggregate::DataPacket> SplitDataPacketBySize(const aggregate::DataPacket& packet,
                                                         int64_t limit, base::Logger& log) {
  if (limit <= 0 || packet.Size() <= static_cast<size_t>(limit) || packet.point_count <= 1) {
    return {packet};
  }
  const size_t max = static_cast<size_t>(limit);
  aggregate::DataPacket members = packet;
  members.points_payload.reset();
  // Count and latest time belong to a piece, not to the packet, so they start from zero and are
  // built up again point by point.
  members.point_count = 0;
  members.max_point_time_unix_nano = 0;
  const size_t meta = members.Size();
  if (meta >= max) {
    log.Warnf("tail sampling packet meta exceeds max body size: meta=%d limit=%d group_id=%s", meta,
              limit, packet.raw_group_id);
    return {packet};
  }
  const std::string_view payload =
      packet.points_payload ? std::string_view(*packet.points_payload) : std::string_view();
  auto fresh = [&] {
    aggregate::DataPacket p = members;
    p.points_payload.emplace().reserve(payload.size());
    return p;
  };
  std::vector<aggregate::DataPacket> pieces;
  aggregate::DataPacket current = fresh();
  size_t size = meta;
  absl::Status decode_error;
  point::PBPoint pb;
  // A false return ends the walk early. The reason is kept in decode_error, apart from the walk's
  // own status, and both are checked afterwards.
  absl::Status walked = point::WalkPBPointsPayload(payload, [&](std::string_view element) {
    if (element.empty()) return true;
    size_t e = FramedSize(element.size());
    if (current.point_count > 0 && size + e > max) {
      pieces.push_back(std::move(current));
      current = fresh();
      size = meta;
    }
    // Start from a blank point so that no field of the previous one can survive the decoding.
    pb = point::PBPoint();
    decode_error = pb.Unmarshal(element);
    if (!decode_error.ok()) return false;
    point::AppendPBPointToPBPointsPayload(*current.points_payload, &pb);
    current.point_count++;
    current.max_point_time_unix_nano = std::max(current.max_point_time_unix_nano, pb.time);
    size += e;
    if (current.point_count == 1 && size > max) {
      pieces.push_back(std::move(current));
      log.Warnf("single tail sampling point exceeds max body size: size=%d limit=%d group_id=%s",
                size, limit, packet.raw_group_id);
      current = fresh();
      size = meta;
    }
    return true;
  });
  // Pieces already cut are discarded here and below. Returning them together with the whole packet
  // would send their points twice.
  if (!walked.ok()) {
    log.Warnf("split tail sampling packet failed to walk payload: group_id=%s err=%s",
              packet.raw_group_id, walked.message());
    return {packet};
  }
  if (!decode_error.ok()) {
    log.Warnf("split tail sampling packet failed to decode point payload: group_id=%s err=%s",
              packet.raw_group_id, decode_error.message());
    return {packet};
  }
  if (current.point_count > 0) pieces.push_back(std::move(current));
  if (pieces.empty()) return {packet};
  return pieces;
}

}  // namespace qv::feed::aggr
