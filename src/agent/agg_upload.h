#pragma once
// Where the scripts' aggregation buckets send their points: a flushed
// bucket's points enter the feed as points of the bucket's category, so they
// pass the scripts, filters and compactor like any other point.
//
// Buckets flush on the one shared timer thread while holding their own lock,
// and a script reload waits for a running flush while it holds the script
// store's lock; feeding from inside a flush could wait on that store. So the
// upload function only queues the points (never blocks: a full queue drops
// the batch with a warning) and a thread of its own feeds them.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "point/category.h"
#include "point/point.h"
#include "scripthost/aggbuckets.h"

namespace qv::agent {

class AggUpload {
 public:
  explicit AggUpload(size_t capacity = 4096);
  ~AggUpload();

  // For the script manager's buckets; it may outlive Close (then it drops).
  scripthost::UploadFunc Func();
  // Feeds what is queued, then ends the feeding thread. Idempotent.
  void Close();

 private:
  struct Batch {
    point::Category category;
    std::string bucket;
    std::vector<point::PointRef> points;
  };
  std::shared_ptr<base::Chan<Batch>> queue_;
  std::jthread feeder_;
};

}  // namespace qv::agent
