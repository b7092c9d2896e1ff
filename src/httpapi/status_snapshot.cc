/*
 * Turns the agent's own metrics into one status record and writes that record as JSON. GetStats
 * gathers the metric families, StatsFromFamilies fills in build, host and process facts and then
 * passes each family to Route, which picks a reader by name. The readers all add to the same
 * QuorvelStats, so one entry may be completed by several families, and a family that Route does
 * not know is ignored. Two optional callbacks are shared by the whole process and are replaced and
 * called under one mutex.
 */
#include "httpapi/status_snapshot.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "base/build_info.h"
#include "gotext/go_duration.h"
#include "gotime/go_time_layout.h"
#include "base/host_info.h"
#include "base/install_paths.h"
#include "base/json_writer.h"
#include "base/logger.h"
#include "base/resource_limit.h"
#include "base/saturate.h"
#include "base/strview.h"
#include "gotime/time_zone.h"
#include "base/usage_trace.h"
#include "httpapi/api_errors.h"
#include "httpapi/build_info.h"
#include "metrics.pb.h"
#include "metrics/election.h"
#include "metrics/runtime.h"

namespace qv::httpapi {
namespace status_snapshot {
namespace {

using io::prometheus::client::Metric;
using metrics::MetricFamily;

std::shared_ptr<base::Logger> Log() { return base::SLogger("http"); }

// Allocated once and never deleted, like the mutex below, so that a thread still asking for stats
// while the process exits finds both alive. Access needs SourcesMu.
StatsSources& Sources() {
  static StatsSources* s = new StatsSources();
  return *s;
}
std::mutex& SourcesMu() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

// A plain cast of a double outside the int64_t range is undefined behaviour, which the saturating
// conversion avoids.
int64_t Trunc(double v) { return base::SaturatingTruncToInt64(v); }

// Fractions of a second are dropped: 1700000000.9 gives 1700000000.
absl::Time UnixSeconds(double v) { return absl::FromUnixSeconds(Trunc(v)); }

// A missing time is written as the first instant of year 1 rather than null, so the key always
// holds a time string.
void WriteTime(base::JsonWriter& w, std::optional<absl::Time> t) {
  if (!t) {
    w.String("0001-01-01T00:00:00Z");
    return;
  }
  w.String(gotime::FormatTimeLayout(*t, gotime::kLayoutRFC3339Nano, gotime::LocalZone()));
}

// Reads the first metric unchecked; Route calls it only for a family with exactly one.
void CPUText(const MetricFamily& f, QuorvelStats* st) {
  st->runtime_cpu_usage = absl::StrFormat("%.2f", f.metric(0).gauge().value());
}

// Two families fill one pair per category, usage first and capacity second. Whichever comes first
// creates the entry with the other half at zero, so their order does not matter. Route also sends
// the quorvel_io_halvern_ families here, and the name check drops them.
void IOChannel(const MetricFamily& f, QuorvelStats* st) {
  const bool usage = f.name() == "quorvel_io_chan_usage";
  if (!usage && f.name() != "quorvel_io_chan_capacity") return;
  for (const Metric& m : f.metric()) {
    // Optional, to tell a missing label from an empty one: a series without a category is skipped,
    // while an empty category is kept as a key.
    std::optional<std::string> cat;
    for (const auto& l : m.label()) {
      if (l.name() == "category") cat = l.value();
    }
    if (!cat) continue;
    auto& pair = st->io_stats.chan_usage[*cat];
    (usage ? pair.first : pair.second) = Trunc(m.gauge().value());
  }
}

void TaskGroup(const MetricFamily& f, QuorvelStats* st) {
  for (const Metric& m : f.metric()) {
    if (m.label_size() == 0) continue;
    // The key is the value of the first label, whatever that label is called. The alive and
    // stopped families meet in the same entry, each setting its own field and adding to its
    // overall sum, so groups with 3 and 2 running give running_tasks 5.
    auto& item = st->task_stats.Items[m.label(0).value()];
    if (f.name() == "quorvel_taskgroup_alive") {
      item.RunningTotal = Trunc(m.gauge().value());
      st->task_stats.running_tasks += item.RunningTotal;
    } else if (f.name() == "quorvel_taskgroup_stopped_total") {
      item.Total = Trunc(m.counter().value());
      st->task_stats.finished_tasks += item.Total;
    }
  }
}

void HTTP(const MetricFamily& f, QuorvelStats* st) {
  for (const Metric& m : f.metric()) {
    if (m.label_size() == 0) continue;
    std::string api;
    int code = 0;
    for (const auto& l : m.label()) {
      if (l.name() == "api") api = l.value();
      if (l.name() == "status") code = StatusCodeOf(l.value());
    }
    APIStat& s = st->http_metrics[api];
    // Integer division leaves the class of the status: 404 / 100 is 4. A series without a status
    // label keeps code 0 and falls to the default.
    switch (code / 100) {
      case 2:
        ++s.c2xx;
        break;
      case 3:
        ++s.c3xx;
        break;
      case 4:
        ++s.c4xx;
        break;
      case 5:
        ++s.c5xx;
        break;
      default:
        break;
    }
    // The series of one API add up here. Other families that share the prefix are kept out by the
    // name check, as they are no request counters.
    if (f.name() == "quorvel_http_api_total") s.total_count += Trunc(m.counter().value());
  }
}

void Filter(const MetricFamily& f, QuorvelStats* st) {
  for (const Metric& m : f.metric()) {
    if (f.name() == "quorvel_filter_point_total") {
      st->filter_stats.pull_count = Trunc(m.counter().value());
    } else if (f.name() == "quorvel_filter_point_dropped_total") {
      st->filter_stats.pull_failed = Trunc(m.counter().value());
    }
  }
}

void Inputs(const MetricFamily& f, QuorvelStats* st) {
  const std::string& fam = f.name();
  for (const Metric& m : f.metric()) {
    if (m.label_size() == 0) return;
    std::string input, error, category;
    for (const auto& l : m.label()) {
      // The families name the input under different labels, so all three are accepted. If a series
      // had more than one of them, the later would win.
      if (l.name() == "source" || l.name() == "name" || l.name() == "from") input = l.value();
      if (l.name() == "error") error = l.value();
      if (l.name() == "category") category = l.value();
    }
    if (input.empty() || input == "unknown") continue;
    // An input's record is put together from several families. The first one to mention it creates
    // the entry and sets the category, and later ones leave that category alone.
    auto [it, fresh] = st->inputs_status.try_emplace(input);
    inputsStat& s = it->second;
    if (fresh) s.category = category;
    if (fam == "quorvel_last_err") {
      s.last_error = error;
      s.last_error_ts = UnixSeconds(m.gauge().value());
    } else if (fam == "quorvel_io_feed_total") {
      s.feed_total = Trunc(m.counter().value());
    } else if (fam == "quorvel_io_input_filter_point_total") {
      s.filtered = Trunc(m.counter().value());
    } else if (fam == "quorvel_io_last_feed_timestamp_seconds") {
      s.last = UnixSeconds(m.gauge().value());
    } else if (fam == "quorvel_io_feed_point") {
      // The second quantile is taken as the 90th percentile, so the result depends on the order in
      // which the summary lists them. With fewer than two the text keeps its default.
      if (m.summary().quantile_size() >= 2) s.p90_pts = number(m.summary().quantile(1).value());
    } else if (fam == "quorvel_io_feed_cost_seconds") {
      if (m.summary().quantile_size() >= 2) {
        const double v = m.summary().quantile(1).value();
        // A quantile can be NaN when the summary has no recent samples, and that has no duration
        // form. Otherwise seconds become nanoseconds first, 0.25 giving 250000000.
        s.p90_lat = std::isnan(v) ? "NaN" : gotext::DurationString(absl::Nanoseconds(Trunc(v * 1e9)));
      }
    } else if (fam == "quorvel_input_collect_latency_seconds") {
      // Guards the division below. A sum of 1.5 s over 3 samples gives an average of 500000000 ns.
      if (m.summary().sample_count() > 0) {
        s.avg_collect_cost =
            Trunc(m.summary().sample_sum() * 1e9 / static_cast<double>(m.summary().sample_count()));
      }
    }
  }
}

void InputList(const MetricFamily& f, QuorvelStats* st) {
  // A set, so that an input with several series is listed once.
  std::set<std::string> names;
  for (const Metric& m : f.metric()) {
    if (m.label_size() == 0) continue;
    const std::string& name = m.label(0).value();
    auto& e = st->enabled_input_list[name];
    e.input = name;
    if (f.name() == "quorvel_inputs_instance") e.instances = Trunc(m.gauge().value());
    names.insert(name);
  }
  if (names.empty()) return;
  for (const std::string& n : names) st->available_inputs.push_back("[D] " + n);
  // Sorted before the summary line is added, which keeps that line last.
  std::sort(st->available_inputs.begin(), st->available_inputs.end());
  int kinds = 0;
  {
    // The callback runs with the lock held and therefore must not call SetStatsSources, which
    // would deadlock. Without a callback the count is 0.
    std::lock_guard lock(SourcesMu());
    if (Sources().input_kinds) kinds = Sources().input_kinds();
  }
  // The size is taken before the line is appended, so the summary does not count itself: two
  // inputs give "total 2".
  st->available_inputs.push_back(
      absl::StrFormat("total %d, quorvel %d", st->available_inputs.size(), kinds));
}

void Election(const MetricFamily& f, QuorvelStats* st) {
  std::optional<election::ElectionInfo> info = election::MetricElectionInfo(f);
  if (!info) return;
  st->elected = absl::StrFormat("%s::%s|%s", info->Namespace, info->Status, info->WhoElected);
  // An update time of zero or less counts as unset and is left out of the text.
  if (info->UpdateTime > 0) {
    // The layout is a pattern in Go's style, where the parts of one reference time mark the
    // fields; it is not a date to be printed.
    absl::StrAppendFormat(
        &st->elected, "(%s)",
        gotime::FormatTimeLayout(absl::FromUnixSeconds(info->UpdateTime),
                               "2006-01-02 15:04:05 -0700 MST", gotime::LocalZone()));
  }
}

// The first match wins, so the narrow quorvel_io_chan_ and quorvel_io_halvern_ prefixes have to be
// tested before the broad quorvel_io_, or the channel families would end up in Inputs. A
// quorvel_cpu_usage family without exactly one metric matches no branch and is ignored.
void Route(const MetricFamily& f, QuorvelStats* st) {
  const std::string& n = f.name();
  auto starts = [&n](std::string_view p) { return absl::StartsWith(n, base::ToAbsl(p)); };
  if (n == "quorvel_cpu_usage" && f.metric_size() == 1) {
    CPUText(f, st);
  } else if (starts("quorvel_io_halvern_") || starts("quorvel_io_chan_")) {
    Log()->Debug("get io stats...");
    IOChannel(f, st);
  } else if (starts("quorvel_taskgroup_")) {
    Log()->Debug("get stat...");
    TaskGroup(f, st);
  } else if (starts("quorvel_http_api")) {
    Log()->Debug("get http stats...");
    HTTP(f, st);
  } else if (starts("quorvel_filter_")) {
    Log()->Debug("get filter stats...");
    Filter(f, st);
  } else if (starts("quorvel_io_") || starts("quorvel_input_collect_latency") ||
             starts("quorvel_last_err")) {
    Log()->Debug("get inputs stats...");
    Inputs(f, st);
  } else if (starts("quorvel_inputs_instance")) {
    Log()->Debug("get avaliabel inputs...");
    InputList(f, st);
  } else if (starts("quorvel_election_status")) {
    Election(f, st);
  }
}

RuntimeInfo Runtime() {
  RuntimeInfo r;
  const struct mallinfo2 mi = mallinfo2();
  // Blocks that malloc maps directly are not part of the arena figures, so hblkhd is added both to
  // the bytes in use and to the bytes obtained from the system.
  r.heap_alloc = mi.uordblks + mi.hblkhd;
  r.total_sys = mi.arena + mi.hblkhd;
  // The calling thread exists, so at least one is reported even if the count comes back as zero or
  // negative.
  r.tasks = std::max(1, base::MyThreadCount());
  auto cpu = base::MyCPUPercent(absl::ZeroDuration());
  if (cpu.ok()) {
    r.cpu_usage = *cpu;
  } else {
    Log()->Warnf("get CPU usage failed: %s, ignored", base::ToStd(cpu.status().message()));
  }
  return r;
}

void WriteStats(base::JsonWriter& w, const QuorvelStats& st) {
  w.BeginObject();
  w.Key("task_stats").BeginObject();
  w.Key("finished_tasks").Int(st.task_stats.finished_tasks);
  w.Key("running_tasks").Int(st.task_stats.running_tasks);
  // The constant values in this function belong to keys that have no source here; they are written
  // so that readers still find each key with its expected type.
  w.Key("total_cost_time").Int(0);
  w.Key("avg_cost_time").Int(0);
  w.Key("Items").SortedObject(
      st.task_stats.Items,
      [](base::JsonWriter& w, const taskgroup::RunningStatInfo& i) { w.Raw(i.ToJson()); });
  w.EndObject();
  w.Key("enabled_input_list")
      .SortedObject(st.enabled_input_list, [](base::JsonWriter& w, const enabledInput& e) {
        w.BeginObject().Key("input").String(e.input).Key("instances").Int(e.instances);
        w.Key("panic").Int(e.panic).EndObject();
      });
  const RuntimeInfo& r = st.process_runtime;
  w.Key("process_runtime").BeginObject();
  w.Key("tasks").Int(r.tasks).Key("heap_alloc").Uint(r.heap_alloc);
  w.Key("total_sys").Uint(r.total_sys).Key("cpu_usage").Double(r.cpu_usage);
  w.Key("gc_pause_total").Uint(r.gc_pause_total).Key("gc_num").Uint(r.gc_num);
  w.Key("gc_avg_bytes").Int(r.gc_avg_bytes);
  w.EndObject();
  w.Key("available_inputs").BeginArray();
  for (const std::string& a : st.available_inputs) w.String(a);
  w.EndArray();
  w.Key("hostname").String(st.hostname);
  w.Key("version").String(st.version);
  w.Key("build_at").String(st.build_at);
  w.Key("branch").String(st.branch);
  w.Key("uptime").String(st.uptime);
  w.Key("os_arch").String(st.os_arch);
  w.Key("io_chan_stats").String("");
  w.Key("elected").String(st.elected);
  w.Key("resource_limit").String(st.resource_limit);
  w.Key("open_files").Int(st.open_files);
  w.Key("http_metrics").SortedObject(st.http_metrics, [](base::JsonWriter& w, const APIStat& a) {
    w.BeginObject().Key("total_count").Int(a.total_count).Key("limited").Int(0);
    w.Key("limited_percent").Int(0);
    w.Key("2xx").Int(a.c2xx).Key("3xx").Int(a.c3xx).Key("4xx").Int(a.c4xx).Key("5xx").Int(a.c5xx);
    w.Key("max_latency").Int(0).Key("avg_latency").Int(0).EndObject();
  });
  w.Key("inputs_status")
      .SortedObject(st.inputs_status, [](base::JsonWriter& w, const inputsStat& s) {
        w.BeginObject().Key("category").String(s.category);
        w.Key("avg_size").Int(0).Key("feed_total").Int(s.feed_total).Key("pts_total").Int(0);
        w.Key("count").Int(0).Key("filtered").Int(s.filtered).Key("errors").Int(0);
        w.Key("first");
        WriteTime(w, std::nullopt);
        w.Key("last");
        WriteTime(w, s.last);
        // Left out when there is no error, unlike the time after it, which is written in either
        // case.
        if (!s.last_error.empty()) w.Key("last_error").String(s.last_error);
        w.Key("last_error_ts");
        WriteTime(w, s.last_error_ts);
        w.Key("max_collect_cost").Int(0).Key("avg_collect_cost").Int(s.avg_collect_cost);
        w.Key("p90_lat").String(s.p90_lat).Key("p90_pts").String(s.p90_pts);
        w.EndObject();
      });
  w.Key("io_stats").BeginObject();
  w.Key("chan_usage")
      .SortedObject(st.io_stats.chan_usage,
                    [](base::JsonWriter& w, const std::pair<int64_t, int64_t>& p) {
                      // Usage, then capacity, in the order IOChannel fills the pair.
                      w.BeginArray().Int(p.first).Int(p.second).EndArray();
                    });
  for (const char* k :
       {"CO_send_pts", "E_send_pts", "L_send_pts", "M_send_pts",  "N_chan_pts",  "O_send_pts",
        "P_chan_pts",  "R_send_pts", "S_send_pts", "T_send_pts",  "CO_fail_pts", "E_fail_pts",
        "L_fail_pts",  "M_fail_pts", "N_fail_pts", "O_fail_pts",  "P_fail_pts",  "R_fail_pts",
        "S_fail_pts",  "T_fail_pts", "drop_pts",   "beyond_usage"}) {
    w.Key(k).Uint(0);
  }
  w.EndObject();
  w.Key("filter_stats").BeginObject().Key("rule_stats").Null();
  w.Key("pull_count").Int(st.filter_stats.pull_count).Key("pull_interval").Int(0);
  w.Key("pull_failed").Int(st.filter_stats.pull_failed).Key("rule_source").String("");
  w.Key("pull_cost").Int(0).Key("pull_cost_avg").Int(0).Key("pull_cost_max").Int(0);
  w.Key("last_update");
  WriteTime(w, std::nullopt);
  w.Key("last_err").String("").Key("last_err_time");
  WriteTime(w, std::nullopt);
  w.EndObject();
  w.Key("docker").Bool(st.docker);
  w.Key("auto_update").Bool(st.auto_update);
  // Also inserted unescaped: text from a usage_trace callback that is not valid JSON would spoil
  // the whole document.
  w.Key("usage_trace").Raw(st.usage_trace_json);
  w.Key("quorvel_runtime_info").BeginObject();
  // Present only if the CPU family was gathered; otherwise the object is empty.
  if (st.runtime_cpu_usage) w.Key("cpu_usage").String(*st.runtime_cpu_usage);
  w.EndObject();
  w.EndObject();
}

}  // namespace
}  // namespace status_snapshot

absl::StatusOr<std::string> QuorvelStats::ToJson() const {
  base::JsonWriter w;
  status_snapshot::WriteStats(w, *this);
  return w.Finish();
}

// Replaces both callbacks together. They are called under the same lock, so once this returns no
// old callback is still running and what it referred to may be released.
void SetStatsSources(StatsSources sources) {
  std::lock_guard lock(status_snapshot::SourcesMu());
  status_snapshot::Sources() = std::move(sources);
}

QuorvelStats StatsFromFamilies(const std::vector<metrics::MetricFamily>& families) {
  QuorvelStats st;
  st.version = Version();
  st.build_at = BuildAt();
  st.branch = std::string(base::Branch());
  st.uptime = gotext::DurationString(absl::Now() - metrics::AgentStartTime());
  st.os_arch = BuildOS() + "/" + BuildArch();
  st.docker = base::Switches().DockerMode;
  st.auto_update = base::Switches().AutoUpdate;
  st.hostname = HostName();
  st.resource_limit = base::ResourceLimitInfo();
  st.open_files = base::OpenFiles();
  {
    // The lock has to end with this block: Route below can reach InputList, which takes the same
    // mutex, and that mutex is not recursive.
    std::lock_guard lock(status_snapshot::SourcesMu());
    st.usage_trace_json = status_snapshot::Sources().usage_trace
                              ? status_snapshot::Sources().usage_trace()
                              : base::UsageTrace().ToJson();
  }
  st.process_runtime = status_snapshot::Runtime();
  for (const metrics::MetricFamily& f : families) status_snapshot::Route(f, &st);
  return st;
}

absl::StatusOr<QuorvelStats> GetStats() {
  std::vector<metrics::MetricFamily> families;
  // A failed gathering is returned as the error, with no partly filled record.
  if (absl::Status s = metrics::Gather(&families); !s.ok()) return s;
  return StatsFromFamilies(families);
}

// Scales the value to a metric prefix: 1500 is divided once and gives "1.5 k", and 0.25 is
// multiplied once and gives "250 m". A value that holds text gives an empty string.
std::string number(const NumberValue& value) {
  if (std::holds_alternative<std::string>(value)) return "";
  double v = std::visit(
      [](const auto& x) -> double {
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(x)>>) {
          return static_cast<double>(x);
        } else {
          return 0;
        }
      },
      value);
  static constexpr const char* kPrefixes[] = {"q", "r", "y", "z", "a", "f", "p", "n", "µ", "m", "",
                                              "k", "M", "G", "T", "P", "E", "Z", "Y", "R", "Q"};
  // Index 10 is the empty prefix in the middle of the table. The loops keep the index within 0 and
  // 20, its two ends, so values beyond them stay unscaled past that point.
  int idx = 10;  // the unit
  // Zero would be multiplied all the way down to the smallest prefix and infinity divided up to
  // the largest, so both keep the plain unit.
  if (v != 0 && std::isfinite(v)) {
    while (std::fabs(v) >= 1000 && idx < 20) {
      v /= 1000;
      ++idx;
    }
    while (std::fabs(v) < 1 && idx > 0) {
      v *= 1000;
      --idx;
    }
  }
  std::string text = absl::StrFormat("%.6f", v);
  if (size_t dot = text.find('.'); dot != std::string::npos) {
    // Keeps at most three decimals by cutting, not rounding: 1.2399 gives "1.239". Trailing zeros
    // and then a bare dot are removed as well, so 250.000 becomes "250". Infinity and NaN have no
    // dot and skip this.
    text.resize(std::min(text.size(), dot + 4));
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // The space is added even when the prefix is empty, so 12 gives "12 " with a space at its end.
  return text + " " + kPrefixes[idx];
}

}  // namespace qv::httpapi
