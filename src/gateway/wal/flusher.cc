// The flush workers: queue to gateway, failures to the fail cache.

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "gateway/endpoint.h"
#include "gateway/io_metrics.h"
#include "gateway/send_errors.h"
#include "gateway/wal/halvern_wal.h"
#include "gateway/wal/send_body.h"
#include "gateway/wal/wal_log.h"
#include "metrics/taskgroup.h"

namespace qv::gateway {
namespace {

// How long past the disk queue's wake-up time a worker looks again for a
// body it was woken for and could not read yet.
constexpr absl::Duration kPastWakeup = absl::Milliseconds(10);

std::string AliasOf(point::Category c) { return std::string(point::Alias(c)); }

bool HasWorkersOfConf(point::Category c) {
  using point::Category;
  return c == Category::kMetric || c == Category::kNetwork || c == Category::kLogging ||
         c == Category::kTracing || c == Category::kRUM;
}

}  // namespace

HalvernWAL::HalvernWAL(Halvern& hv, HalvernWALOptions opt)
    : client_(std::shared_ptr<Halvern>(std::shared_ptr<Halvern>(), &hv)),
      opt_(std::move(opt)) {
  if (opt_.stop == nullptr) opt_.stop = &base::Exit();
  if (opt_.put_stop == nullptr) opt_.put_stop = opt_.stop;
  if (!opt_.now) opt_.now = [] { return absl::Now(); };
}

HalvernWAL::~HalvernWAL() {
  WaitWorkers();
  if (set_.fail) {
    if (absl::Status s = set_.fail->Close(); !s.ok()) {
      WALLog()->Warnf("close fail cache: %s, ignored", s.message());
    }
  }
}

void HalvernWAL::SetClient(std::shared_ptr<Halvern> hv) { client_.store(std::move(hv)); }

void HalvernWAL::WaitWorkers() {
  for (auto& [cat, once] : started_) {
    std::call_once(once, [this, cat = cat] {
      if (absl::Status s = set_.walq.at(cat)->Close(); !s.ok()) {
        WALLog()->Warnf("close WAL on %s failed: %s, ignored", point::Alias(cat), s.message());
      }
    });
  }
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return total_running_ == 0; });
}

int HalvernWAL::WorkerCount(point::Category cat) const {
  if (set_.walq.count(cat) == 0) return 0;
  return HasWorkersOfConf(cat) ? static_cast<int>(conf_.Workers) : 1;
}

absl::Status HalvernWAL::StartFlushWorkers() {
  WALSetup setup{.no_lock = opt_.no_lock,
                 .wakeup = opt_.disk_wakeup,
                 .wait = {.full_retry = opt_.full_retry, .stop = opt_.put_stop}};
  if (set_.fail != nullptr) return absl::FailedPreconditionError("flush workers already started");
  conf_ = Client()->WAL;
  // The retry timer needs a positive period; refusing it keeps the fail
  // cache from being retried in a busy loop or never.
  if (conf_.FailCacheCleanInterval <= absl::ZeroDuration()) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "fail_cache_clean_interval must be above 0, got %s",
        absl::FormatDuration(conf_.FailCacheCleanInterval)));
  }
  if (absl::Status s = SetupWAL(conf_, setup, set_); !s.ok()) return s;
  for (const auto& [cat, q] : set_.walq) started_.try_emplace(cat);
  for (const auto& [cat, q] : set_.walq) {
    if (q->HasBodies()) StartWorkers(cat);
  }
  if (set_.fail && set_.fail->HasBodies()) StartAllWorkers();
  return absl::OkStatus();
}

void HalvernWAL::StartAllWorkers() {
  for (const auto& [cat, q] : set_.walq) StartWorkers(cat);
}

void HalvernWAL::StartWorkers(point::Category cat) {
  auto it = started_.find(cat);
  if (it != started_.end()) std::call_once(it->second, [this, cat] { SpawnWorkers(cat); });
}

void HalvernWAL::SpawnWorkers(point::Category cat) {
  const int n = WorkerCount(cat);
  WALLog()->Infof("start %d flush workers on %s...", n, point::Alias(cat));
  WALLog()->Infof("start %dth workers on %s", n, base::Quote(point::String(cat)));
  {
    std::lock_guard lock(mu_);
    running_[cat] += n;
    total_running_ += n;
  }
  taskgroup::Group* g = taskgroup::G("hv-flusher/" + AliasOf(cat));
  for (int i = 0; i < n; ++i) {
    g->Spawn([this, cat, i](std::stop_token) {
      RunWorker(cat, i);
      WorkerLeft(cat, i);
      return absl::OkStatus();
    });
  }
}

