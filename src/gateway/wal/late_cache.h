#pragma once
// A disk cache that could not be opened for lack of room (a full disk, no
// inodes left) is opened on a later use instead, at most once per `retry`;
// until it opens, puts fail with the cause (ResourceExhausted) and reads
// find no data. So an agent started on a full file system runs, refuses
// what it cannot store, and stores again once there is room.

#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "diskcache/options.h"
#include "gateway/wal/wal_queue.h"

namespace qv::gateway {

// The open failed because the file system has no room left.
bool IsNoRoom(const absl::Status& open_error);

std::unique_ptr<Cache> LateDiskCache(std::vector<diskcache::CacheOption> options,
                                     absl::Status cause, absl::Duration retry = absl::Seconds(1));

}  // namespace qv::gateway
