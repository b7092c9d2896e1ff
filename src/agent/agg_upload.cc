/*
 * Carries points from the aggregation buckets to the feed through a bounded channel. The function
 * from Func puts batches in without waiting; the feeder thread takes them out and calls the
 * default feeder until Close has shut the channel and joined the thread.
 */
#include "agent/agg_upload.h"

#include "absl/strings/str_cat.h"
#include "base/logger.h"
#include "feed/feed.h"

namespace qv::agent {

AggUpload::AggUpload(size_t capacity) : queue_(std::make_shared<base::Chan<Batch>>(capacity)) {
  feeder_ = std::jthread([queue = queue_] {
    while (std::optional<Batch> b = queue->Recv()) {
      absl::Status s = feed::DefaultFeeder()->Feed(
          b->category, std::move(b->points),
          {feed::WithSource(feed::FeedSource({"pl-agg", b->bucket})), feed::WithoutScripts(true)});
      if (!s.ok()) {
        base::SLogger("pl-agg")->Warnf("feeding aggregation bucket %s: %s", b->bucket, s.message());
      }
    }
  });
}

AggUpload::~AggUpload() { Close(); }

void AggUpload::Close() {
  queue_->Close();
  if (feeder_.joinable()) feeder_.join();
}

scripthost::UploadFunc AggUpload::Func() {
  // Holds its own reference to the channel and not `this`, so a copy kept after this object is
  // gone still has a channel to ask.
  return [queue = queue_](point::Category cat, const std::string& bucket,
                          std::vector<point::PointRef> points) {
    // Counted before the move, as the warning needs the number after the points were given away.
    const size_t n = points.size();
    if (n == 0) return absl::OkStatus();
    if (!queue->TrySend(Batch{cat, bucket, std::move(points)})) {
      base::SLogger("pl-agg")->Warnf("aggregation bucket %s: %d points dropped, upload queue %s",
                                     bucket, n, queue->IsClosed() ? "closed" : "full");
      return absl::UnavailableError("aggregation upload queue full");
    }
    return absl::OkStatus();
  };
}

}  // namespace qv::agent
