/*
 * Holds five fixed tables of metric descriptions behind the IFieldsMap interface. Each accessor
 * function builds its table on the first call as a function-local static and returns a reference
 * to it, so callers share one object for the life of the process. The constructor turns the short
 * literals into shared FieldInfo records, Append hands those same records to a caller's map, and
 * OptionalFieldsKeys derives the series names from the type text of each record.
 */
#include "inputs/builtin_fields.h"

#include <utility>

namespace qv::inputs {
namespace {

// One row of a table below. The texts are string literals, so the pointers stay valid while the
// constructor copies them into a FieldInfo.
struct Entry {
  const char* name;
  const char* type;
  const char* desc;
};

class BuiltinFields final : public IFieldsMap {
 public:
  // The data type "float" and the unit "count" are the same for each row, so a table gives only
  // name, type and description. Names should be unique within a table, since emplace keeps the
  // first row of a repeated name and drops the later one.
  explicit BuiltinFields(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) {
      builtin_.emplace(e.name, std::make_shared<const FieldInfo>(
                                   FieldInfo{e.type, "float", "count", e.desc}));
    }
  }

  // Copies the shared pointer, not the record. The records are const, so handing them to many
  // callers cannot change the table. Calling it twice on one map adds nothing the second time.
  void Append(FieldsDoc& fields) const override {
    for (const auto& [name, entry] : builtin_) fields.emplace(name, entry);
  }

  // Matches the type text exactly: "summary" adds two names and "histogram" three, while another
  // type gives the bare name alone. A summary x thus yields x, x_count and x_sum, next to each
  // other and in that order.
  std::vector<std::string> OptionalFieldsKeys() const override {
    std::vector<std::string> keys;
    for (const auto& [name, entry] : builtin_) {
      keys.push_back(name);
      if (entry->Type == "summary") {
        for (const char* s : {"_count", "_sum"}) keys.push_back(name + s);
      } else if (entry->Type == "histogram") {
        for (const char* s : {"_bucket", "_count", "_sum"}) keys.push_back(name + s);
      }
    }
    return keys;
  }

 private:
  // Filled by the constructor alone; both methods are const, so concurrent readers need no lock.
  FieldsDoc builtin_;
};

// These are compared as plain text in OptionalFieldsKeys. Neither equals "summary" or "histogram",
// so rows that use them yield one name each.
constexpr const char* kGauge = "gauge";
constexpr const char* kCount = "count";

}  // namespace

// Gives 23 rows and 23 names. go_memstats_last_gc_time_seconds is not here but in
// RuntimeBaseStatsFieldsDoc, so a caller that wants it must append that table too. Initialising
// the static is thread-safe, as for the other accessors.
const IFieldsMap& RuntimeMemStatsFieldsDoc() {
  static const BuiltinFields m{
      {"go_memstats_alloc_bytes_total", kCount, "Total number of bytes allocated, even if freed."},
      {"go_memstats_alloc_bytes", kGauge, "Number of bytes allocated and still in use."},
      {"go_memstats_buck_hash_sys_bytes", kGauge,
       "Number of bytes used by the profiling bucket hash table."},
      {"go_memstats_frees_total", kCount, "Total number of frees."},
      {"go_memstats_gc_cpu_fraction", kGauge,
       "The fraction of this program's available CPU time used by the GC since the program "
       "started."},
      {"go_memstats_gc_sys_bytes", kGauge,
       "Number of bytes used for garbage collection system metadata."},
      {"go_memstats_heap_alloc_bytes", kGauge, "Number of heap bytes allocated and still in use."},
      {"go_memstats_heap_idle_bytes", kGauge, "Number of heap bytes waiting to be used."},
      {"go_memstats_heap_inuse_bytes", kGauge, "Number of heap bytes that are in use."},
      {"go_memstats_heap_objects", kGauge, "Number of allocated objects."},
      {"go_memstats_heap_released_bytes", kGauge, "Number of heap bytes released to OS."},
      {"go_memstats_heap_sys_bytes", kGauge, "Number of heap bytes obtained from system."},
      {"go_memstats_lookups_total", kCount, "Total number of pointer lookups."},
      {"go_memstats_mallocs_total", kCount, "Total number of mallocs."},
      {"go_memstats_mcache_inuse_bytes", kGauge,
       "Number of bytes in use by mcache structures."},
      {"go_memstats_mcache_sys_bytes", kGauge,
       "Number of bytes used for mcache structures obtained from system."},
      {"go_memstats_mspan_inuse_bytes", kGauge, "Number of bytes in use by mspan structures."},
      {"go_memstats_mspan_sys_bytes", kGauge,
       "Number of bytes used for mspan structures obtained from system."},
      {"go_memstats_next_gc_bytes", kGauge,
       "Number of heap bytes when next garbage collection will take place."},
      {"go_memstats_other_sys_bytes", kGauge, "Number of bytes used for other system allocations."},
      {"go_memstats_stack_inuse_bytes", kGauge, "Number of bytes in use by the stack allocator."},
      {"go_memstats_stack_sys_bytes", kGauge,
       "Number of bytes obtained from system for stack allocator."},
      {"go_memstats_sys_bytes", kGauge, "Number of bytes obtained from system."},
  };
  return m;
}

