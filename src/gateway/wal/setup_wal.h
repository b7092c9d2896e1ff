#pragma once
// The queue set of one gateway client: one write-ahead queue per data
// category (every category but dialtesting) under the queue root, each in
// the directory named after its category, and the fail cache in "fc".

#include <map>
#include <memory>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "gateway/halvern.h"
#include "gateway/wal/wal_queue.h"
#include "point/category.h"

namespace qv::gateway {

struct WALSetup {
  bool no_lock = false;  // container mode: no lock file against a second process
  absl::Duration wakeup = absl::Seconds(3);
  WALWait wait;
};

struct WALSet {
  std::map<point::Category, std::unique_ptr<WALQueue>> walq;
  std::unique_ptr<WALQueue> fail;
};

// Disk capacity of a category's queue in bytes.
int64_t WALCapacity(const WALConf& conf, point::Category cat);
// The category's alias is listed, exactly, in no_drop_categories.
bool IsNoDropWAL(const WALConf& conf, point::Category cat);

// Fills `out` in category order; on a failure the queues built before stay.
// Changes `workers` and `mem_cap` of conf (see NewWAL).
absl::Status SetupWAL(WALConf& conf, const WALSetup& setup, WALSet& out);

}  // namespace qv::gateway
