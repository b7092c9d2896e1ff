// Reloading the two rule documents from the local files or the gateway.
// Each load builds a new record; a document once published is never
// changed, so feed calls may go on using one a later reload replaced.

#include <fstream>
#include <sstream>

#include "absl/strings/str_cat.h"
#include "base/install_paths.h"
#include "feed/aggr/aggregator.h"

namespace qv::feed::aggr {

namespace {

// Every failure to open is reported as not found, whatever its cause.
absl::StatusOr<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return absl::NotFoundError(absl::StrCat("open ", path, ": no such file or directory"));
  std::ostringstream text;
  // With an empty file this sets the fail bit on text, not on in, so the result is an empty string
  // and no error.
  text << in.rdbuf();
  if (in.bad()) return absl::DataLossError(absl::StrCat("read ", path, " failed"));
  return text.str();
}

// An empty directory leaves the file name relative, and a trailing slash is not doubled: "rules/"
// and "a.toml" give "rules/a.toml".
std::string JoinPath(const std::string& dir, const std::string& file) {
  if (dir.empty() || dir.back() == '/') return dir + file;
  return absl::StrCat(dir, "/", file);
}

// A configuration whose rule list is null counts as having no rules.
size_t RuleCount(const aggregate::AggregatorConfigure& c) {
  return c.aggregate_rules ? c.aggregate_rules->size() : 0;
}

// Defaults, normalisation and checks of a loaded configuration. Problems are
// logged; the normalised configuration is taken all the same, as the
// gateway decides with it.
std::shared_ptr<const aggregate::TailSamplingConfigs> Prepared(
    std::shared_ptr<aggregate::TailSamplingConfigs> c, base::Logger& log) {
  absl::Status s = c->Init();
  if (!s.ok()) log.Warnf("tail sampling config has problems: %s", s.message());
  return c;
}

}  // namespace

// Fills in just the names that are still empty, so configured values survive repeated reloads.
void Aggregator::FillDefaultNames() {
  if (LocalConfigDir.empty()) LocalConfigDir = JoinPath(base::Paths().TemplateDir, "aggr");
  if (LocalMetricConfigFile.empty()) LocalMetricConfigFile = "aggr.toml";
  if (LocalTailSamplingConfigFile.empty()) LocalTailSamplingConfigFile = "tail-sampling.toml";
}

// An unreadable file leaves the held rules as they were, unlike one that does not parse.
void Aggregator::LoadMetricFile(const std::string& path, State* st) {
  absl::StatusOr<std::string> text = ReadWholeFile(path);
  if (!text.ok()) {
    Log()->Errorf("read metric config file failed: %s", text.status().message());
    return;
  }
  // A file that does not parse leaves an empty rule set in force: metric
  // aggregation goes off rather than running on stale rules.
  auto c = std::make_shared<aggregate::AggregatorConfigure>();
  // Stored before parsing, so st refers to the new object whatever happens next. No feed call sees
  // it half filled, since st is the reload's own copy until it is published.
  st->metric = c;
  st->metric_ready = false;
  absl::Status s = c->UnmarshalTOML(*text);
  if (!s.ok()) {
    Log()->Errorf("decode metric config file failed: %s", s.message());
  } else {
    Log()->Debugf("loaded metric config from file: file=%s rules=%d", path, RuleCount(*c));
  }
  // Runs after a failed parse as well; its outcome alone decides metric_ready.
  s = c->Setup();
  st->metric_ready = s.ok();
  if (!s.ok()) Log()->Errorf("setup metric config failed: %s", s.message());
}

// The body must hold a value, as it is dereferenced without a check; ReloadConfigs drops failed
// pulls first. An empty or malformed body returns before st is touched, so the held rules stay in
// force.
void Aggregator::LoadMetricPulled(const absl::StatusOr<std::string>& body, State* st) {
  auto c = std::make_shared<aggregate::AggregatorConfigure>();
  absl::Status s = body->empty() ? absl::InvalidArgumentError("unexpected end of JSON input")
                                 : c->UnmarshalJSON(*body);
  if (!s.ok()) {
    Log()->Errorf("unmarshal metric config from halvern failed: %s", s.message());
    return;
  }
  Log()->Debugf("loaded metric config from halvern: rules=%d", RuleCount(*c));
  s = c->Setup();
  // The new rules replace the old ones even if Setup failed, which turns aggregation off.
  st->metric = c;
  st->metric_ready = s.ok();
  if (!s.ok()) Log()->Errorf("setup metric config failed: %s", s.message());
}