// The five rows give seven names, because go_gc_duration_seconds is a summary and brings its
// _count and _sum.
const IFieldsMap& RuntimeBaseStatsFieldsDoc() {
  static const BuiltinFields m{
      {"go_gc_duration_seconds", "summary",
       "A summary of the pause duration of garbage collection cycles."},
      {"go_goroutines", kGauge, "Number of goroutines that currently exist."},
      {"go_info", kGauge, "Information about the Go environment."},
      {"go_memstats_last_gc_time_seconds", kGauge,
       "Number of seconds since 1970 of last garbage collection."},
      {"go_threads", kGauge, "Number of OS threads created."},
  };
  return m;
}

// All rows are gauges, so there are as many names as rows: seven. A row added here also changes
// the count the test expects.
const IFieldsMap& ProcessStatsFieldsDoc() {
  static const BuiltinFields m{
      {"process_cpu_seconds_total", kGauge, "Total user and system CPU time spent in seconds"},
      {"process_max_fds", kGauge, "Maximum number of open file descriptors"},
      {"process_open_fds", kGauge, "Number of open file descriptors"},
      {"process_resident_memory_bytes", kGauge, "Resident memory size in bytes"},
      {"process_start_time_seconds", kGauge, "Start time of the process since unix epoch in seconds"},
      {"process_virtual_memory_bytes", kGauge, "Virtual memory size in bytes"},
      {"process_virtual_memory_max_bytes", kGauge,
       "Maximum amount of virtual memory available in bytes"},
  };
  return m;
}

const IFieldsMap& PromHTTPStatsFieldsDoc() {
  static const BuiltinFields m{
      {"promhttp_metric_handler_requests_in_flight", kGauge,
       "Current number of scrapes being served."},
      {"promhttp_metric_handler_requests_total", kCount,
       "Total number of scrapes by HTTP status code."},
  };
  return m;
}

// The type is "count", not "summary", so these four rows get no suffixed names.
const IFieldsMap& GRPCStatsFieldsDoc() {
  static const BuiltinFields m{
      {"grpc_server_handled_total", kCount,
       "Total number of RPCs completed on the server, regardless of success or failure."},
      {"grpc_server_msg_received_total", kCount,
       "Total number of RPC stream messages received on the server."},
      {"grpc_server_msg_sent_total", kCount,
       "Total number of gRPC stream messages sent by the server."},
      {"grpc_server_started_total", kCount, "Total number of RPCs started on the server."},
  };
  return m;
}

}  // namespace qv::inputs
