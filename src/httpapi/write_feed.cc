/*
 * Keeps one process-wide write feed behind a mutex and offers a stateless forwarder that looks the
 * feed up on every call, so a feed installed or replaced later is seen by the next request.
 */
#include "httpapi/write_feed.h"

#include <mutex>

namespace qv::httpapi {
namespace {

std::mutex& FeedMu() {
  // Never freed, so a call made during static destruction still finds a live mutex.
  static auto* mu = new std::mutex();
  return *mu;
}

std::shared_ptr<IAPIWrite>& FeedSlot() {
  static auto* slot = new std::shared_ptr<IAPIWrite>();
  return *slot;
}

class DefaultWrite final : public IAPIWrite {
 public:
  absl::Status Feed(point::Category category, std::vector<point::PointRef> points,
                    const WriteFeedOptions& options) override {
    // This reference keeps the feed alive if SetWriteFeed replaces it meanwhile; the call below
    // runs without the lock.
    std::shared_ptr<IAPIWrite> feed = WriteFeed();
    if (!feed) return absl::FailedPreconditionError("feed not set");
    return feed->Feed(category, std::move(points), options);
  }
};

}  // namespace

void SetWriteFeed(std::shared_ptr<IAPIWrite> feed) {
  std::lock_guard<std::mutex> lock(FeedMu());
  FeedSlot() = std::move(feed);
}

std::shared_ptr<IAPIWrite> WriteFeed() {
  std::lock_guard<std::mutex> lock(FeedMu());
  return FeedSlot();
}

std::shared_ptr<IAPIWrite> APIWriteImpl() {
  static auto* impl = new std::shared_ptr<IAPIWrite>(std::make_shared<DefaultWrite>());
  return *impl;
}

}  // namespace qv::httpapi
