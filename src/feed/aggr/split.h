#pragma once
// Cutting an upload record whose encoding exceeds the body limit into
// several records of the same kind, by adding up the framed sizes of its
// elements rather than encoding trial pieces. A record that cannot be cut
// (a limit of 0 or less, one element, members alone at the limit, a payload
// that does not read) goes whole; a single element above the limit travels
// alone in its own piece. Warnings go to `log`.

#include <cstdint>
#include <vector>

#include "base/logger.h"
#include "feed/aggregate/aggrbatch.h"
#include "feed/aggregate/tsdata.h"

namespace qv::feed::aggr {

// The cost of an element of s bytes inside a repeated field: key, length
// and the bytes.
size_t FramedSize(size_t s);

// The pieces share the aggregation batches of the record.
std::vector<aggregate::Batchs> SplitBatchsBySize(const aggregate::Batchs& record, int64_t limit,
                                                 base::Logger& log);
// Each piece keeps the packet's members and has its own point count and
// largest point time.
std::vector<aggregate::DataPacket> SplitDataPacketBySize(const aggregate::DataPacket& packet,
                                                         int64_t limit, base::Logger& log);

}  // namespace qv::feed::aggr
