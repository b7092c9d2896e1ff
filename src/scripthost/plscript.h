#pragma once
// PlScript: one compiled script as the host keeps it (name, text, compiled
// form, category, namespace, meta labels and its stores), and NewScripts,
// which compiles a set of texts under options applied in order (a later
// option overwrites an earlier one; a null one is skipped).
//
// Run(point) does the host's work around the interpreter, in this order:
// hang the script's buckets, cache and window pool on the point; run; on a
// run error record one failed point and return the error (nothing else
// happens); for logging scripts map the "status" field and apply the ignore
// list (unless the script switched status mapping off); record the run; move
// an int "time" key into the timestamp of the point and then of each
// sub-point. Run changes nothing in the PlScript: any number of threads may
// run one script at once, each on its own point.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "point/category.h"
#include "script/engine.h"
#include "scripthost/aggbuckets.h"
#include "scripthost/cache.h"
#include "scripthost/input.h"
#include "scripthost/ptwindow.h"

namespace qv::scripthost {

// The caller's options for logging points.
class RunLimit;

struct LogOption {
  int MaxFieldValLen = 0;  // not read by the host
  bool DisableAddStatusField = false;
  std::vector<std::string> IgnoreStatus;
  std::map<std::string, std::string> ScriptMap;  // source name -> script name (see ScriptName)
};

struct Opt {
  std::function<std::shared_ptr<AggBuckets>()> Bucket;
  std::function<std::shared_ptr<WindowPool>()> PtWindow;
  std::function<std::shared_ptr<scripthost::Cache>()> Cache;
  bool CustomFnSet = false;
  std::shared_ptr<const script::FuncCallTable> FnCall;
  std::shared_ptr<const script::FuncCheckTable> FnCheck;
  std::map<std::string, std::string> Meta;
  point::Category Cat = point::Category::kUnknown;
  std::string Namespace;
};
using ScriptOption = std::function<void(Opt&)>;

ScriptOption WithCat(point::Category category);
ScriptOption WithNS(std::string ns);
ScriptOption WithMeta(std::map<std::string, std::string> meta);
// Every script of the set shares these buckets.
ScriptOption WithAggBkt(std::shared_ptr<AggBuckets> buckets);
// Every script gets buckets of its own with this upload function and tags.
ScriptOption WithAggBktUser(UploadFunc upload, TagPairs global_tags,
                            TimerService& timers = DefaultTimers());
ScriptOption WithCache(TimerService& timers = DefaultTimers());
ScriptOption WithPtWindow();
// Compiles against these built-in tables instead of the default registry's
// (test and benchmark sets of built-ins).
ScriptOption WithFnTables(std::shared_ptr<const script::FuncCallTable> call,
                          std::shared_ptr<const script::FuncCheckTable> check);

class PlScript {
 public:
  PlScript(std::string name, std::string content, std::shared_ptr<const script::Script> proc,
           std::map<std::string, std::string> meta, point::Category cat, std::string ns,
           std::shared_ptr<AggBuckets> bucket, std::shared_ptr<WindowPool> window,
           std::shared_ptr<scripthost::Cache> cache);
  ~PlScript();

  const std::string& Name() const { return name_; }
  const std::string& Content() const { return content_; }
  point::Category Category() const { return cat_; }
  const std::string& NS() const { return ns_; }
  const std::map<std::string, std::string>& Meta() const { return meta_; }
  const std::shared_ptr<const script::Script>& Engine() const { return proc_; }
  int64_t UpdateTS() const { return update_ts_; }
  const std::shared_ptr<AggBuckets>& Buckets() const { return bucket_; }
  const std::shared_ptr<scripthost::Cache>& GetCache() const { return cache_; }
  const std::shared_ptr<WindowPool>& PtWindow() const { return window_; }

  // "no script" without a compiled form, "no data" without a point; a run
  // error comes back with its positioned text (and in *pl_err when given).
  absl::Status Run(PlInputPt* pt, script::Signal* signal = nullptr, const LogOption* opt = nullptr,
                   std::unique_ptr<script::PlError>* pl_err = nullptr) const;
  // Run under `limit`: a run the limit stopped is a DeadlineExceeded error
  // and counts as one in the run statistics; what it changed stays.
  absl::Status Run(PlInputPt* pt, RunLimit& limit, const LogOption* opt = nullptr) const;

  // Stops the buckets (final flush), closes the cache and retires the
  // windows. Harmless a second time and with stores shared by other scripts.
  void Cleanup() const;

 private:
  std::string name_, content_;
  std::shared_ptr<const script::Script> proc_;
  std::map<std::string, std::string> meta_;
  point::Category cat_;
  std::string ns_;
  std::shared_ptr<AggBuckets> bucket_;
  std::shared_ptr<WindowPool> window_;
  std::shared_ptr<scripthost::Cache> cache_;
  int64_t update_ts_;

  // Both Runs; `limit`, when given, is the signal.
  absl::Status RunWith(PlInputPt* pt, script::Signal* signal, const LogOption* opt,
                       std::unique_ptr<script::PlError>* pl_err, const RunLimit* limit) const;

  // The run metrics of meta_ on the installed recorder, bound on the first
  // run after each change of recorder. Earlier bindings stay until the
  // script goes, as a run in another thread may still write to one.
  struct MetricsBinding;
  const MetricsBinding* Binding() const;
  mutable std::mutex bind_mu_;
  mutable std::vector<std::unique_ptr<MetricsBinding>> bindings_;
  mutable std::atomic<const MetricsBinding*> binding_{nullptr};
};

struct Scripts {
  std::map<std::string, std::shared_ptr<PlScript>> scripts;
  std::map<std::string, script::CompileError> errors;
};

Scripts NewScripts(const std::map<std::string, std::string>& texts,
                   const std::vector<ScriptOption>& options);

// The normal form of a status ("WARN" -> "warning", "Ok" -> "OK"; one the
// table lacks comes back lower-cased; "" -> "info").
std::string normalizeStatus(std::string_view status);
void ProcLoggingStatus(PlInputPt* pt, bool disable_add_status_field,
                       const std::vector<std::string>& ignore);

}  // namespace qv::scripthost
