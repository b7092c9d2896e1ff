/*
 * Publishes the process's own figures, such as memory, CPU, uptime and IO, as metric families.
 * Collect takes most of its readings first, then builds each family in a short-lived Family helper
 * and moves it into the caller's vector. Describe runs the same Collect without the CPU wait and
 * derives its descriptors from the result, so a new family has to be added in one place alone.
 * RegisterProcessMetrics starts the CPU measurement before it hands the collector and the two
 * error vectors to the registry.
 */
#include "metrics/runtime.h"

#include <malloc.h>

#include "base/build_info.h"
#include "base/host_info.h"
#include "base/install_paths.h"
#include "base/resource_limit.h"
#include "metrics.pb.h"

namespace qv::metrics {
namespace pb = io::prometheus::client;
namespace {

// Builds one family of constant metrics.
class Family {
 public:
  Family(std::string name, std::string help, pb::MetricType type) {
    fam_.set_name(std::move(name));
    fam_.set_help(std::move(help));
    fam_.set_type(type);
  }
  // Appends one metric and returns it for the caller to set its value. The pointer stays owned by
  // fam_, so it is to be used before MoveTo. With no labels given, the metric is an unlabelled
  // series.
  pb::Metric* Add(const LabelMap& labels = {}) {
    pb::Metric* m = fam_.add_metric();
    for (const auto& [k, v] : labels) {
      pb::LabelPair* l = m->add_label();
      l->set_name(k);
      l->set_value(v);
    }
    return m;
  }
  void Gauge(double v, const LabelMap& labels = {}) { Add(labels)->mutable_gauge()->set_value(v); }
  void Counter(double v, const LabelMap& labels = {}) {
    Add(labels)->mutable_counter()->set_value(v);
  }
  // Leaves fam_ moved from, so this call comes last, after every metric has been added.
  void MoveTo(std::vector<MetricFamily>* out) { out->push_back(std::move(fam_)); }

