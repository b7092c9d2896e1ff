#pragma once
// The feed: the one entry through which inputs and the HTTP API hand points
// on. Feed runs in the caller's thread: it counts the call, attaches the
// global host (or election) tags, then runs the aggregator, the scripts, the
// point filter and time correction, and writes the points scripts created and
// then the call's own points to the feed's output (feed/io.h).
//
// This header is kept light on purpose (the write route and every input
// include it): the option record, the pooled feed record the output receives
// and the Feeder contract only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "point/category.h"

namespace qv::point {
class Point;
using PointRef = std::shared_ptr<Point>;
}  // namespace qv::point

namespace qv::metrics {
struct LastError;
}

namespace qv::feed {

// Script options of one feed call; read by the script step (ScriptMap) and
// handed to the script host as they are.
struct LogOption {
  int64_t MaxFieldValLen = 0;
  bool DisableAddStatusField = false;
  std::vector<std::string> IgnoreStatus;
  // Source name -> script name.
  std::map<std::string, std::string> ScriptMap;
};

// The feed record: one per Feed call, taken from a pool and returned to it
// when its owner drops it (FeedDataPtr's deleter). After Write the output owns
// the record and its points.
struct FeedData {
  absl::Duration collectCost;
  absl::Duration postTimeout;
  std::string storageIndex;
  std::string input;
  std::string measurement;
  std::string version;
  point::Category cat = point::Category::kUnknown;
  std::shared_ptr<const LogOption> plOption;
  bool otelAggr = false;
  bool noGlobalTags = false;
  bool syncSend = false;
  bool noScripts = false;
  bool election = false;
  std::vector<point::PointRef> pts;

  const std::string& GetStorageIndex() const { return storageIndex; }
  const std::string& GetFeedSource() const { return input; }
  bool NoGlobalTags() const { return noGlobalTags; }
};

struct FeedDataReturner {
  void operator()(FeedData* fd) const;
};
using FeedDataPtr = std::unique_ptr<FeedData, FeedDataReturner>;

// A pooled record, else a new one with every field zero or empty: a new
// record's input is "", a recycled one reads "unknown".
FeedDataPtr GetFeedData();
// For tests: frees the pooled records, so the next GetFeedData makes a new one.
void DrainFeedDataPool();

// One option of a feed call: sets one field of the record. Options apply in
// order, a later one for the same field wins; a default-made option (the null
// option) is skipped.
class FeedOption {
 public:
  FeedOption() = default;
  void Apply(FeedData& fd) const;

 private:
  enum class Kind : uint8_t {
    kNone,
    kSource,
    kStorageIndex,
    kInputVersion,
    kPipelineOption,
    kElection,
    kDisableGlobalTags,
    kCollectCost,
    kSyncSend,
    kNoScripts
  };
  friend FeedOption WithSource(std::string);
  friend FeedOption WithStorageIndex(std::string);
  friend FeedOption WithInputVersion(std::string);
  friend FeedOption WithPipelineOption(std::shared_ptr<const LogOption>);
  friend FeedOption WithElection(bool);
  friend FeedOption DisableGlobalTags(bool);
  friend FeedOption WithCollectCost(absl::Duration);
  friend FeedOption WithSyncSend(bool);
  friend FeedOption WithoutScripts(bool);

  Kind kind_ = Kind::kNone;
  bool flag_ = false;
  std::string text_;
  absl::Duration cost_;
  std::shared_ptr<const LogOption> pl_;
};

FeedOption WithSource(std::string name);
FeedOption WithStorageIndex(std::string index);
FeedOption WithInputVersion(std::string version);
FeedOption WithPipelineOption(std::shared_ptr<const LogOption> opt);
FeedOption WithElection(bool on);
FeedOption DisableGlobalTags(bool on);
FeedOption WithCollectCost(absl::Duration cost);
// The output hands the call's points on before Write returns (a write
// request that is answered only once its points are stored).
FeedOption WithSyncSend(bool on);
// The points skip the script step: they are a script's own output (an
// aggregation bucket's), which its scripts must not take in again.
FeedOption WithoutScripts(bool on);

// The parts joined with "." ("v1-write.<input>", "prom.<source>").
std::string FeedSource(const std::vector<std::string_view>& parts);

// An option of last-error reporting (input, source, categories).
using LastErrorOption = std::function<void(metrics::LastError*)>;

class Feeder {
 public:
  virtual ~Feeder() = default;
  // The points belong to the feed from the call on. Fails only when the
  // output's Write fails; every other trouble is logged and counted.
  virtual absl::Status Feed(point::Category cat, std::vector<point::PointRef> pts,
                            const std::vector<FeedOption>& opts = {},
                            std::source_location caller = std::source_location::current()) = 0;
  virtual void FeedLastError(const std::string& err, const std::vector<LastErrorOption>& opts) = 0;
};

// The process-wide feeder: what the replaceable factory gives (by default
// the one feeder over the process-wide feed state, feed/io.h). Inputs keep
// the feeder they got when they were made.
std::shared_ptr<Feeder> DefaultFeeder();
// Replaces the factory (tests, other programs); an empty one restores the
// default. Call it before feeders are handed out.
void SetFeederFactory(std::function<std::shared_ptr<Feeder>()> factory);

}  // namespace qv::feed
