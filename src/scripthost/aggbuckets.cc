/*
 * Groups the numbers that scripts add and turns each group into a point. AddMetric hashes the tag
 * keys to find a group and the tag values to find a row in it, then feeds the number to the row's
 * metric for that field. EndAgg builds points from the rows, and Upload passes them on when the
 * count limit is reached, when the ticker calls Scan, or when StopScan ends the scanner. Each
 * bucket guards its data with its own mutex, while AggBuckets guards the map of buckets with a
 * shared one.
 */
#include "scripthost/aggbuckets.h"

#include <exception>

#include "gotext/go_strconv.h"
#include "base/logger.h"
#include "point/new_kv.h"
#include "scripthost/pt.h"
#include "scripthost/ptwindow.h"

namespace qv::scripthost {

namespace {

std::shared_ptr<base::Logger> Log() {
  static const std::shared_ptr<base::Logger> log = base::SLogger("pl-map");
  return log;
}

// Value() needs at least one Append, since 0 / 0 is NaN; AddMetric appends right after creating a
// metric, so a flushed one has a value.
class Avg : public AggMetric {
 public:
  void Append(double v) override {
    sum_ += v;
    count_ += 1;
  }
  double Value() const override { return sum_ / count_; }

 private:
  double sum_ = 0, count_ = 0;
};
class Sum : public AggMetric {
 public:
  void Append(double v) override { sum_ += v; }
  double Value() const override { return sum_; }

 private:
  double sum_ = 0;
};
class Min : public AggMetric {
 public:
  void Append(double v) override {
    // The first value is taken whatever it is, so the initial 0 does not count: 3, 1, 2 gives 1
    // and not 0.
    if (!inserted_ || v < min_) min_ = v;
    inserted_ = true;
  }
  double Value() const override { return min_; }

 private:
  bool inserted_ = false;
  double min_ = 0;
};
// Starts from 0, so the largest of 0 and the values (kept as it is known).
class Max : public AggMetric {
 public:
  void Append(double v) override {
    if (v > max_) max_ = v;
  }
  double Value() const override { return max_; }

 private:
  double max_ = 0;
};
// Keeps the last value appended.
class Set : public AggMetric {
 public:
  void Append(double v) override { v_ = v; }
  double Value() const override { return v_; }