void HalvernWAL::RunWorker(point::Category cat, int idx) {
  WALQueue& q = *set_.walq.at(cat);
  const std::string label = std::string(point::String(cat)) + "_flusher";
  WALLog()->Infof("flushWorker on %s starting...", point::Alias(cat));
  absl::Time next_clean = opt_.now() + conf_.FailCacheCleanInterval;
  // Once a fail-cache retry succeeded the backlog goes out as fast as the
  // gateway takes it, until a retry fails; then one retry per tick.
  bool draining = false;
  // A memory body that was neither sent nor kept in the fail cache.
  std::unique_ptr<Body> unsent;
  // The put count the last idle wait began from.
  uint64_t puts_waited = q.PutCount();
  while (!opt_.stop->IsClosed()) {
    // Read before the queue is looked at, so a body put meanwhile ends the
    // idle wait below at once.
    const uint64_t puts_seen = q.PutCount();
    bool worked = false;
    if (draining || opt_.now() >= next_clean) {
      absl::StatusOr<bool> sent = CleanFailCache();
      if (!sent.ok()) WALLog()->Warnf("cleanFailCache: %s, ignored", sent.status().message());
      worked = sent.ok() && *sent;
      // A failed retry or an empty fail cache ends the drain; the next
      // retry waits for the next tick.
      draining = worked;
      if (!draining) next_clean = opt_.now() + conf_.FailCacheCleanInterval;
    }
    if (!unsent) unsent = q.GetMem();
    if (unsent) {
      // Kept by this worker until it is sent or stored: there is no other
      // place left for it.
      if (absl::Status s = Do(*unsent, {}); s.ok()) {
        PutBody(std::move(unsent));
        worked = true;
      }
    } else {
      // A disk record is consumed only once it was sent or kept in the fail
      // cache, so a crash in between sends it again after the restart.
      // A body that went out counts as work even when the position could not
      // be saved after it (a full disk): sending is what frees the disk.
      bool sent = false;
      absl::Status s = q.DiskGet(
          [&](std::unique_ptr<Body>& b) {
            if (auto log = WALLog(); log->Enabled(base::LogLevel::kDebug)) {
              log->Debugf("walq get on %s, got body %s(from %s) payload", point::String(cat),
                          b->String(), String(b->From));
            }
            absl::Status done = Do(*b, {});
            sent = done.ok();
            return done;
          },
          {WithNewBuffer(Client()->MaxRawBodySize), WithCaller(label)});
      if (!s.ok() && disk_get_gate_.Pass()) {
        WALLog()->Warnf("Get() from wal-queue: %s, ignored", s.message());
      }
      worked = worked || sent;
    }
    // An idle worker waits for the next put, so bodies meet a reader in
    // memory rather than overflow to disk. A lasting fault (a file that will
    // not open, a full disk) waits like an empty queue instead of spinning.
    // A retry that fell due meanwhile is taken on the next round at once.
    absl::Duration idle = std::min(opt_.idle_wait, next_clean - opt_.now());
    // A body put since the last wait that was not there to read waits in the
    // disk queue's write file, which is read once the file has been idle or
    // its oldest record is older than the wake-up time: look again then.
    if (puts_seen != puts_waited) idle = std::min(idle, opt_.disk_wakeup + kPastWakeup);
    if (!worked && idle > absl::ZeroDuration()) {
      puts_waited = puts_seen;
      q.WaitForBody(puts_seen, idle, *opt_.stop);
    }
  }
  if (unsent) {
    if (absl::Status s = q.PutOnDisk(std::move(unsent)); !s.ok()) {
      WALLog()->Errorf("flush worker on %s exits with an unsent body: %s", point::Alias(cat),
                       s.message());
    }
  }
  WALLog()->Infof("halvern flush worker(%dth) on %s exit", idx, point::Alias(cat));
}

void HalvernWAL::WorkerLeft(point::Category cat, int) {
  bool last = false;
  {
    std::lock_guard lock(mu_);
    last = --running_[cat] == 0;
  }
  if (last) {
    if (absl::Status s = set_.walq.at(cat)->Close(); !s.ok()) {
      WALLog()->Warnf("flush close WAL failed: %s, ignored", s.message());
    }
  }
  // Notified under the lock: once the count reaches 0 the owner may destroy
  // the condition variable.
  std::lock_guard lock(mu_);
  --total_running_;
  cv_.notify_all();
}

absl::Status HalvernWAL::Do(Body& body, const std::vector<WriteOption>& extra) {
  std::vector<WriteOption> opts = {
      WithHTTPEncoding(body.Enc()),
      WithGzip(Client()->GZip ? 1 : -1),
      WithCacheAll(true),
      WithCategory(body.Cat()),
  };
  opts.insert(opts.end(), extra.begin(), extra.end());
  std::unique_ptr<Writer> w = GetWriter(opts);
  absl::Status s = DoFlush(*w, body);
  PutWriter(std::move(w));
  return s;
}

