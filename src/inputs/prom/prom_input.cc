#include "inputs/prom/prom_input.h"

#include <toml++/toml.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/agent_clock.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "base/strview.h"
#include "inputs/conf/toml_reader.h"
#include "inputs/measurement.h"
#include "inputs/merge_tags.h"
#include "inputs/registry.h"
#include "metrics/fan_out.h"
#include "web/url.h"

namespace qv::inputs::prom {

namespace {

constexpr const char* kSample = R"([[inputs.prom]]
  # Exporter URLs (http or https), or local files holding exposition text.
  urls = ["http://127.0.0.1:9100/metrics", "http://127.0.0.1:9200/metrics"]
  # How often to collect.
  # interval = "30s"
  # Connection time-out.
  # timeout = "30s"
  # Metric families per batch; 0 leaves the text undivided.
  # stream_size = 1
  # Send every request over this unix socket.
  uds_path = ""
  # Treat a failed request as a scrape that produced nothing.
  ignore_req_err = false
  # The input's name: feed name "prom.<source>" and the up point's job.
  source = "prom"
  # Largest exposition taken from one source when stream_size is 0; a streamed
  # text is parsed as it arrives, never held, and bounded by the interval only.
  # max_body_size = 33554432
  # Metric types kept: counter, gauge, summary, untyped, histogram, info.
  # metric_types = []
  # Keep only families whose name matches one of these.
  # metric_name_filter = []
  # Drop families whose name matches one of these.
  # metric_name_filter_ignore = []
  # Prefix of every measurement name.
  measurement_prefix = ""
  # One measurement name for every metric.
  # measurement_name = ""
  # Field names keep the whole metric name.
  keep_exist_metric_name = false
  # Use the timestamps the samples carry.
  honor_timestamps = true
  # TLS from files.
  # tls_open = false
  # tls_ca = "/tmp/ca.crt"
  # tls_cert = "/tmp/peer.crt"
  # tls_key = "/tmp/peer.key"
  # Feed with the election tags.
  election = true
  # Accepted, no effect.
  disable_host_tag = false
  # No "instance" tag from the source URL.
  disable_instance_tag = false
  # No tags from info families.
  disable_info_tag = false
  # Tag keys removed from the points.
  # tags_ignore = ["xxxx"]
  # Request authorisation.
  # [inputs.prom.auth]
  #   type = "bearer_token"
  #   token = "xxxxxxxx"
  #   token_file = "/tmp/token"
  # Measurement names by metric-name prefix.
  [[inputs.prom.measurements]]
    prefix = "etcd_network_"
    name = "etcd_network"
  [[inputs.prom.measurements]]
    prefix = "etcd_server_"
    name = "etcd_server"
  # Drop tags whose value matches.
  # [inputs.prom.ignore_tag_kv_match]
  #   key1 = ["val1.*", "val2.*"]
  # Headers of every request.
  # [inputs.prom.http_headers]
  #   Authorization = "Basic bXl1c2VyOm15cGFzc3dvcmQ="
  # Tag renames.
  [inputs.prom.tags_rename]
    overwrite_exist_tags = false
    # [inputs.prom.tags_rename.mapping]
    #   tag1 = "new-name-1"
  # Feed the points as logging.
  [inputs.prom.as_logging]
    enable = false
    service = "service_name"
  # Tags of every point.
  # [inputs.prom.tags]
  #   some_tag = "some_value"
)";

absl::Status Bad(std::string_view key, std::string_view want) {
  return conf::TomlKeyError("prom", key, want);
}

using Reader = conf::TomlReader;

}  // namespace

PromInput::PromInput() : l_(base::SLogger("prom")) {}

std::string PromInput::SampleConfig() const { return kSample; }

std::vector<std::string> PromInput::AvailableArchs() const {
  return {"linux/amd64", "linux/arm64", "windows/amd64", "darwin/amd64", "election"};
}

std::vector<std::shared_ptr<Measurement>> PromInput::SampleMeasurement() const {
  return {std::make_shared<UpMeasurement>()};
}