 private:
  pb::MetricFamily fam_;
};

const char* Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

std::vector<Collector::Desc> RuntimeCollector::Describe() const {
  // Derived from what a collection emits, without the CPU wait.
  RuntimeCollector quick(absl::ZeroDuration());
  std::vector<MetricFamily> fams;
  // A family that Collect leaves out because its reading is missing gets no descriptor either.
  quick.Collect(&fams);
  std::vector<Desc> descs;
  for (const auto& f : fams) {
    Desc d{f.name(), f.help(), {}, f.type()};
    // Label names come from the first metric alone, so all metrics of one family must carry the
    // same names. quorvel_mem_stat yields the single name "type"; an unlabelled family yields an
    // empty list.
    if (f.metric_size() > 0) {
      for (const auto& l : f.metric(0).label()) d.label_names.push_back(l.name());
    }
    descs.push_back(std::move(d));
  }
  return descs;
}

void RuntimeCollector::Collect(std::vector<MetricFamily>* out) {
  // This call can block for cpu_interval_. Coming first, it lets the figures below be read after
  // the wait, close to the moment they are returned.
  const absl::StatusOr<double> cpu = base::MyCPUPercent(cpu_interval_);
  const std::optional<base::MemStat> mem = base::MyMemStat();
  const std::optional<base::CtxSwitches> ctx = base::MyCtxSwitch();
  const std::optional<base::IOCounters> io = base::MyIOCountersStat();
  const struct mallinfo2 heap = mallinfo2();

  Family tasks("quorvel_tasks", "Quorvel tasks", pb::GAUGE);
  tasks.Gauge(base::MyThreadCount());
  tasks.MoveTo(out);

  // Without a reading the family is absent, rather than showing six zeros that would pass for real
  // sizes.
  if (mem) {
    Family f("quorvel_mem_stat", "Quorvel memory system bytes", pb::GAUGE);
    const std::pair<const char*, uint64_t> values[] = {
        {"rss", mem->rss},   {"vms", mem->vms},     {"hwm", mem->hwm},
        {"data", mem->data}, {"stack", mem->stack}, {"locked", mem->locked}};
    for (const auto& [type, v] : values) f.Gauge(static_cast<double>(v), {{"type", type}});
    f.MoveTo(out);
  }

  Family gc("quorvel_gc_summary_seconds", "Quorvel memory manager collection pauses",
            pb::SUMMARY);
  // One summary with zero samples keeps the family present; no pause is measured here.
  gc.Add()->mutable_summary()->set_sample_count(0);
  gc.MoveTo(out);

  // arena is the heap without mapped blocks, and hblkhd is the mapped blocks, which count as both
  // obtained and in use. With arena 1000, hblkhd 500 and uordblks 700, system is 1500 and
  // allocated is 1200; the remaining 300 is fordblks.
  const double system = static_cast<double>(heap.arena + heap.hblkhd);
  const double allocated = static_cast<double>(heap.uordblks + heap.hblkhd);
  Family heap_alloc("quorvel_heap_alloc_bytes", "Quorvel heap bytes", pb::GAUGE);
  heap_alloc.Gauge(allocated);
  heap_alloc.MoveTo(out);
  Family sys_alloc("quorvel_sys_alloc_bytes", "Quorvel memory obtained from the system",
                   pb::GAUGE);
  sys_alloc.Gauge(system);
  sys_alloc.MoveTo(out);

  // The allocator's classes mapped onto the fixed type names; classes this
  // allocator does not have read 0. It does not count what it gives back to
  // the system (its releasable top chunk is still held), so heap_released
  // is one of those.
  Family usage("quorvel_runtime_mem_usage", "Quorvel memory usage by class", pb::GAUGE);
  // The rows overlap and must not be summed: mapped blocks are part of "total" and "heap_alloc"
  // and appear again as "other".
  const std::pair<const char*, double> classes[] = {
      {"total", system},
      {"heap_alloc", allocated},
      {"heap_unused", 0},
      {"heap_free", static_cast<double>(heap.fordblks)},
      {"heap_released", 0},
      {"task_stack", 0},
      {"thread_stack", 0},
      {"gc", 0},
      {"mspan_inuse", 0},
      {"mspan_free", 0},
      {"mcache_inuse", 0},
      {"mcache_free", 0},
      {"other", static_cast<double>(heap.hblkhd)},
      {"buckets", 0},
  };
  for (const auto& [type, v] : classes) usage.Gauge(v, {{"type", type}});
  usage.MoveTo(out);

  Family cpu_usage("quorvel_cpu_usage", "Quorvel CPU usage(%)", pb::GAUGE);
  // A failed measurement is published as 0, so the series does not vanish from a gather.
  cpu_usage.Gauge(cpu.ok() ? *cpu : 0);
  cpu_usage.MoveTo(out);

  Family files("quorvel_open_files", "Quorvel open files(only available on Linux)", pb::GAUGE);
  files.Gauge(base::OpenFiles());
  files.MoveTo(out);

  Family cores("quorvel_cpu_cores", "Quorvel CPU cores", pb::GAUGE);
  cores.Gauge(base::NumCPU());
  cores.MoveTo(out);

  const base::AgentSwitches& sw = base::Switches();
  Family uptime("quorvel_uptime_seconds", "Quorvel uptime", pb::GAUGE);
  // Whole seconds, cut towards zero: 59.9 s reads as 59. The labels are read anew at each gather,
  // and a changed label value makes a different series.
  uptime.Gauge(static_cast<double>(absl::ToInt64Seconds(absl::Now() - AgentStartTime())),
               {{"auto_update", Bool(sw.AutoUpdate)},
                {"docker", Bool(sw.DockerMode)},
                {"hostname", sw.GlobalHostName},
                {"lite", Bool(sw.LiteEdition)},
                {"sordane", Bool(sw.SordaneEdition)},
                {"resource_limit", base::ResourceLimitInfo()},
                {"build_at", std::string(base::BuildAt())},
                {"branch", std::string(base::Branch())},
                {"version", std::string(base::Version())},
                {"os_arch", std::string(base::OSArch())}});
  uptime.MoveTo(out);

  Family overuse("quorvel_data_overuse",
                 "Does current workspace's data(metric/logging) usage(if 0 not beyond, or with a "
                 "unix timestamp when overuse occurred)",
                 pb::GAUGE);
  overuse.Gauge(static_cast<double>(BeyondUsage().load()));
  overuse.MoveTo(out);

  // Absent when there is no reading, since a counter falling to 0 would look like a restart.
  if (ctx) {
    Family f("quorvel_process_ctx_switch_total",
             "Quorvel process context switch count(Linux only)", pb::COUNTER);
    f.Counter(static_cast<double>(ctx->voluntary), {{"type", "voluntary"}});
    f.Counter(static_cast<double>(ctx->involuntary), {{"type", "involuntary"}});
    f.MoveTo(out);
  }
  // Counts and bytes come from the one reading taken above, so both families describe the same
  // moment.
  if (io) {
    Family count("quorvel_process_io_count_total", "Quorvel process IO count", pb::COUNTER);
    count.Counter(static_cast<double>(io->read_count), {{"type", "r"}});
    count.Counter(static_cast<double>(io->write_count), {{"type", "w"}});
    count.MoveTo(out);
    Family bytes("quorvel_process_io_bytes_total", "Quorvel process IO bytes count", pb::COUNTER);
    bytes.Counter(static_cast<double>(io->read_bytes), {{"type", "r"}});
    bytes.Counter(static_cast<double>(io->write_bytes), {{"type", "w"}});
    bytes.MoveTo(out);
  }
}

void RegisterProcessMetrics() {
  // Created once and never deleted, so the pointer given to the registry stays valid until the
  // process ends.
  static RuntimeCollector* runtime = new RuntimeCollector();
  // The first CPU measurement starts here, so that no gather waits it out.
  (void)base::MyCPUPercent(absl::ZeroDuration());
  MustRegister({runtime, ErrorCountVec(), LastErrorVec()});
}

}  // namespace qv::metrics
