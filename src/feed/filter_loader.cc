/*
 * Keeps the one installed PointFilter in step with two sources of condition texts: those handed to
 * Configure and those a background thread pulls. Run waits for the interval, a Configure or a
 * stop, copies the pull function and its generation under mu_, and calls PullOnce with the lock
 * released, so a slow pull doesn't hold up Configure. Configure and a pull that brings something
 * new both finish in ApplyLocked, which rebuilds the whole set from local_ and pulled_.
 */
#include "feed/filter_loader.h"

#include <chrono>

#include "absl/strings/str_join.h"
#include "base/hex_digest.h"
#include "base/logger.h"
#include "feed/point_filter.h"
#include "filter/parser.h"
#include "nlohmann/json.hpp"

namespace qv::feed {
namespace {

base::Logger& Log() {
  static const std::shared_ptr<base::Logger> log = base::SLogger("filter");
  return *log;
}

absl::StatusOr<FilterLoader::Texts> ParsePullReply(const std::string& body) {
  FilterLoader::Texts texts;
  if (body.empty()) return texts;
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return absl::InvalidArgumentError("the reply is not a JSON object");
  }
  auto it = doc.find("filters");
  if (it == doc.end() || it->is_null()) return texts;
  if (!it->is_object()) return absl::InvalidArgumentError("\"filters\" is not an object");
  for (const auto& [cat, list] : it->items()) {
    if (!list.is_array()) {
      return absl::InvalidArgumentError("the conditions of " + cat + " are not a list");
    }
    for (const auto& cond : list) {
      if (!cond.is_string()) {
        return absl::InvalidArgumentError("a condition of " + cat + " is not a text");
      }
      // The category is created here and not in the outer loop, so an empty list leaves no entry,
      // and a reply of empty lists alone leaves pulled_ empty.
      texts[cat].push_back(cond.get<std::string>());
    }
  }
  return texts;
}

}  // namespace

FilterLoader::FilterLoader(const base::Sem& exit, absl::Duration pull_interval)
    : exit_(exit), pull_interval_(pull_interval), filter_(std::make_shared<PointFilter>("local")) {
  filter_->pullInterval = pull_interval;
  SetPointFilter(filter_);
  // Started once the filter is installed; puller_ is also the last member, so it is destroyed, and
  // thereby joined, while the mutex and condition variable still exist.
  puller_ = std::jthread([this] { Run(); });
}

FilterLoader::~FilterLoader() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
}

void FilterLoader::Configure(Texts local, PullFunc pull) {
  {
    std::lock_guard lock(mu_);
    local_ = std::move(local);
    if (!pull) pulled_.clear();
    pull_ = std::move(pull);
    // A pull started before this call answers for the earlier gateway.
    ++generation_;
    // Otherwise a pull set after a null one would find its reply unchanged if it equals the last
    // one parsed, and the conditions cleared above would not return.
    filter_->md5.clear();
    pull_now_ = pull_ != nullptr;
    ApplyLocked();
  }
  cv_.notify_all();
}

void FilterLoader::Run() {
  for (;;) {
    PullFunc pull;
    uint64_t generation = 0;
    {
      std::unique_lock lock(mu_);
      const auto deadline = base::Sem::DeadlineAfter(absl::ToChronoNanoseconds(pull_interval_));
      exit_.WaitUntil(lock, cv_, deadline, [this] { return pull_now_ || stopping_; });
      if (stopping_ || exit_.IsClosed()) return;
      // Cleared before the pull, so a Configure made during it sets the flag again and the next
      // round doesn't wait.
      pull_now_ = false;
      pull = pull_;
      generation = generation_;
    }
    if (pull) PullOnce(pull, generation);
  }
}

void FilterLoader::PullOnce(const PullFunc& pull, uint64_t generation) {
  const FilterMetricVecs& m = FilterMetrics();
  const auto start = std::chrono::steady_clock::now();
  absl::StatusOr<std::string> body = pull(kPullQuery);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.pull_latency_seconds->WithLabelValues({body.ok() ? "ok" : "failed"})->Observe(took);
  if (!body.ok()) {
    Log().Warnf("pull filters: %s", body.status().message());
    return;
  }
  const std::string digest = base::HexDigest("md5", *body).value_or("");
  std::lock_guard lock(mu_);
  // A pull of generation 3 that ends after Configure made it 4 is dropped, however good its reply.
  if (generation != generation_ || digest == filter_->md5) return;
  absl::StatusOr<Texts> texts = ParsePullReply(*body);
  if (!texts.ok()) {
    Log().Warnf("pull filters: %s, conditions kept", texts.status().message());
    return;
  }
  // Stored only after a successful parse, so a malformed reply that comes again is parsed and
  // warned about again.
  filter_->md5 = digest;
  pulled_ = *std::move(texts);
  m.update_total->WithLabelValues({})->Inc();
  ApplyLocked();
}

void FilterLoader::ApplyLocked() {
  Texts all = local_;
  for (const auto& [cat, texts] : pulled_) {
    all[cat].insert(all[cat].end(), texts.begin(), texts.end());
  }
  const FilterMetricVecs& m = FilterMetrics();
  ConditionMap conds;
  std::map<std::string, std::string> raw;
  for (const auto& [cat, texts] : all) {
    if (texts.empty()) continue;
    // One condition list: each text its own statement, however it ends.
    const std::string text = absl::StrJoin(texts, ";\n");
    // A category's texts are parsed as one, local "a" and pulled "b" as "a;\nb", so a failure
    // leaves the whole category out of the new set while the others still apply.
    absl::StatusOr<std::unique_ptr<filter::WhereConditions>> parsed = filter::GetConds(text);
    if (!parsed.ok()) {
      Log().Errorf("filters of %s: %s, ignored", cat, parsed.status().message());
      m.parse_error->WithLabelValues({std::string(parsed.status().message()), text})->Set(1);
      continue;
    }
    conds[cat] = std::move(*parsed);
    raw[cat] = text;
  }
  std::string source;
  if (!local_.empty()) source = "local";
  if (!pulled_.empty()) source += source.empty() ? "remote" : ",remote";
  filter_->Replace(std::move(source), std::move(conds), std::move(raw));
  m.last_update_timestamp_seconds->WithLabelValues({})->SetToCurrentTime();
}

}  // namespace qv::feed