absl::Status PromInput::DecodeConfig(std::string_view text) {
  toml::table t;
  try {
    t = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return absl::InvalidArgumentError(
        absl::StrCat("prom: ", base::ToAbsl(std::string_view(e.description()))));
  }
  Reader r{t, "prom"};
  PromConfig& c = cfg_;
  r.Get("source", &c.source);
  r.Duration("interval", &c.interval);
  r.Duration("timeout", &c.timeout);
  r.Get("url", &c.url);
  r.List("urls", &c.urls);
  r.Get("stream_size", &c.stream_size);
  r.Get("ignore_req_err", &c.ignore_req_err);
  r.List("metric_types", &c.metric_types);
  r.List("metric_name_filter", &c.metric_name_filter);
  r.List("metric_name_filter_ignore", &c.metric_name_filter_ignore);
  r.Get("measurement_prefix", &c.measurement_prefix);
  r.Get("measurement_name", &c.measurement_name);
  r.Get("keep_exist_metric_name", &c.keep_exist_metric_name);
  r.Get("honor_timestamps", &c.honor_timestamps);
  r.Get("max_body_size", &c.max_body_size);
  r.Get("output", &c.output);
  r.Get("max_file_size", &c.max_file_size);
  r.Get("tls_open", &c.tls_open);
  r.Get("tls_ca", &c.tls_ca);
  r.Get("tls_cert", &c.tls_cert);
  r.Get("tls_key", &c.tls_key);
  r.Get("uds_path", &c.uds_path);
  r.List("tags_ignore", &c.tags_ignore);
  r.Map("http_headers", &c.http_headers);
  r.Map("tags", &c.tags);
  r.Map("auth", &c.auth);
  r.Get("disable_host_tag", &c.disable_host_tag);
  r.Get("disable_instance_tag", &c.disable_instance_tag);
  r.Get("disable_info_tag", &c.disable_info_tag);
  r.Get("election", &c.election);
  if (const toml::array* ms = t["measurements"].as_array()) {
    for (const auto& e : *ms) {
      const toml::table* rt = e.as_table();
      if (!rt) return Bad("measurements", "list of tables");
      ::qv::prom::Rule rule;
      Reader rr{*rt, "prom"};
      rr.Get("pattern", &rule.Pattern);
      rr.Get("prefix", &rule.Prefix);
      rr.Get("name", &rule.Name);
      if (!rr.status.ok()) return rr.status;
      c.measurements.push_back(rule);
    }
  }
  if (const toml::table* tr = t["tags_rename"].as_table()) {
    ::qv::prom::RenameTags rt;
    Reader rr{*tr, "prom"};
    rr.Get("overwrite_exist_tags", &rt.OverwriteExistTags);
    rr.Map("mapping", &rt.Mapping);
    if (!rr.status.ok()) return rr.status;
    c.tags_rename = rt;
  }
  if (const toml::table* al = t["as_logging"].as_table()) {
    ::qv::prom::AsLogging a;
    Reader rr{*al, "prom"};
    rr.Get("enable", &a.Enable);
    rr.Get("service", &a.Service);
    if (!rr.status.ok()) return rr.status;
    c.as_logging = a;
  }
  if (const toml::table* ik = t["ignore_tag_kv_match"].as_table()) {
    for (const auto& [k, v] : *ik) {
      std::vector<std::string> list;
      Reader rr{*ik, "prom"};
      rr.List(std::string(k.str()).c_str(), &list);
      if (!rr.status.ok()) return rr.status;
      c.ignore_tag_kv_match[std::string(k.str())] = list;
    }
  }
  net::TLSClientConfig tc;
  bool any_tls = false;
  for (const char* k : {"ca_certs", "ca_certs_base64"}) {
    if (t.get(k)) any_tls = true;
  }
  for (const char* k : {"cert", "cert_key", "cert_base64", "cert_key_base64", "server_name",
                        "insecure_skip_verify"}) {
    if (t.get(k)) any_tls = true;
  }
  if (any_tls) {
    r.List("ca_certs", &tc.CaCerts);
    r.List("ca_certs_base64", &tc.CaCertsBase64);
    r.Get("cert", &tc.Cert);
    r.Get("cert_key", &tc.CertKey);
    r.Get("cert_base64", &tc.CertBase64);
    r.Get("cert_key_base64", &tc.CertKeyBase64);
    r.Get("server_name", &tc.ServerName);
    r.Get("insecure_skip_verify", &tc.InsecureSkipVerify);
    c.tls_client_config = tc;
  }
  return r.status;
}