absl::Status HalvernWAL::DoFlush(Writer& w, Body& body) {
  for (const HTTPHeader& h : body.GetHeaders()) w.HTTPHeaders[h.Key] = h.Value;
  w.DynamicURL = body.GetDynURL();
  // Bodies are compressed when queued (see EnqueueBody), a fail-cache body
  // when it was first tried; a body stored raw by an older run is
  // compressed here.
  const bool gzip = Client()->GZip;
  if (gzip && !w.CacheClean && body.Gzon != 1) {
    if (absl::Status s = GzipPayload(body); !s.ok()) return s;
  }
  const bool zipped = (gzip && body.Gzon == 1) || w.CacheClean;
  const std::string gz_label = zipped ? "T" : "F";
  IOMetrics()
      .wal_flush->WithLabelValues({AliasOf(body.Cat()), gz_label, std::string(String(body.From))})
      ->Observe(static_cast<double>(body.Buf().size()));
  return PostToEndpoints(w, body);
}

absl::Status HalvernWAL::PostToEndpoints(Writer& w, Body& body) {
  const std::string cat_name(point::String(body.Cat()));
  const std::shared_ptr<Halvern> hv = Client();
  for (const std::unique_ptr<EndPoint>& ep : hv->GetEndpoints()) {
    absl::Status s = ep->WritePointData(w, body);
    if (s.ok()) continue;
    if (IsWritePoint4xx(s) || IsDirtyUpload(s)) {
      IOMetrics()
          .http_drop_points->WithLabelValues({cat_name, std::string(s.message())})
          ->Add(body.Npts());
      if (!IsWritePoint4xx(s)) {
        WALLog()->Debugf("drop %d pts on %s due to dirty upload request: %s", body.Npts(),
                         cat_name, s.message());
      }
      continue;
    }
    // A refused token is logged by the endpoint, once per interval.
    if (!IsTokenRefused(s)) WALLog()->Errorf("writePointData: %s", s.message());
    // An old body is given up only when the gateway does not take it, so no
    // body expires while the gateway is taking bodies.
    if (body.Expired(hv->DropExpiredPackageAt, opt_.now())) {
      WALLog()->Warnf("drop expired package %s", body.Pretty());
      IOMetrics().flush_drop_pkg->WithLabelValues({cat_name})->Inc();
      continue;
    }
    if (w.CacheClean) {
      return absl::UnavailableError(absl::StrCat("clean fail-cache failed: ", s.message()));
    }
    if (absl::Status ds = DumpFailCache(body); !ds.ok()) {
      if (fail_cache_gate_.Pass()) {
        WALLog()->Errorf("dumpFailCache %d pts on %s: %s, the body stays in its queue",
                         body.Npts(), cat_name, ds.message());
      }
      return absl::UnavailableError(absl::StrCat("fail cache cannot keep the body: ", ds.message()));
    }
    WALLog()->Debugf("dumping %s to failcache ok", base::Quote(body.String()));
  }
  return absl::OkStatus();
}

absl::Status HalvernWAL::DumpFailCache(Body& body) {
  absl::StatusOr<std::string_view> data = body.Dump();
  if (!data.ok()) return data.status();
  absl::Status s = set_.fail->PutRecord(*data);
  if (s.ok()) StartAllWorkers();
  return s;
}

absl::StatusOr<bool> HalvernWAL::CleanFailCache() {
  bool sent = false;
  absl::Status s = set_.fail->DiskGet(
      [this, &sent](std::unique_ptr<Body>& b) {
        WALLog()->Debugf("clean body %s", b->String());
        absl::Status ds = Do(*b, {WithCacheClean(true), WithHTTPHeader("X-Fail-Cache-Retry", "1")});
        if (!ds.ok()) {
          if (clean_gate_.Pass()) {
            WALLog()->Warnf("cleaning body %s failed: %s", b->String(), ds.message());
          }
          return ds;
        }
        sent = true;
        WALLog()->Debugf("cleaning body ok: %s", b->String());
        IOMetrics()
            .failcache_bytes->WithLabelValues({AliasOf(b->Cat())})
            ->Observe(static_cast<double>(b->Buf().size()));
        return absl::OkStatus();
      },
      {WithNewBuffer(Client()->MaxRawBodySize), WithCaller("cleanFailCache")});
  if (!s.ok()) return s;
  return sent;
}

}  // namespace qv::gateway
