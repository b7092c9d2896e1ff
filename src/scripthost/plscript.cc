/*
 * Builds scripts from their texts and runs each one on points, with the host's steps around the
 * interpreter. NewScripts applies the options to one Opt, compiles, and calls the store factories
 * for each script that compiled. Both Run overloads end in RunWith, which hangs the stores on the
 * point, runs, maps the logging status and writes the metrics through Binding. Binding keeps the
 * metrics of the installed recorder behind an atomic pointer, with a mutex for rebinding. Status
 * texts are normalised by one table, in place where the point allows it.
 */
#include "scripthost/plscript.h"

#include <algorithm>
#include <cstring>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "scripthost/registry.h"
#include "scripthost/run_limit.h"
#include "scripthost/stats.h"

namespace qv::scripthost {

ScriptOption WithCat(point::Category category) {
  return [category](Opt& o) { o.Cat = category; };
}
ScriptOption WithNS(std::string ns) {
  return [ns = std::move(ns)](Opt& o) { o.Namespace = ns; };
}
ScriptOption WithMeta(std::map<std::string, std::string> meta) {
  return [meta = std::move(meta)](Opt& o) { o.Meta = meta; };
}
ScriptOption WithAggBkt(std::shared_ptr<AggBuckets> buckets) {
  return [buckets = std::move(buckets)](Opt& o) { o.Bucket = [buckets] { return buckets; }; };
}
// The timer service is held by reference, so it must outlive the option and the Opt it was applied
// to.
ScriptOption WithAggBktUser(UploadFunc upload, TagPairs global_tags, TimerService& timers) {
  return [upload = std::move(upload), tags = std::move(global_tags), &timers](Opt& o) {
    o.Bucket = [upload, tags, &timers] { return NewAggBkt(upload, tags, timers); };
  };
}
ScriptOption WithCache(TimerService& timers) {
  return [&timers](Opt& o) { o.Cache = [&timers] { return NewScriptCache(timers); }; };
}
ScriptOption WithPtWindow() {
  return [](Opt& o) { o.PtWindow = [] { return NewManager(); }; };
}
// CustomFnSet is set even for null tables, so NewScripts then passes those on and does not fall
// back to the default registry.
ScriptOption WithFnTables(std::shared_ptr<const script::FuncCallTable> call,
                          std::shared_ptr<const script::FuncCheckTable> check) {
  return [call = std::move(call), check = std::move(check)](Opt& o) {
    o.CustomFnSet = true;
    o.FnCall = call;
    o.FnCheck = check;
  };
}

PlScript::PlScript(std::string name, std::string content,
                   std::shared_ptr<const script::Script> proc,
                   std::map<std::string, std::string> meta, point::Category cat, std::string ns,
                   std::shared_ptr<AggBuckets> bucket, std::shared_ptr<WindowPool> window,
                   std::shared_ptr<scripthost::Cache> cache)
    : name_(std::move(name)),
      content_(std::move(content)),
      proc_(std::move(proc)),
      meta_(std::move(meta)),
      cat_(cat),
      ns_(std::move(ns)),
      bucket_(std::move(bucket)),
      window_(std::move(window)),
      cache_(std::move(cache)),
      update_ts_(absl::ToUnixNanos(absl::Now())) {}

// Members are destroyed in reverse order, so the metrics go while their recorder is still held.
struct PlScript::MetricsBinding {
  std::shared_ptr<StatsRecorder> recorder;
  std::unique_ptr<RunMetrics> metrics;
};

// Defined here, where MetricsBinding is complete, because destroying bindings_ needs its
// destructor.
PlScript::~PlScript() = default;

// Gives null when no recorder is installed. The first check takes no lock: its acquire load pairs
// with the release store below, so a thread that sees the pointer also sees the filled binding.
const PlScript::MetricsBinding* PlScript::Binding() const {
  const StatsRecorder* installed = StatsRecorderAddress();
  if (installed == nullptr) return nullptr;
  // The binding holds its recorder, so an equal address is that recorder.
  const MetricsBinding* b = binding_.load(std::memory_order_acquire);
  if (b != nullptr && b->recorder.get() == installed) return b;
  std::lock_guard lock(bind_mu_);
  std::shared_ptr<StatsRecorder> rec = GetStatsRecorder();
  if (rec == nullptr) return nullptr;
  // Another thread may have bound this recorder while this one waited for the lock. Relaxed is
  // enough, as binding_ is stored under the same mutex.
  b = binding_.load(std::memory_order_relaxed);
  if (b != nullptr && b->recorder == rec) return b;
  auto fresh = std::make_unique<MetricsBinding>();
  fresh->metrics = rec->BindMetric(meta_);
  fresh->recorder = std::move(rec);
  b = fresh.get();
  // The vector owns the binding before its pointer is published. The checks above look at the
  // newest binding alone, so recorders A, B, A in turn leave three here.
  bindings_.push_back(std::move(fresh));
  binding_.store(b, std::memory_order_release);
  return b;
}

Scripts NewScripts(const std::map<std::string, std::string>& texts,
                   const std::vector<ScriptOption>& options) {
  Opt o;
  for (const ScriptOption& opt : options) {
    if (opt) opt(o);
  }
  // Done after the options have run, so the order of the options does not matter and the
  // "category" label agrees with the script's category.
  if (o.Cat == point::Category::kMetricDeprecated) o.Cat = point::Category::kMetric;
  if (!o.CustomFnSet) {
    o.FnCall = DefaultRegistry().CallTable();
    o.FnCheck = DefaultRegistry().CheckTable();
  }
  script::CompileResult res = script::ParseScript(texts, o.FnCall, o.FnCheck);
  Scripts out;
  out.errors = std::move(res.errors);
  for (auto& [name, compiled] : res.compiled) {
    std::map<std::string, std::string> meta = {
        {"lang", "marnox"},
        {"category", std::string(point::String(o.Cat))},
        {"name", name},
        {"namespace", o.Namespace},
    };
    // emplace keeps a label that is already there, so the four host labels win over the same keys
    // from WithMeta.
    for (const auto& [k, v] : o.Meta) meta.emplace(k, v);
    auto it = texts.find(name);
    // The factories run once per compiled script; a text that failed to compile gets no stores.
    // Without a factory the store stays null, which Cleanup allows for.
    out.scripts[name] = std::make_shared<PlScript>(
        name, it == texts.end() ? std::string() : it->second, compiled, std::move(meta), o.Cat,
        o.Namespace, o.Bucket ? o.Bucket() : nullptr, o.PtWindow ? o.PtWindow() : nullptr,
        o.Cache ? o.Cache() : nullptr);
  }
  return out;
}

absl::Status PlScript::Run(PlInputPt* pt, script::Signal* signal, const LogOption* opt,
                           std::unique_ptr<script::PlError>* pl_err) const {
  return RunWith(pt, signal, opt, pl_err, nullptr);
}

// The limit goes in twice: as the signal the interpreter watches, and as the limit RunWith asks
// afterwards whether it fired.
absl::Status PlScript::Run(PlInputPt* pt, RunLimit& limit, const LogOption* opt) const {
  return RunWith(pt, &limit, opt, nullptr, &limit);
}

absl::Status PlScript::RunWith(PlInputPt* pt, script::Signal* signal, const LogOption* opt,
                               std::unique_ptr<script::PlError>* pl_err,
                               const RunLimit* limit) const {
  const absl::Time start = absl::Now();
  // Looks up the binding when it writes, so a recorder installed during the run gets the numbers.
  auto record = [&](bool dropped, bool failed) {
    if (const MetricsBinding* b = Binding()) {
      b->metrics->Write(absl::Now() - start, 1, dropped ? 1 : 0, failed ? 1 : 0);
    }
  };
  // These two refusals return before any record call, so they do not show in the metrics.
  if (proc_ == nullptr) return absl::FailedPreconditionError("no script");
  if (pt == nullptr) return absl::InvalidArgumentError("no data");
  pt->SetAggBuckets(bucket_);
  pt->SetCache(cache_);
  pt->SetPtWinPool(window_);
  if (ErrPtr err = proc_->Run(pt, signal)) {
    record(false, true);
    // The text is taken first, as err may be moved into *pl_err.
    absl::Status st = absl::InternalError(err->Error());
    if (pl_err != nullptr) *pl_err = std::move(err);
    return st;
  }
  // A stop by the limit comes back without a run error, so it has to be asked for here. Returning
  // now skips the status mapping and the time move.
  if (limit != nullptr && limit->Fired()) {
    record(false, true);
    return absl::DeadlineExceededError(
        absl::StrCat("script ", name_, " stopped: ", limit->Cause()));
  }
  if (cat_ == point::Category::kLogging && pt->GetStatusMapping()) {
    static const LogOption kNone;
    const LogOption& o = opt != nullptr ? *opt : kNone;
    ProcLoggingStatus(pt, o.DisableAddStatusField, o.IgnoreStatus);
  }
  // Comes after the status mapping, since the ignore list may just have marked the point as
  // dropped.
  record(pt->Dropped(), false);
  pt->KeyTime2Time();
  for (const auto& sub : pt->GetSubPoint()) sub->KeyTime2Time();
  return absl::OkStatus();
}

void PlScript::Cleanup() const {
  if (bucket_ != nullptr) bucket_->StopAllBukScanner();
  if (cache_ != nullptr) cache_->Stop();
  if (window_ != nullptr) window_->Deprecated();
}

namespace {

// `from` must be lower case, as it is compared with a text already lower-cased.
struct StatusAlias {
  std::string_view from, to;
};
// The normal forms first: most texts already are one.
constexpr StatusAlias kStatusAliases[] = {
    {"info", "info"},
    {"error", "error"},
    {"warning", "warning"},
    {"debug", "debug"},
    {"notice", "notice"},
    {"ok", "OK"},
    {"critical", "critical"},
    {"alert", "alert"},
    {"emerg", "emerg"},
    {"i", "info"},
    {"e", "error"},
    {"w", "warning"},
    {"warn", "warning"},
    {"d", "debug"},
    {"trace", "debug"},
    {"verbose", "debug"},
    {"n", "notice"},
    {"o", "OK"},
    {"s", "OK"},
    {"c", "critical"},
    {"a", "alert"},
    {"f", "emerg"},
};

// normalizeStatus on the text itself.
void NormalizeStatusInPlace(std::string& status) {
  absl::AsciiStrToLower(&status);
  for (const StatusAlias& a : kStatusAliases) {
    if (a.from.size() == status.size() &&
        std::memcmp(a.from.data(), status.data(), status.size()) == 0) {
      // "WARN" is "warn" by now and becomes "warning"; "debug" is its own normal form and needs no
      // write.
      if (a.to != a.from) status.assign(a.to);
      return;
    }
  }
  // The table has no entry for the empty text. Other unknown texts stay lower-cased.
  if (status.empty()) status = "info";
}

bool Ignored(const std::vector<std::string>& ignore, const std::string& status) {
  return std::any_of(ignore.begin(), ignore.end(),
                     [&](const std::string& s) { return absl::AsciiStrToLower(s) == status; });
}

}  // namespace

std::string normalizeStatus(std::string_view status) {
  std::string out(status);
  NormalizeStatusInPlace(out);
  return out;
}

void ProcLoggingStatus(PlInputPt* pt, bool disable_add_status_field,
                       const std::vector<std::string>& ignore) {
  // A null pointer leads to the slower road through Get and Set below: either the field is
  // disabled or the point cannot hand out its status for writing.
  if (std::string* text = disable_add_status_field ? nullptr : pt->SetTextInPlace("status")) {
    NormalizeStatusInPlace(*text);
    if (Ignored(ignore, *text)) pt->MarkDrop(true);
    return;
  }
  // Stands in for a missing status and for one that is not a string. With the field disabled it is
  // not written, yet an ignore list with "info" still drops such a point.
  std::string status = "info";
  if (auto v = pt->Get("status"); v.ok() && v->type == script::DType::kStr) {
    status = std::move(std::get<std::string>(v->v));
  }
  if (!disable_add_status_field) NormalizeStatusInPlace(status);
  // Worked out before the Set below moves the text away.
  const bool ignored = Ignored(ignore, status);
  if (!disable_add_status_field) pt->Set("status", std::move(status), script::DType::kStr);
  if (ignored) pt->MarkDrop(true);
}

}  // namespace qv::scripthost