absl::Status PromInput::Init() {
  l_ = base::SLogger("prom/" + cfg_.source);
  if (!cfg_.url.empty() && cfg_.urls.empty()) cfg_.urls = {cfg_.url};
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> url_tags;
  for (const std::string& u : cfg_.urls) {
    absl::StatusOr<web::URL> parsed = web::ParseURL(u);
    if (!parsed.ok()) return parsed.status();
    std::map<std::string, std::string> global;
    if (global_tags) global = global_tags(cfg_.election);
    std::string shown = "map[";
    for (const auto& [k, v] : global) {
      absl::StrAppend(&shown, shown.size() > 4 ? " " : "", base::Quote(k), ":", base::Quote(v));
    }
    shown += "]";
    if (cfg_.election) {
      l_->Infof("add global election tags %s", shown);
    } else {
      l_->Infof("add global host tags %s", shown);
    }
    std::map<std::string, std::string> merged = MergeTags(global, cfg_.tags, u);
    if (!cfg_.disable_instance_tag && !merged.contains("instance")) {
      merged["instance"] = parsed->HostPort();
    }
    url_tags[u] = {merged.begin(), merged.end()};
  }
  std::vector<PromOption> opts = {
      [this](ScrapeOptions& o) { o.l = l_; },
      WithSource(cfg_.source),
      WithTimeout(cfg_.timeout),
      WithScrapeTimeout(cfg_.interval),
      [this](ScrapeOptions& o) {
        o.ignore_req_err = cfg_.ignore_req_err;
        o.conv.metric_types = cfg_.metric_types;
        o.conv.measurement_prefix = cfg_.measurement_prefix;
        o.conv.measurement_name = cfg_.measurement_name;
        o.conv.measurements = cfg_.measurements;
        o.conv.keep_exist_metric_name = cfg_.keep_exist_metric_name;
        o.conv.honor_timestamps = cfg_.honor_timestamps;
        o.max_body_size = cfg_.max_body_size > 0 ? cfg_.max_body_size : (32 << 20);
        o.output = cfg_.output;
        o.max_file_size = cfg_.max_file_size;
        o.tls_open = cfg_.tls_open;
        o.uds_path = cfg_.uds_path;
        o.cacert_files = {cfg_.tls_ca};
        o.cert_file = cfg_.tls_cert;
        o.key_file = cfg_.tls_key;
        o.tls_client_config = cfg_.tls_client_config;
        o.conv.tags_ignore = cfg_.tags_ignore;
        o.conv.tags_rename = cfg_.tags_rename;
        o.conv.as_logging = cfg_.as_logging;
        o.http_headers = cfg_.http_headers;
        o.conv.disable_info_tag = cfg_.disable_info_tag;
        o.auth = cfg_.auth;
      },
      WithMetricNameFilter(cfg_.metric_name_filter),
      WithMetricNameFilterIgnore(cfg_.metric_name_filter_ignore),
      WithIgnoreTagKV(cfg_.ignore_tag_kv_match),
  };
  const size_t lanes = std::clamp<size_t>(cfg_.urls.size(), 1, kConcurrentScrapes);
  lanes_.clear();
  for (size_t i = 0; i < lanes; ++i) lanes_.push_back(std::make_unique<Lane>());
  auto batches = [this](Lane* lane) -> BatchPointsCallback {
    return [this, lane](std::vector<point::PointRef> pts) {
      return BatchHandler(*lane, std::move(pts));
    };
  };
  opts.push_back(WithMaxBatchCallback(cfg_.stream_size, batches(lanes_[0].get())));
  absl::StatusOr<std::unique_ptr<Prom>> pm = Prom::NewProm(std::move(opts));
  if (!pm.ok()) {
    lanes_.clear();
    l_->Warnf("prom.NewProm: %s, ignored", pm.status().message());
    return pm.status();
  }
  lanes_[0]->pm = *std::move(pm);
  for (size_t i = 1; i < lanes; ++i) {
    lanes_[i]->pm = lanes_[0]->pm->Clone(batches(lanes_[i].get()));
  }
  url_tags_ = std::move(url_tags);
  initialized_ = true;
  return absl::OkStatus();
}

