#pragma once
// PlInputPt: the point as a script sees it. The interpreter reads keys through
// it (script::Input), every built-in edits the point through it, and the host
// hangs the script's stores on it before a run and reads the drop mark, the
// sub-points and the points a window releases afterwards. One task uses a
// point at a time; implementations take no locks.
//
// Two implementations: Pt (pt.h) edits a point-model Point in place; PlPoint
// (plpoint.h) keeps tags and fields in two maps. PtCommon holds what both
// share: the store hooks, sub-points, drop and status-mapping marks and the
// point-window registration.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "point/category.h"
#include "point/plain_value.h"
#include "point/point.h"
#include "script/task.h"
#include "script/value.h"

namespace qv::scripthost {

class AggBuckets;
class Cache;
class WindowPool;
class IPdb;
class PlReferTables;

// "key not exist": every failed lookup of both implementations gives it (one
// value, made once, so a miss allocates nothing).
const absl::Status& ErrKeyNotExist();

// The unset time (January 1 of year 1, UTC), as distinct from the Unix epoch.
absl::Time ZeroTime();

class PlInputPt : public script::Input {
 public:
  // The interpreter's read: Get, false when the point has no such key.
  bool Get(std::string_view key, script::Value* out) const final;

  virtual void AppendSubPoint(std::shared_ptr<PlInputPt> pt) = 0;
  // The points the registered window releases after this run (see Pt).
  virtual std::vector<point::PointRef> CallbackPtWinMove() = 0;
  virtual point::Category Category() const = 0;
  virtual void Delete(std::string_view key) = 0;
  virtual bool Dropped() const = 0;
  virtual point::PlainMap Fields() const = 0;
  // A missing key: nil and ErrKeyNotExist. Lists and maps read as their JSON
  // text (str); GetRaw gives them as list and map.
  virtual absl::StatusOr<script::Value> Get(std::string_view key) const = 0;
  virtual absl::StatusOr<script::Value> GetRaw(std::string_view key) const = 0;
  virtual const std::shared_ptr<AggBuckets>& GetAggBuckets() const = 0;
  virtual const std::shared_ptr<Cache>& GetCache() const = 0;
  virtual const std::shared_ptr<IPdb>& GetIPDB() const = 0;
  virtual const std::shared_ptr<PlReferTables>& GetPlReferTables() const = 0;
  virtual std::string GetPtName() const = 0;
  virtual bool GetStatusMapping() const = 0;
  virtual const std::vector<std::shared_ptr<PlInputPt>>& GetSubPoint() const = 0;
  // Moves an int "time" key (non-zero) into the timestamp; removes the key.
  virtual void KeyTime2Time() = 0;
  virtual void MarkDrop(bool on) = 0;
  // The point-model form: the wrapped point itself (Pt) or a new one (PlPoint).
  virtual point::PointRef Point() = 0;
  virtual absl::Time PtTime() const = 0;
  virtual void PtWinHit() = 0;
  virtual void PtWinRegister(int before, int after, const std::vector<std::string>& keys,
                             const std::vector<std::string>& values) = 0;
  virtual absl::Status RenameKey(std::string_view from, std::string_view to) = 0;
  virtual bool Set(std::string_view key, script::Elem value, script::DType kind) = 0;
  virtual void SetAggBuckets(std::shared_ptr<AggBuckets> b) = 0;
  virtual void SetCache(std::shared_ptr<Cache> c) = 0;
  virtual void SetIPDB(std::shared_ptr<IPdb> db) = 0;
  virtual void SetPlReferTables(std::shared_ptr<PlReferTables> t) = 0;
  virtual void SetPtName(std::string name) = 0;
  virtual void SetPtWinPool(std::shared_ptr<WindowPool> pool) = 0;
  virtual void SetStatusMapping(bool on) = 0;
  virtual bool SetTag(std::string_view key, script::Elem value, script::DType kind) = 0;
  virtual std::map<std::string, std::string> Tags() const = 0;

  // The text of the first entry of `key`, to be replaced in place by a
  // string, the entry already made as Set(key, <string>) leaves it; null
  // when the point cannot offer that (no such entry, another kind, shared),
  // and the caller goes through Get and Set instead.
  virtual std::string* SetTextInPlace(std::string_view key) { return nullptr; }
};

// The state and operations both implementations share.
class PtCommon : public PlInputPt {
 public:
  explicit PtCommon(point::Category category) : category_(category) {}

  void AppendSubPoint(std::shared_ptr<PlInputPt> pt) override { sub_.push_back(std::move(pt)); }
  std::vector<point::PointRef> CallbackPtWinMove() override;
  point::Category Category() const override { return category_; }
  bool Dropped() const override { return drop_; }
  const std::shared_ptr<AggBuckets>& GetAggBuckets() const override { return agg_; }
  const std::shared_ptr<Cache>& GetCache() const override { return cache_; }
  const std::shared_ptr<IPdb>& GetIPDB() const override { return ipdb_; }
  const std::shared_ptr<PlReferTables>& GetPlReferTables() const override { return refer_; }
  bool GetStatusMapping() const override { return !disable_status_mapping_; }
  const std::vector<std::shared_ptr<PlInputPt>>& GetSubPoint() const override { return sub_; }
  void MarkDrop(bool on) override { drop_ = on; }
  void PtWinHit() override;
  void PtWinRegister(int before, int after, const std::vector<std::string>& keys,
                     const std::vector<std::string>& values) override;
  void SetAggBuckets(std::shared_ptr<AggBuckets> b) override { agg_ = std::move(b); }
  void SetCache(std::shared_ptr<Cache> c) override { cache_ = std::move(c); }
  void SetIPDB(std::shared_ptr<IPdb> db) override { ipdb_ = std::move(db); }
  void SetPlReferTables(std::shared_ptr<PlReferTables> t) override { refer_ = std::move(t); }
  void SetPtWinPool(std::shared_ptr<WindowPool> pool) override { win_pool_ = std::move(pool); }
  void SetStatusMapping(bool on) override { disable_status_mapping_ = !on; }

 protected:
  point::Category category_;

 private:
  std::shared_ptr<AggBuckets> agg_;
  std::shared_ptr<IPdb> ipdb_;
  std::shared_ptr<PlReferTables> refer_;
  std::shared_ptr<Cache> cache_;
  std::vector<std::shared_ptr<PlInputPt>> sub_;
  std::shared_ptr<WindowPool> win_pool_;
  std::vector<std::string> win_keys_, win_values_;
  bool win_registered_ = false;
  bool disable_status_mapping_ = false;
  bool drop_ = false;
};

}  // namespace qv::scripthost
