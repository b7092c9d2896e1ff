// Feed: the steps of one call, from the options to the output's Write.

#include "feed/feed.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "absl/strings/str_cat.h"
#include "base/agent_clock.h"
#include "base/global_tags.h"
#include "base/go_quote.h"
#include "base/logger.h"
#include "feed/feed_internal.h"
#include "feed/global_tag_list.h"
#include "feed/io.h"
#include "feed/point_filter.h"
#include "feed/recorder.h"
#include "feed/script_step.h"
#include "feed/stats.h"
#include "point/point.h"

namespace qv::feed {
namespace {

base::Logger& Log() {
  static const std::shared_ptr<base::Logger> log = base::SLogger("io");
  return *log;
}

// The feed's copies of the global tags, rebuilt once per change of the
// tagger's version.
struct GlobalTagCopies {
  // Held exclusively while both lists are replaced and shared while one is attached, so feeds
  // attach in parallel but never from a half-replaced list.
  std::shared_mutex mu;
  GlobalTagList host, election;
  std::unique_ptr<base::GlobalTagger> tagger = base::NewDynamicGlobalTagger();
};

GlobalTagCopies& Tags() {
  static auto* t = new GlobalTagCopies();
  return *t;
}

point::KVs TagList(const std::optional<base::TagMap>& tags) {
  point::KVs kvs;
  if (tags) {
    for (const auto& [k, v] : *tags) kvs.AddTag(k, v);
  }
  return kvs;
}

// The maps are read under the lock, so that of two refreshes racing the one
// that reads later also installs later.
void RefreshGlobalTags(GlobalTagCopies& t) {
  std::unique_lock lock(t.mu);
  t.host = GlobalTagList(TagList(t.tagger->HostTags()));
  t.election = GlobalTagList(TagList(t.tagger->ElectionTags()));
}

// The election tags take the place of the host tags here; they are not added to them. The lock
// stays held through AttachTo because a refresh overwrites the list it reads.
void AttachTags(GlobalTagCopies& t, const FeedData& fd, std::vector<point::PointRef>& pts) {
  std::shared_lock lock(t.mu);
  (fd.election ? t.election : t.host).AttachTo(pts);
}

void CountFeed(std::string_view name, std::string_view cat, size_t points) {
  const FeedMetricVecs& m = FeedStats();
  m.feed_total->WithLabelValues({name, cat})->Inc();
  m.feed_point->WithLabelValues({name, cat})->Observe(static_cast<double>(points));
  m.last_feed_timestamp_seconds->WithLabelValues({name, cat})
      ->Set(static_cast<double>(absl::ToUnixSeconds(absl::Now())));
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RecordPoints(const FeedData& fd) {
  Recorder* r = GetIO().recorder.get();
  if (r == nullptr || !r->Enabled) {
    Log().Debugf("recorder disabled: %s", r == nullptr ? std::string("<nil>") : r->String());
    return;
  }
  const std::string cat = base::Quote(point::String(fd.cat));
  const std::string src = base::Quote(fd.input);
  absl::Status st = r->Record(fd.pts, fd.cat, fd.input);
  if (!st.ok()) {
    Log().Warnf("record %d points on %s from %s failed: %s", fd.pts.size(), cat, src, st.message());
  } else {
    Log().Debugf("record %d points on %s from %s ok", fd.pts.size(), cat, src);
  }
}

struct BeforeFeedResult {
  std::vector<point::PointRef> pts;
  std::map<point::Category, std::vector<point::PointRef>> created;
  // Kept apart so that DoFeed does not count these points as filtered.
  size_t offloaded = 0;
};

// Scripts run first, then the filter, then time correction, so points the scripts create are
// filtered and corrected like the call's own. fd.pts may be moved from on the way; the caller puts
// out.pts in its place.
BeforeFeedResult BeforeFeed(FeedData& fd) {
  BeforeFeedResult out;
  const std::string_view cat_name = point::String(fd.cat);
  if (fd.noScripts) {
    out.pts = std::move(fd.pts);
  } else if (auto res = RunPl(fd.cat, fd.pts, fd.plOption.get()); !res.ok()) {
    // A script error does not fail the call: the points go on without scripts, but still through
    // the filter and time correction.
    Log().Warnf("pipeline.RunPl: %s, ignored", res.status().message());
    out.pts = std::move(fd.pts);
  } else {
    out.pts = std::move(res->pts);
    out.created = std::move(res->ptsCreated);
    out.offloaded = res->ptsOffload.size();
    if (out.offloaded != 0) {
      if (OffloadWorker* w = GetOffload()) {
        absl::Status st = w->Send(fd.cat, std::move(res->ptsOffload));
        if (!st.ok()) {
          Log().Errorf("offload failed, total %d pts dropped: %s", out.offloaded, st.message());
        }
      }
    }
  }

  // The shared pointer keeps this filter alive to the end of the block even if another one is
  // installed meanwhile.
  if (std::shared_ptr<PointFilter> f = GetPointFilter()) {
    for (auto& [cat, pts] : out.created) {
      const size_t before = pts.size();
      pts = f->FilterPts(cat, std::move(pts));
      if (pts.size() < before) {
        // Created points are filtered under their own category but counted under the call's: a
        // metric point made from a log and then dropped counts as logging.
        FeedStats()
            .input_filter_point_total->WithLabelValues({"pipeline/create_point", cat_name})
            ->Add(static_cast<double>(before - pts.size()));
      }
    }
    // Own points dropped here are counted by DoFeed, from the difference in sizes.
    out.pts = f->FilterPts(fd.cat, std::move(out.pts));
  }

  if (GetIO().withTimeCorrect) {
    const int64_t now = absl::ToUnixNanos(CurrentClock()());
    int64_t corrected = 0;
    if (!out.pts.empty()) corrected += CorrectPointTime(out.pts, now, kTimeCorrectThreshold);
    for (auto& [cat, pts] : out.created)
      corrected += CorrectPointTime(pts, now, kTimeCorrectThreshold);
    if (corrected > 0) {
      FeedStats()
          .point_time_adjusted_total->WithLabelValues({cat_name, NameLabel(fd.input)})
          ->Add(static_cast<double>(corrected));
    }
  }
  return out;
}

}  // namespace

// Only the output's Write can make this fail; trouble in the aggregator or the scripts is logged
// and the call goes on. fd must not be null, and it is gone once moved into Write.
absl::Status DoFeed(FeedDataPtr fd, const std::source_location& caller) {
  IO& io = GetIO();
  // Stops lists that arrive empty. One emptied later, by the aggregator or the filter, goes on and
  // is written as an empty record.
  if (fd->pts.empty()) {
    if (fd->syncSend) {
      if (io.foHalvern == nullptr) {
        Log().Warnf("feed output not set, ignored");
        return absl::OkStatus();
      }
      // The output must not keep a synchronous empty record: it goes back to
      // the pool as soon as Write returns.
      return io.foHalvern->Write(std::move(fd));
    }
    Log().Warnf("no point from %s", base::Quote(fd->input));
    return absl::OkStatus();
  }

  if (fd->input.empty()) {
    Log().Warnf("feed with no name, file: %s, caller: %s, line: %d", caller.file_name(),
                caller.function_name(), caller.line());
  }
  const std::string_view cat_name = point::String(fd->cat);
  Log().Debugf("io feed %s on %s", fd->input, cat_name);

  // Done before the aggregator and the scripts so that both see the new name.
  if (!fd->measurement.empty() && fd->cat == point::Category::kMetric) {
    for (const point::PointRef& pt : fd->pts) {
      if (pt != nullptr) pt->SetName(fd->measurement);
    }
  }

  const std::string name = NameLabel(fd->input);
  if (io.Aggr != nullptr) {
    const auto start = std::chrono::steady_clock::now();
    absl::StatusOr<ProcessResult> res = io.Aggr->Process(fd->cat, fd->input, fd->pts);
    FeedStats()
        .aggr_process_cost_seconds->WithLabelValues({name, cat_name})
        ->Observe(SecondsSince(start));
    // After an error fd->pts is as it was, so the feed goes on as if there were no aggregator.
    if (!res.ok()) {
      Log().Warnf("aggr process err=%s", res.status().message());
    } else {
      const FeedMetricVecs& m = FeedStats();
      if (res->SelectedPoints > 0) {
        m.aggr_selected_point_total->WithLabelValues({name, cat_name})
            ->Add(static_cast<double>(res->SelectedPoints));
      }
      if (res->BatchPackages > 0) {
        m.aggr_batch_package_total->WithLabelValues({name, cat_name})
            ->Add(static_cast<double>(res->BatchPackages));
      }
      if (res->TailSamplingPackages > 0) {
        m.aggr_tail_sampling_package->WithLabelValues({name, cat_name})
            ->Add(static_cast<double>(res->TailSamplingPackages));
      }
      // Consumed points end here: they go to the recorder but skip scripts, filter and output.
      if (res->Consumed) {
        // The record still holds the points as they were before Process.
        RecordPoints(*fd);
        Log().Debugf("aggr process consumed points, input=%s cat=%s", fd->input, cat_name);
        return absl::OkStatus();
      }
      fd->pts = std::move(res->Points);
    }
  }

  // Taken after the aggregator has replaced the list, so points it took out do not count as
  // filtered.
  const size_t before = fd->pts.size();
  BeforeFeedResult kept = BeforeFeed(*fd);
  fd->pts = std::move(kept.pts);
  Log().Debugf("after filtered, fd.pts len=%d", fd->pts.size());

  const int64_t after = static_cast<int64_t>(fd->pts.size());
  const int64_t offl = static_cast<int64_t>(kept.offloaded);
  // With 10 points before, 6 left and 3 offloaded, 1 was dropped. Signed values let a surplus of
  // points after the scripts show as negative instead of wrapping to a huge count.
  const int64_t dropped = static_cast<int64_t>(before) - (after + offl);
  if (dropped < 0) {
    Log().Errorf("invalid filtered: pts: %d, after: %d, offl: %d", before, after, offl);
  } else {
    FeedStats()
        .input_filter_point_total->WithLabelValues({name, cat_name})
        ->Add(static_cast<double>(dropped));
  }

  // Checked only now, so scripts and filter have run, but created points are neither counted nor
  // sent.
  if (io.foHalvern == nullptr) {
    Log().Warnf("feed output not set, ignored");
    return absl::OkStatus();
  }

  // Created points go straight to Write and not through DoFeed, so they are not aggregated or run
  // through scripts again. An entry the filter emptied is still counted and written.
  for (auto& [cat, pts] : kept.created) {
    const std::string_view created_cat = point::String(cat);
    // From input "scripts" a created metric point is counted under "create_point/scripts/metric",
    // while its record is sent with the fixed input set below.
    CountFeed(NameLabel("create_point/" + fd->input + "/" + std::string(created_cat)), created_cat,
              pts.size());
    FeedDataPtr created = GetFeedData();
    created->input = "pipeline/create_point";
    created->cat = cat;
    created->pts = std::move(pts);
    absl::Status st = io.foHalvern->Write(std::move(created));
    // A failure here is only logged, so the remaining categories and the call's own points still
    // go out.
    if (!st.ok()) Log().Warnf("send pts created by the script: %s", st.message());
  }
  return io.foHalvern->Write(std::move(fd));
}

namespace {

class IOFeeder final : public Feeder {
 public:
  absl::Status Feed(point::Category cat, std::vector<point::PointRef> pts,
                    const std::vector<FeedOption>& opts, std::source_location caller) override {
    FeedDataPtr fd = GetFeedData();
    // Applied before the other steps, since counting needs the input and tagging needs the
    // election and noGlobalTags flags.
    for (const FeedOption& o : opts) o.Apply(*fd);
    const std::string_view cat_name = point::String(cat);
    CountFeed(NameLabel(fd->input), cat_name, pts.size());

    GlobalTagCopies& tags = Tags();
    if (tags.tagger->Updated()) {
      // Marked before the maps are read; the other way round, a change landing in between would
      // pass as already seen.
      tags.tagger->UpdateVersion();
      RefreshGlobalTags(tags);
    }
    if (!fd->noGlobalTags) AttachTags(tags, *fd, pts);

    fd->cat = cat;
    fd->pts = std::move(pts);
    // Zero is the value without WithCollectCost, so such calls observe nothing.
    if (fd->collectCost > absl::ZeroDuration()) {
      FeedStats()
          .collect_latency_seconds->WithLabelValues({NameLabel(fd->input), cat_name})
          ->Observe(absl::ToDoubleSeconds(fd->collectCost));
    }
    return DoFeed(std::move(fd), caller);
  }