void PromInput::AddURLTags(std::vector<point::PointRef>& pts, const std::string& source) const {
  auto it = url_tags_.find(source);
  if (it == url_tags_.end()) return;
  for (auto& p : pts) {
    for (const auto& [k, v] : it->second) p->AddTag(k, v);
  }
}

void PromInput::FeedPoints(std::vector<point::PointRef> pts, absl::Duration cost) {
  if (!feeder) return;
  bool logging = cfg_.as_logging && cfg_.as_logging->Enable;
  if (!logging) {
    FeedOptions o{"prom." + cfg_.source, cost, cfg_.election};
    if (absl::Status s = feeder->Feed(point::Category::kMetric, std::move(pts), o); !s.ok()) {
      feeder->FeedLastError(std::string(s.message()), "prom", "prom/" + cfg_.source, {});
      l_->Errorf("feed measurement: %s", s.message());
    }
    return;
  }
  for (auto& p : pts) {
    FeedOptions o{p->Name(), cost, cfg_.election};
    if (absl::Status s = feeder->Feed(point::Category::kLogging, {p}, o); !s.ok()) {
      feeder->FeedLastError(std::string(s.message()), "prom", "prom/" + cfg_.source, {});
      l_->Errorf("feed logging: %s", s.message());
    }
  }
}

absl::Status PromInput::BatchHandler(Lane& lane, std::vector<point::PointRef> pts) {
  AddURLTags(pts, lane.url);
  if (!pts.empty()) {
    lane.order->WaitTurn(lane.target);
    FeedPoints(std::move(pts), absl::Now() - lane.start);
    FeedUpMetric(lane.url);
  }
  return absl::OkStatus();
}

void PromInput::SetUp(const std::string& source, int up) {
  std::lock_guard<std::mutex> lock(up_mu_);
  up_states_[source] = up;
}

void PromInput::FeedUpMetric(const std::string& source) {
  UpMeasurement m;
  m.Name = "collector";
  m.Election = cfg_.election;
  m.Tags["job"] = cfg_.source;
  std::string host;
  int64_t port = 0;
  absl::StatusOr<web::URL> u = web::ParseURL(source);
  std::string host_part = u.ok() ? u->HostPort() : "";
  if (u.ok() && !u->port.empty()) {
    host = u->host;
    if (!absl::SimpleAtoi(u->port, &port)) port = 0;
  } else {
    host = host_part;
    l_->Errorf("failed to split host and port: %s", host_part);
  }
  m.Tags["instance"] = absl::StrCat(host, ":", port);
  for (const auto& [k, v] : cfg_.tags) m.Tags.emplace(k, v);
  int up = 0;
  {
    std::lock_guard<std::mutex> lock(up_mu_);
    up = up_states_[source];
  }
  m.Fields["up"] = point::PlainValue(static_cast<int64_t>(up));
  if (!feeder) return;
  FeedOptions o{"prom." + cfg_.source + ".up", absl::ZeroDuration(), cfg_.election};
  if (absl::Status s = feeder->Feed(point::Category::kMetric, {m.Point()}, o); !s.ok()) {
    feeder->FeedLastError(std::string(s.message()), "prom", "prom." + cfg_.source + ".up", {});
    l_->Errorf("feed measurement: %s", s.message());
  }
}

absl::Status PromInput::Collect() {
  if (!initialized_) return absl::FailedPreconditionError("un initialized");
  l_->Debugf("collect URLs %s", absl::StrJoin(cfg_.urls, " "));
  if (!cfg_.output.empty()) {
    if (absl::Status s = WriteMetricText2File(); !s.ok()) {
      l_->Errorf("WriteMetricText2File: %s", s.message());
    }
    return absl::OkStatus();
  }
  TargetOrder order(cfg_.urls.size());
  taskgroup::FanOut(cfg_.urls.size(), static_cast<int>(lanes_.size()), [&](int l, size_t i) {
    struct Done {
      TargetOrder& order;
      size_t i;
      ~Done() { order.Done(i); }  // also when the scrape throws: later targets go on
    } done{order, i};
    Lane& lane = *lanes_[l];
    lane.target = i;
    lane.order = &order;
    ScrapeTarget(lane, cfg_.urls[i]);
  });
  return absl::OkStatus();
}

