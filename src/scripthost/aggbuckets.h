#pragma once
// Aggregation buckets: a script creates a named bucket and adds one value per
// point, grouped by tag keys and their values; a bucket turns each group's
// aggregates (avg, sum, min, max, set) into a point and hands the points to
// the upload function every interval, when a count of added values is
// reached, and once more when it stops. Lock order: the set, then a bucket.
// The upload function runs with the bucket's lock held (and during
// StopAllBukScanner the set's too): it must not call back into the same set.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "point/category.h"
#include "point/point.h"
#include "script/value.h"
#include "scripthost/timers.h"

namespace qv::scripthost {

using UploadFunc = std::function<absl::Status(point::Category, const std::string& bucket,
                                              std::vector<point::PointRef> points)>;
using TagPairs = std::vector<std::pair<std::string, std::string>>;

class AggMetric {
 public:
  virtual ~AggMetric() = default;
  virtual void Append(double v) = 0;
  virtual double Value() const = 0;
};
// "avg", "sum", "min", "max", "set"; null for any other name.
std::unique_ptr<AggMetric> NewAggMetric(std::string_view name);

// The loose number of a value: integers and floats, booleans as 1 and 0,
// numeric text; anything else 0.
double LooseFloat(const script::Elem& v);

class Bucket {
 public:
  Bucket(std::string name, point::Category category, absl::Duration interval, int count_limit,
         bool keep_value, UploadFunc upload, TagPairs global_tags);
  ~Bucket();

  // False for an unknown aggregation name (nothing recorded or counted).
  bool AddMetric(const std::string& field, std::string_view agg,
                 const std::vector<std::string>& by_keys, const std::vector<std::string>& by_values,
                 const script::Elem& value);

  const std::string& Name() const { return name_; }

 private:
  friend class AggBuckets;
  struct Fields {
    std::vector<std::string> tags;
    std::map<std::string, std::unique_ptr<AggMetric>> fields;
  };
  struct Group {
    std::unordered_map<uint64_t, Fields> timeline;
  };

  // Under mu_.
  std::vector<point::PointRef> EndAgg();
  void Upload(std::vector<point::PointRef> points);
  void StartScanner(TimerService& timers);
  void Scan();
  void StopScan();
  void SetExtraTags(std::map<std::string, std::string> tags);

  std::mutex mu_;
  std::string name_;
  point::Category category_;
  absl::Duration interval_;
  bool keep_value_;
  int count_limit_;
  int cur_count_ = 0;
  std::unordered_map<uint64_t, std::vector<std::string>> by_;
  std::unordered_map<uint64_t, Group> group_;
  std::map<std::string, std::string> extra_tags_;
  TagPairs global_tags_;
  std::unique_ptr<Ticker> stop_;  // the scanner, present while it runs
  UploadFunc upload_;
};

class AggBuckets {
 public:
  AggBuckets(UploadFunc upload, TagPairs global_tags, TimerService& timers = DefaultTimers())
      : upload_(std::move(upload)), global_tags_(std::move(global_tags)), timers_(timers) {}
  ~AggBuckets() { StopAllBukScanner(); }

  void SetUploadFunc(UploadFunc fn);
  // A new bucket starts its scanner when interval > 0; an existing one keeps
  // its sizes and only takes the new extra tags.
  void CreateBucket(point::Category category, const std::string& name, absl::Duration interval,
                    int count_limit, bool keep_value,
                    std::map<std::string, std::string> extra_tags);
  // Shared: a run that holds a bucket keeps it alive through a concurrent stop.
  std::shared_ptr<Bucket> GetBucket(point::Category category, const std::string& name);
  // Stops every bucket (a final flush for those with a scanner) and forgets
  // them; the set can be used again afterwards. Idempotent.
  void StopAllBukScanner();

 private:
  std::shared_mutex mu_;
  UploadFunc upload_;
  TagPairs global_tags_;
  TimerService& timers_;
  std::map<point::Category, std::map<std::string, std::shared_ptr<Bucket>>> data_;
};

std::shared_ptr<AggBuckets> NewAggBkt(UploadFunc upload, TagPairs global_tags,
                                      TimerService& timers = DefaultTimers());

}  // namespace qv::scripthost