// Every failure returns before st is changed, so the previous configuration stays in use. A file
// that parses replaces it whatever its version.
void Aggregator::LoadTailSamplingFile(const std::string& path, State* st) {
  absl::StatusOr<std::string> text = ReadWholeFile(path);
  if (!text.ok()) {
    Log()->Errorf("read tail sampling config file failed: %s", text.status().message());
    return;
  }
  auto c = std::make_shared<aggregate::TailSamplingConfigs>();
  absl::Status s = c->UnmarshalTOML(*text);
  if (!s.ok()) {
    Log()->Errorf("decode tail sampling config file failed: %s", s.message());
    return;
  }
  st->tail_sampling = Prepared(std::move(c), *Log());
  Log()->Debugf("loaded tail sampling config from file: file=%s version=%d", path,
                st->tail_sampling->Version);
}

void Aggregator::LoadTailSamplingPulled(const absl::StatusOr<std::string>& body, State* st) {
  auto c = std::make_shared<aggregate::TailSamplingConfigs>();
  absl::Status s = body->empty() ? absl::InvalidArgumentError("unexpected end of JSON input")
                                 : c->UnmarshalJSON(*body);
  if (!s.ok()) {
    Log()->Errorf("unmarshal tail sampling config from halvern failed: %s", s.message());
    return;
  }
  // The gateway's version names the configuration: an equal one is the one
  // already held.
  if (!st->tail_sampling || st->tail_sampling->Version != c->Version) {
    st->tail_sampling = Prepared(std::move(c), *Log());
  }
  // The pointer is set by now: a null one was filled just above. Reading the version from st
  // matters because c may have been moved from.
  Log()->Debugf("loaded tail sampling config from halvern: version=%d", st->tail_sampling->Version);
}

// Pulls both documents before taking the lock, so that feed calls do not wait for the gateway,
// then loads and publishes them together under the exclusive lock.
void Aggregator::ReloadConfigs() {
  FillDefaultNames();
  std::optional<absl::StatusOr<std::string>> metric_body, ts_body;
  if (!UseLocalConfig) {
    if (!PullFunc) {
      Log()->Debugf("skip config reload: PullFunc is nil");
      return;
    }
    metric_body = PullFunc("aggr=true");
    if (!metric_body->ok()) {
      Log()->Errorf("pull metric config failed: %s", metric_body->status().message());
      // An empty optional means "keep what is held", so one failed pull does not hinder the other
      // document.
      metric_body.reset();
    }
    ts_body = PullFunc("tail-sampling=true");
    if (!ts_body->ok()) {
      Log()->Errorf("pull tail sampling config failed: %s", ts_body->status().message());
      ts_body.reset();
    }
  }

  State st;
  {
    std::unique_lock<std::shared_mutex> lock(state_mu_);
    // Loading starts from the current state, which is how a failed load keeps the earlier
    // document.
    st = state_;
    if (UseLocalConfig) {
      LoadMetricFile(JoinPath(LocalConfigDir, LocalMetricConfigFile), &st);
      LoadTailSamplingFile(JoinPath(LocalConfigDir, LocalTailSamplingConfigFile), &st);
    } else {
      if (metric_body) LoadMetricPulled(*metric_body, &st);
      if (ts_body) LoadTailSamplingPulled(*ts_body, &st);
    }
    // Needs a set, a successful Setup and at least one rule; a valid file without rules leaves
    // aggregation off.
    st.metric_enabled = st.metric && st.metric_ready && RuleCount(*st.metric) > 0;
    // No loader clears the configuration, so once one is held, later reloads leave sampling on.
    st.tail_sampling_enabled = st.tail_sampling != nullptr;
    state_ = st;
  }

  // Called after the lock is released, so the upload does not hold up feed calls.
  if (st.tail_sampling_enabled) SendTSConfigToHV();
  std::string rules = st.metric ? st.metric->raw : "<nil>";
  Log()->Debugf(
      "aggregator configs reloaded: metric_enabled=%s tail_sampling_enabled=%s "
      "tail_sampling=%s metric=%s",
      st.metric_enabled ? "true" : "false", st.tail_sampling_enabled ? "true" : "false",
      aggregate::ToString(st.tail_sampling.get()), rules);
}

}  // namespace qv::feed::aggr
