#pragma once
// The point filter's loader: the conditions of io.filters, set again by each
// reload, and those the gateway's filter pull returns, merged per category
// (local texts first) into the conditions of the one filter it installs.
// Every change replaces that filter's conditions under its write lock, so a
// feeding pass sees one whole set and nothing is freed under it; local
// conditions a reload removes stop filtering at once.
//
// The pull ("filters=true") runs on the loader's own thread right after
// each Configure and then once per interval, until the exit signal or the
// loader's end. Its reply is JSON, {"filters": {"<category>": ["<condition>",
// ...]}}; an empty reply holds no conditions, and a reply whose digest did
// not change since the last one is not parsed again. A failed pull keeps
// the conditions pulled before.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/sem.h"

namespace qv::feed {

class PointFilter;

class FilterLoader {
 public:
  using Texts = std::map<std::string, std::vector<std::string>>;
  // The gateway's pull: the reply body to a query.
  using PullFunc = std::function<absl::StatusOr<std::string>(std::string_view query)>;

  static constexpr char kPullQuery[] = "filters=true";

  FilterLoader(const base::Sem& exit, absl::Duration pull_interval = absl::Minutes(1));
  // Stops and joins the pull thread; the installed filter stays.
  ~FilterLoader();
  FilterLoader(const FilterLoader&) = delete;
  FilterLoader& operator=(const FilterLoader&) = delete;

  // The local conditions by category and the pull to use (null: none; the
  // pulled conditions are then dropped). Installs the merged conditions at
  // once and wakes the pull.
  void Configure(Texts local, PullFunc pull);

 private:
  void Run();
  // `generation` is the Configure the pull was made for.
  void PullOnce(const PullFunc& pull, uint64_t generation);
  // Under mu_: the merged conditions into the installed filter.
  void ApplyLocked();

  const base::Sem& exit_;
  const absl::Duration pull_interval_;
  std::shared_ptr<PointFilter> filter_;
  std::mutex mu_;
  std::condition_variable cv_;
  Texts local_, pulled_;
  PullFunc pull_;
  uint64_t generation_ = 0;
  bool pull_now_ = false;
  bool stopping_ = false;
  std::jthread puller_;
};

}  // namespace qv::feed
