/*
 * Keeps two tag maps and a change counter in one process-wide object behind a reader-writer lock.
 * The setters, replacers and clears pass a lambda to Write, which runs it and raises the counter
 * under the exclusive lock; the getters copy a map out through Read under the shared lock. A
 * dynamic tagger compares the counter it last saw with the global one without locking.
 */
#include "base/global_tags.h"

#include <mutex>
#include <shared_mutex>

namespace qv::base {
namespace {

struct GlobalTags {
  std::shared_mutex mu;
  TagMap host;
  TagMap election;
  std::atomic<int64_t> version{0};
};

GlobalTags& Tags() {
  static GlobalTags* tags = new GlobalTags();  // read by tasks until the process ends
  return *tags;
}

template <typename Change>
void Write(Change change) {
  GlobalTags& t = Tags();
  std::unique_lock lock(t.mu);
  change(t);
  // Raised after the change and still under the lock, so whoever sees the new count reads the new
  // map. It rises even if the change altered no tag.
  t.version.fetch_add(1);
}

TagMap Read(TagMap GlobalTags::*which) {
  GlobalTags& t = Tags();
  std::shared_lock lock(t.mu);
  // The copy is made before the lock is released.
  return t.*which;
}

class DynamicGlobalTagger final : public GlobalTagger {
 public:
  std::optional<TagMap> ElectionTags() override { return GlobalElectionTags(); }
  std::optional<TagMap> HostTags() override { return GlobalHostTags(); }
  void UpdateVersion() override {}
  bool Updated() override {
    // With ver_ at 3 and the counter at 5, two threads may both load 3; the exchange lets one
    // store 5 and return true, and the other fails and returns false.
    int64_t mine = ver_.load();
    const int64_t current = Tags().version.load();
    if (mine == current) return false;
    return ver_.compare_exchange_strong(mine, current);
  }

 private:
  // Starts below the counter of a process that has already set tags, so the first Updated then
  // reports true.
  std::atomic<int64_t> ver_{0};
};

class EmptyGlobalTagger final : public GlobalTagger {
 public:
  std::optional<TagMap> ElectionTags() override { return std::nullopt; }
  std::optional<TagMap> HostTags() override { return std::nullopt; }
  void UpdateVersion() override {}
  bool Updated() override { return false; }
};

}  // namespace

void SetGlobalHostTags(const std::string& key, const std::string& value) {
  Write([&](GlobalTags& t) { t.host[key] = value; });
}

void SetGlobalHostTagsByMap(const TagMap& tags) {
  Write([&](GlobalTags& t) {
    for (const auto& [k, v] : tags) t.host[k] = v;
  });
}

void ReplaceGlobalHostTags(TagMap tags) {
  Write([&](GlobalTags& t) { t.host = std::move(tags); });
}

void ReplaceGlobalElectionTags(TagMap tags) {
  Write([&](GlobalTags& t) { t.election = std::move(tags); });
}

void SetGlobalElectionTags(const std::string& key, const std::string& value) {
  Write([&](GlobalTags& t) { t.election[key] = value; });
}

void SetGlobalElectionTagsByMap(const TagMap& tags) {
  Write([&](GlobalTags& t) {
    for (const auto& [k, v] : tags) t.election[k] = v;
  });
}

void ClearGlobalHostTags() {
  Write([](GlobalTags& t) { t.host.clear(); });
}

void ClearGlobalElectionTags() {
  Write([](GlobalTags& t) { t.election.clear(); });
}

TagMap GlobalHostTags() { return Read(&GlobalTags::host); }
TagMap GlobalElectionTags() { return Read(&GlobalTags::election); }

std::unique_ptr<GlobalTagger> NewDynamicGlobalTagger() {
  return std::make_unique<DynamicGlobalTagger>();
}

std::unique_ptr<GlobalTagger> NewEmptyGlobalTagger() {
  return std::make_unique<EmptyGlobalTagger>();
}

}  // namespace qv::base