void PromInput::ScrapeTarget(Lane& lane, const std::string& source) {
  SetUp(source, 1);
  lane.start = absl::Now();
  lane.url = source;
  absl::StatusOr<std::vector<point::PointRef>> pts;
  absl::StatusOr<web::URL> u = web::ParseURL(source);
  if (!u.ok()) {
    pts = u.status();
  } else if (u->scheme == "http" || u->scheme == "https") {
    pts = lane.pm->CollectFromHTTPV2(source, {WithTimestamp(absl::ToUnixNanos(pts_time_))});
  } else {
    pts = lane.pm->CollectFromFileV2(source);
  }
  if (!pts.ok()) {
    l_->Errorf("failed to get pts from %s, %s", source, pts.status().message());
    SetUp(source, 0);
    lane.order->WaitTurn(lane.target);
    FeedUpMetric(source);
    return;
  }
  AddURLTags(*pts, source);
  absl::Duration cost = absl::Now() - lane.start;
  if (!pts->empty()) {
    lane.order->WaitTurn(lane.target);
    FeedUpMetric(source);
    FeedPoints(*std::move(pts), cost);
  }
}

absl::Status PromInput::WriteMetricText2File() {
  std::string path = OutputPath(cfg_.output);
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && !std::filesystem::remove(path, ec)) {
    return absl::ErrnoToStatus(ec.value(), absl::StrCat("remove ", path));
  }
  for (const std::string& source : cfg_.urls) {
    if (absl::Status s = lanes_[0]->pm->WriteMetricText2File(source); !s.ok()) return s;
    uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return absl::ErrnoToStatus(ec.value(), absl::StrCat("stat ", path));
    if (static_cast<int64_t>(size) > cfg_.max_file_size) {
      return absl::OutOfRangeError(
          absl::StrCat("file size is too large, max: ", cfg_.max_file_size, ", got: ", size));
    }
  }
  return absl::OkStatus();
}

std::chrono::nanoseconds PromInput::StartTicks() {
  if (cfg_.interval <= absl::ZeroDuration()) {
    l_->Warnf("invalid interval %s, using 30s", absl::FormatDuration(cfg_.interval));
    cfg_.interval = absl::Seconds(30);
  }
  if (protect_mode) {
    cfg_.interval = std::clamp(cfg_.interval, absl::Seconds(1), absl::Minutes(5));
  }
  l_->Info("prom start");
  pts_time_ = base::Now();
  return absl::ToChronoNanoseconds(cfg_.interval);
}

void PromInput::Tick(bool first) {
  if (!first) pts_time_ = AlignTime(absl::Now(), pts_time_, cfg_.interval);
  if (pause_) {
    l_->Debug("prom paused");
    return;
  }
  if (!initialized_) {
    if (absl::Status s = Init(); !s.ok()) l_->Errorf("Init %s", s.message());
  }
  if (absl::Status s = Collect(); !s.ok()) l_->Warnf("%s", s.message());
}

void PromInput::EndTicks() { l_->Info(sem_stop_.IsClosed() ? "prom return" : "prom exit"); }

void PromInput::Run() {
  const base::Sem& exit_sem = exit ? *exit : base::Exit();
  const absl::Duration interval = absl::FromChrono(StartTicks());
  absl::Time next = absl::Now() + interval;
  for (bool first = true;; first = false) {
    Tick(first);
    for (;;) {
      if (sem_stop_.IsClosed() || exit_sem.IsClosed()) {
        EndTicks();
        return;
      }
      absl::Duration left = next - absl::Now();
      if (left <= absl::ZeroDuration()) break;
      sem_stop_.WaitFor(absl::ToChronoNanoseconds(std::min(left, absl::Milliseconds(50))));
    }
    absl::Time tick = absl::Now();
    next += interval;
    if (next < tick) next = tick + interval;
  }
}

void RegisterPromInput(std::shared_ptr<Feeder> feeder, std::function<bool()> protect_mode) {
  DefaultRegistry().Add(kInputName, [feeder = std::move(feeder),
                                     protect_mode = std::move(protect_mode)] {
    auto in = std::make_shared<PromInput>();
    in->feeder = feeder;
    in->protect_mode = protect_mode();
    return in;
  });
}

}  // namespace qv::inputs::prom