 private:
  double v_ = 0;
};

}  // namespace

std::unique_ptr<AggMetric> NewAggMetric(std::string_view name) {
  if (name == "avg") return std::make_unique<Avg>();
  if (name == "sum") return std::make_unique<Sum>();
  if (name == "min") return std::make_unique<Min>();
  if (name == "max") return std::make_unique<Max>();
  if (name == "set") return std::make_unique<Set>();
  return nullptr;
}

// The cases are positions in Elem. Text that does not parse counts as 0, and integers beyond 2^53
// may be rounded.
double LooseFloat(const script::Elem& v) {
  switch (v.index()) {
    case 1:
      return std::get<bool>(v) ? 1 : 0;
    case 2:
      return static_cast<double>(std::get<int64_t>(v));
    case 3:
      return std::get<double>(v);
    case 4: {
      auto f = gotext::ParseFloat(std::get<std::string>(v));
      return f.ok() ? *f : 0;
    }
    default:
      return 0;
  }
}

// Does not start the scanner; CreateBucket does that separately. A count limit of 0 or less turns
// flushing by count off.
Bucket::Bucket(std::string name, point::Category category, absl::Duration interval, int count_limit,
               bool keep_value, UploadFunc upload, TagPairs global_tags)
    : name_(std::move(name)),
      category_(category),
      interval_(interval),
      keep_value_(keep_value),
      count_limit_(count_limit),
      global_tags_(std::move(global_tags)),
      upload_(std::move(upload)) {}

Bucket::~Bucket() {
  // The ticker's callback holds a raw this, so it has to stop before the members go. Values not
  // yet flushed are dropped here.
  if (stop_ != nullptr) stop_->Stop();
}

bool Bucket::AddMetric(const std::string& field, std::string_view agg,
                       const std::vector<std::string>& by_keys,
                       const std::vector<std::string>& by_values, const script::Elem& value) {
  std::lock_guard lock(mu_);
  const uint64_t k = HashStrings(by_keys);
  if (!by_.contains(k)) {
    std::vector<std::string> keys = by_keys;
    // Cut or padded with empty names to the number of values, so that each value has a key at the
    // same index.
    keys.resize(by_values.size());
    by_[k] = std::move(keys);
  }
  Group& g = group_[k];
  // Tested before the timeline is touched, so an unknown name creates no row and does not advance
  // the count.
  std::unique_ptr<AggMetric> fresh = NewAggMetric(agg);
  if (fresh == nullptr) return false;
  Fields& f = g.timeline[HashStrings(by_values)];
  if (f.fields.empty() && f.tags.empty()) f.tags = by_values;
  auto& m = f.fields[field];
  // The first add decides the aggregation of a field within a row; a later add under another name
  // feeds the existing metric and its fresh one is discarded.
  if (m == nullptr) m = std::move(fresh);
  m->Append(LooseFloat(value));
  // Counts values over all groups, so a limit of 3 flushes on the third add. Without an upload
  // function the count restarts but the aggregates stay, and periodic flushes leave the count
  // alone.
  if (count_limit_ > 0 && ++cur_count_ >= count_limit_) {
    if (upload_) Upload(EndAgg());
    cur_count_ = 0;
  }
  return true;
}

// Makes one point per row, in no fixed order since both maps are unordered. The caller must hold
// mu_.
std::vector<point::PointRef> Bucket::EndAgg() {
  std::vector<point::PointRef> out;
  for (auto& [k, g] : group_) {
    auto keys = by_.find(k);
    if (keys == by_.end()) continue;
    for (auto& [v, f] : g.timeline) {
      // The key list was sized by the group's first add; a row with another number of values is
      // left out, which also keeps the index below in range.
      if (keys->second.size() != f.tags.size()) continue;
      std::map<std::string, std::string> tags;
      // Later writes win: global tags, then extra tags, then the row's own. A global host=g gives
      // way to a row's host=h1.
      for (const auto& [tk, tv] : global_tags_) tags[tk] = tv;
      for (const auto& [tk, tv] : extra_tags_) tags[tk] = tv;
      for (size_t i = 0; i < f.tags.size(); ++i) tags[keys->second[i]] = f.tags[i];
      point::KVs kvs = point::NewTags(tags);
      for (const auto& [name, m] : f.fields) kvs.push_back(point::NewKV(name, m->Value()));
      out.push_back(point::NewPoint(name_, std::move(kvs), PtCatOption(category_)));
    }
  }
  // With keep_value_ the aggregates run on, so a sum fed 2, flushed, then fed 3 is uploaded as 2
  // and then 5.
  if (!keep_value_) {
    by_.clear();
    group_.clear();
  }
  return out;
}

// The returned status is ignored, so a failed upload is not repeated.
void Bucket::Upload(std::vector<point::PointRef> points) {
  (void)upload_(category_, name_, std::move(points));
}

void Bucket::Scan() {
  std::lock_guard lock(mu_);
  // A tick that was waiting for mu_ while StopScan ran ends here, so nothing periodic follows the
  // final flush.
  if (stop_ == nullptr) return;
  try {
    std::vector<point::PointRef> pts = EndAgg();
    if (!pts.empty() && upload_) Upload(std::move(pts));
  } catch (const std::exception& e) {
    // As a crashed flush task would: no more periodic flushes; the final one
    // at stop still runs.
    Log()->Errorf("bucket %s: %s", name_, e.what());
    // stop_ itself stays set, which is how StopScan later knows to make the final flush.
    stop_->Stop();
  }
}

void Bucket::StartScanner(TimerService& timers) {
  // Leaves stop_ null, so StopScan returns early for such a bucket and makes no final flush.
  if (interval_ <= absl::ZeroDuration()) return;
  stop_ = timers.Every(interval_, [this] { Scan(); });
}

void Bucket::StopScan() {
  std::unique_ptr<Ticker> ticker;
  {
    std::lock_guard lock(mu_);
    if (stop_ == nullptr) return;
    // Taking the ticker out marks the scanner as stopped, and a second call returns early. Stop()
    // comes after the lock is released, so that a Scan waiting for mu_ can finish.
    ticker = std::move(stop_);
    // Unlike Scan, this uploads even an empty list.
    if (upload_) Upload(EndAgg());
  }
  ticker->Stop();
}

void Bucket::SetExtraTags(std::map<std::string, std::string> tags) {
  std::lock_guard lock(mu_);
  extra_tags_ = std::move(tags);
}

// Buckets copy the function when they are created, so those that already exist keep the old one.
void AggBuckets::SetUploadFunc(UploadFunc fn) {
  std::unique_lock lock(mu_);
  upload_ = std::move(fn);
}

void AggBuckets::CreateBucket(point::Category category, const std::string& name,
                              absl::Duration interval, int count_limit, bool keep_value,
                              std::map<std::string, std::string> extra_tags) {
  std::unique_lock lock(mu_);
  auto& b = data_[category][name];
  if (b == nullptr) {
    b = std::make_shared<Bucket>(name, category, interval, count_limit, keep_value, upload_,
                                 global_tags_);
    b->StartScanner(timers_);
  }
  b->SetExtraTags(std::move(extra_tags));
}

std::shared_ptr<Bucket> AggBuckets::GetBucket(point::Category category, const std::string& name) {
  std::shared_lock lock(mu_);
  auto c = data_.find(category);
  if (c == data_.end()) return nullptr;
  // Uses find because operator[] could insert, which a shared lock does not allow.
  auto b = c->second.find(name);
  return b == c->second.end() ? nullptr : b->second;
}

void AggBuckets::StopAllBukScanner() {
  std::unique_lock lock(mu_);
  for (auto& [cat, buckets] : data_) {
    for (auto& [name, b] : buckets) b->StopScan();
  }
  // Drops only the set's references; a bucket still held by a caller goes on accepting values.
  data_.clear();
}

std::shared_ptr<AggBuckets> NewAggBkt(UploadFunc upload, TagPairs global_tags,
                                      TimerService& timers) {
  return std::make_shared<AggBuckets>(std::move(upload), std::move(global_tags), timers);
}

}  // namespace qv::scripthost