  void FeedLastError(const std::string& err, const std::vector<LastErrorOption>& opts) override {
    if (FeederOutputer* out = GetIO().foHalvern.get()) {
      out->WriteLastError(err, opts);
    } else {
      Log().Warnf("feed output not set, ignored");
    }
  }
};

std::function<std::shared_ptr<Feeder>()>& Factory() {
  static auto* f = new std::function<std::shared_ptr<Feeder>()>();
  return *f;
}

}  // namespace

int64_t CorrectPointTime(std::vector<point::PointRef>& pts, int64_t now, double threshold) {
  int64_t corrected = 0;
  for (const point::PointRef& pt : pts) {
    if (pt == nullptr) continue;
    const int64_t t = pt->UnixNano();
    int64_t diff;
    // The subtraction overflows only when the signs differ: a negative t puts the true result
    // above the maximum, any other t below the minimum. If it wrapped, a now at the minimum and a
    // t at the maximum would give 1 and look close.
    if (__builtin_sub_overflow(now, t, &diff)) {
      diff = t < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    // Negated as a double because the int64 minimum has no positive counterpart.
    const double abs_diff = diff < 0 ? -static_cast<double>(diff) : static_cast<double>(diff);
    if (abs_diff > threshold) {
      // Add leaves an "__orig_time" already on the point as it is.
      pt->Add("__orig_time", t);
      pt->SetUnixNano(now);
      ++corrected;
    }
  }
  return corrected;
}

// Returns the stored pointer by reference, so CurrentClock() = &f replaces the clock and
// CurrentClock()() reads it.
absl::Time (*&CurrentClock())() {
  static absl::Time (*clock)() = &base::Now;
  return clock;
}

// The built-in feeder is kept while a factory is set, so clearing the factory brings back the same
// object.
std::shared_ptr<Feeder> DefaultFeeder() {
  static const std::shared_ptr<Feeder> io_feeder = std::make_shared<IOFeeder>();
  const auto& f = Factory();
  return f ? f() : io_feeder;
}

void SetFeederFactory(std::function<std::shared_ptr<Feeder>()> factory) {
  Factory() = std::move(factory);
}

IO& GetIO() {
  static auto* io = new IO();
  return *io;
}

void ResetIO() { GetIO() = IO(); }

const absl::Status& ErrIOBusy() {
  static const auto* s = new absl::Status(absl::UnavailableError("io busy"));
  return *s;
}
const absl::Status& ErrTimeout() {
  static const auto* s = new absl::Status(absl::DeadlineExceededError("timeout"));
  return *s;
}
const absl::Status& ErrBusy() {
  static const auto* s = new absl::Status(absl::ResourceExhaustedError("busy"));
  return *s;
}

}  // namespace qv::feed
