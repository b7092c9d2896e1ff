/*
 * Translates the option structs of the HTTP API and the prom input into the feed's option lists,
 * then forwards points and errors to the default feeder. The adapters hold no state, and callers
 * get them through the factory functions as interface pointers only. Points are moved along, and
 * the feeder's status goes back to the caller unchanged.
 */
#include "agent/feed_adapters.h"

#include "feed/feed.h"
#include "metrics/runtime.h"

namespace qv::agent {
namespace {

class APIWriteFeed final : public httpapi::IAPIWrite {
 public:
  absl::Status Feed(point::Category category, std::vector<point::PointRef> points,
                    const httpapi::WriteFeedOptions& options) override {
    // WriteFeedOptions here is this namespace's function, not the httpapi type of the same name.
    return feed::DefaultFeeder()->Feed(category, std::move(points), WriteFeedOptions(options));
  }
};

class PromFeeder final : public inputs::prom::Feeder {
 public:
  absl::Status Feed(point::Category category, std::vector<point::PointRef> points,
                    const inputs::prom::FeedOptions& options) override {
    // Unlike a write request, a scrape does not ask for a synchronous send.
    return feed::DefaultFeeder()->Feed(
        category, std::move(points),
        {feed::WithSource(options.source), feed::WithCollectCost(options.collect_cost),
         feed::WithElection(options.election),
         feed::DisableGlobalTags(options.disable_global_tags)});
  }
  void FeedLastError(const std::string& err, const std::string& input, const std::string& source,
                     const std::vector<point::Category>& categories) override {
    std::vector<feed::LastErrorOption> opts = {metrics::WithLastErrorInput{input},
                                               metrics::WithLastErrorSource{source}};
    // With no categories the option is left out, rather than passed as an empty list.
    if (!categories.empty()) {
      std::vector<std::string> names;
      for (point::Category c : categories) names.emplace_back(point::String(c));
      opts.push_back(metrics::WithLastErrorCategory{std::move(names)});
    }
    feed::DefaultFeeder()->FeedLastError(err, std::move(opts));
  }
};

class LastErrorFeed final : public httpapi::IAPIPutLastError {
 public:
  void FeedLastError(const std::string& err, const metrics::LastError& info) override {
    // Replaces the whole LastError, so an option placed before this one would lose its effect.
    // `info` is captured by value and the option does not depend on the caller's object.
    feed::DefaultFeeder()->FeedLastError(err, {[info](metrics::LastError* e) { *e = info; }});
  }
};

}  // namespace

std::vector<feed::FeedOption> WriteFeedOptions(const httpapi::WriteFeedOptions& o) {
  std::vector<feed::FeedOption> opts = {
      feed::WithSource(o.source),
      feed::WithStorageIndex(o.storage_index),
      feed::WithInputVersion(o.input_version),
      feed::WithElection(o.election),
      feed::DisableGlobalTags(o.disable_global_tags),
      feed::WithSyncSend(true),
  };
  // The source decides: a script given without a source is ignored. Source "nginx" with script
  // "a.p" gives a ScriptMap with the one entry "nginx" to "a.p".
  if (!o.pipeline_source.empty()) {
    auto pl = std::make_shared<feed::LogOption>();
    pl->ScriptMap[o.pipeline_source] = o.pipeline_script;
    opts.push_back(feed::WithPipelineOption(std::move(pl)));
  }
  return opts;
}

std::shared_ptr<httpapi::IAPIWrite> NewAPIWriteFeed() { return std::make_shared<APIWriteFeed>(); }

std::shared_ptr<inputs::prom::Feeder> NewPromFeeder() { return std::make_shared<PromFeeder>(); }

std::shared_ptr<httpapi::IAPIPutLastError> NewLastErrorFeed() {
  return std::make_shared<LastErrorFeed>();
}

}  // namespace qv::agent
