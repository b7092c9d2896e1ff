/*
 * Binds the command-line flags of the sub-commands to plain value records and serves a few fixed
 * lookup tables. The SubCommandFlags constructor registers the flags set by set, handing each set
 * a pointer to a record field along with its default. Parsing a set later writes through those
 * pointers, so a caller finds a set, parses it and then reads the matching record. SubCommands and
 * the table functions build their object on the first call and return that same object from then
 * on.
 */
#include "cmds/sub_commands.h"

#include "base/install_paths.h"

namespace qv::cmds {
namespace {

// Shared by every set that declares a log flag, which is all of them but run, so the help wording
// stays the same across sub-commands.
constexpr std::string_view kLogUsage = "log path";
// Registered as the default of each log flag, so a log field is empty only if the user passes an
// empty value.
constexpr std::string_view kDevNull = "/dev/null";

// Takes the install directory because the path default is computed from it; the other Declare
// helpers need only fixed defaults.
void DeclareImport(FlagSet& s, ImportFlags& v, std::string_view install_dir) {
  // The install directory may or may not end in a slash. "/opt/qv/" joins to "/opt/qv//recorder",
  // which CleanPath reduces to "/opt/qv/recorder". The std::string conversion is there because a
  // string_view cannot be joined with +.
  s.StringVarP(&v.path, "path", "P", base::CleanPath(std::string(install_dir) + "/recorder"),
               "point data path");
  s.StringVarP(&v.log, "log", "", kDevNull, kLogUsage);
  // A slice flag collects values: commas split one value and a repeated flag appends, so "a,b"
  // followed by "c" gives three entries.
  s.StringSliceVarP(&v.halvern, "halvern", "D", {}, "halvern list");
}

// The order of these calls is the order in which Flags() lists the flags, and a test compares it
// name by name. Help output is sorted, so moving a line does not change it.
void DeclareHqs(FlagSet& s, HqsFlags& v) {
  s.BoolVarP(&v.json, "json", "J", false, "output in json format");
  // An empty third argument means no shorthand, so this flag is given by its long name only.
  s.BoolVarP(&v.auto_json, "auto-json", "", false,
             "pretty output string if field/tag value is JSON");
  s.BoolVarP(&v.verbose, "verbose", "V", false, "verbosity mode");
  // With an empty default, the record alone cannot tell an absent flag from one given an empty
  // value.
  s.StringVarP(&v.run, "run", "R", "", "run single HQS");
  // Shorthands belong to their set: -T is token here, txt in pipeline, stop in service and
  // timestamp in monitor. Within one set a letter may be used only once.
  s.StringVarP(&v.token, "token", "T", "", "run query for specific token(workspace)");
  s.StringVarP(&v.csv, "csv", "", "", "Specify the directory");
  s.BoolVarP(&v.force, "force", "F", false, "overwrite csv if file exists");
  s.StringVarP(&v.host, "host", "H", "", "specify quorvel host to query");
  s.StringVarP(&v.log, "log", "", kDevNull, kLogUsage);
}

void DeclarePipeline(FlagSet& s, PipelineFlags& v) {
  // Category and namespace start from real values, so leaving both out yields "logging" and
  // "default" rather than empty strings.
  s.StringVarP(&v.category, "category", "C", "logging", "data category (logging, metric, ...)");
  s.StringVarP(&v.ns, "namespace", "N", "default", "namespace (default, gitrepo, remote)");
  s.StringVarP(&v.name, "name", "P", "", "pipeline name");
  s.StringVarP(&v.log, "log", "", kDevNull, kLogUsage);
  // Text can be given directly or through the file flag below. No call here makes the two
  // exclusive, so the code that reads the record decides which one counts.
  s.StringVarP(&v.txt, "txt", "T", "", "text string for the pipeline or grok(json or raw text)");
  s.StringVarP(&v.file, "file", "F", "",
               "text file path for the pipeline or grok(json or raw text)");
  s.BoolVarP(&v.tab, "tab", "", false, "output result in table format");
  s.BoolVarP(&v.date, "date", "", false,
             "append date display(according to local timezone) on timestamp");
}

void DeclareService(FlagSet& s, ServiceFlags& v) {
  s.StringVarP(&v.log, "log", "", kDevNull, kLogUsage);
  // The actions are independent booleans, not one choice: "-R -T" sets both restart and stop, and
  // nothing here ranks them.
  s.BoolVarP(&v.restart, "restart", "R", false, "restart quorvel service");
  s.BoolVarP(&v.stop, "stop", "T", false, "stop quorvel service");
  s.BoolVarP(&v.start, "start", "S", false, "start quorvel service");
  s.BoolVarP(&v.uninstall, "uninstall", "U", false, "uninstall quorvel service");
  s.BoolVarP(&v.reinstall, "reinstall", "I", false, "reinstall quorvel service");
}

void DeclareMonitor(FlagSet& s, MonitorFlags& v) {
  s.StringVarP(&v.to, "to", "", "", "specify the Quorvel(IP:Port) to show its metrics");
  // The field is an int64_t that starts at 0 in the record; registration overwrites it with 128.
  // The flag reports its type as "int", whereas timestamp below reports "int64".
  s.IntVarP(&v.max_table_width, "max-table-width", "W", 128, "set max table cell width");
  s.StringVarP(&v.log, "log", "", kDevNull, kLogUsage);
  // The value is duration text with units: "1m30s" is stored as 90 seconds, and the default is
  // listed as "5s".
  s.DurationVarP(&v.refresh, "refresh", "R", absl::Seconds(5), "refresh interval");
  s.BoolVarP(&v.verbose, "verbose", "V", false,
             "show all statistics info, by default task-group and input-configuration details "
             "are not shown");
  // The list is kept as one string, so "filter,inputs" arrives unsplit, unlike the slice flag of
  // import.
  s.StringVarP(&v.module, "module", "M", "",
               "show only specified module stats, seprated by ',', i.e., -M filter,inputs");
  s.StringVarP(&v.input, "input", "I", "",
               "show only specified inputs stats, seprated by ',', i.e., -I cpu,mem");
  s.StringVarP(&v.path, "path", "P", "", "specify the metric file path");
  s.StringVarP(&v.quantile, "quantile", "Q", "",
               "select quantiles(50/90/99) of summaries, default are avg values");
  // Milliseconds need the 64-bit kind: 1700000000000 is far above 2147483647, the largest 32-bit
  // value.
  s.Int64VarP(&v.timestamp, "timestamp", "T", 0, "specify the timestamp(ms) of these metrics");
  s.BoolVarP(&v.dump_metrics, "dump-metrics", "", false,
             "dump monitor metrics to local file .monitor-metrics");
}

void DeclareInstall(FlagSet& s, InstallFlags& v) {
  s.StringVarP(&v.log, "log", "", kDevNull, kLogUsage);
  s.BoolVarP(&v.telegraf, "telegraf", "", false, "install Telegraf");
  s.BoolVarP(&v.torval, "torval", "", false, "install Torval");
  // This one holds a string among switches, so "not requested" shows as an empty value rather than
  // false.
  s.StringVarP(&v.ipdb, "ipdb", "", "", "install IP database");
  s.BoolVarP(&v.symbol_tools, "symbol-tools", "", false,
             "install tools for symbolizing crash backtrace address, including Android command "
             "line tools, ProGuard, Android-NDK, atosl, etc ...");
}

void DeclareCheck(FlagSet& s, CheckFlags& v) {
  s.StringVarP(&v.log, "log", "", kDevNull, kLogUsage);
  s.BoolVarP(&v.config, "config", "", false, "check inputs configures and quorvel.conf");
  // Giving a directory does not turn the config switch on; each field changes only through its own
  // flag.
  s.StringVarP(&v.config_dir, "config-dir", "", "", "check configures under specified path");
  s.BoolVarP(&v.sample, "sample", "", false,
             "check all inputs config sample, to ensure all sample are valid TOML");
}

void DeclareDebug(FlagSet& s, DebugFlags& v) {
  s.StringVarP(&v.log, "log", "", kDevNull, kLogUsage);
  s.BoolVarP(&v.upload_log, "upload-log", "", false, "upload log");
  s.StringVarP(&v.glob_conf, "glob-conf", "", "",
               "find the glob path and print it, provide a configuration file that contains glob "
               "statements written on separate lines.");
  s.StringVarP(&v.regex_conf, "regex-conf", "", "",
               "export regex match results, provide a configuration file where the first line "
               "is a regular expression and the rest of the file is text.");
  s.StringVarP(&v.prom_conf, "prom-conf", "", "", "specify the prom input conf to debug");
  s.BoolVarP(&v.bug_report, "bug-report", "", false,
             "export Quorvel running information for troubleshooting");
  // The four colon-separated parts are stored as one string; nothing is split or checked at
  // registration.
  s.StringVarP(&v.oss, "oss", "", "",
               "upload bug report file to specified object storage(format host:bucket:ak:sk)");
  // Only tunes the bug report. The set does not tie the two flags together, so it can be given
  // without bug-report.
  s.BoolVarP(&v.disable_profile, "disable-profile", "", false,
             "disable profile collection when running bug-report");
  s.IntVarP(&v.nmetrics, "nmetrics", "", 3, "collect N batch of quorvel metrics");
  s.StringVarP(&v.tag, "tag", "", "", "ping a tag to current bug report");
  s.StringVarP(&v.input_conf, "input-conf", "", "", "input TOML conf path");
  s.StringVarP(&v.http_listen, "http-listen", "", "",
               "setup HTTP server on debugging some inputs(such as some Trace/RUM/...)");
  s.StringVarP(&v.filter, "filter", "", "", "filter configure file(JSON)");
  s.StringVarP(&v.data, "data", "", "", "data used during debugging");
  s.StringVarP(&v.kv_file, "kv-file", "", "", "kv file path");
}

void DeclareTool(FlagSet& s, ToolFlags& v) {
  s.BoolVarP(&v.grokq, "grokq", "", false, "query groks interactively");
  s.StringVarP(&v.log, "log", "", kDevNull, kLogUsage);
  s.BoolVarP(&v.show_cloud_info, "show-cloud-info", "", false,
             "show current host's cloud info(currently support aliyun/tencent/aws/hwcloud/azure)");
  s.StringVarP(&v.ipinfo, "ipinfo", "", "", "show IP geo info");
  s.BoolVarP(&v.workspace_info, "workspace-info", "", false, "show workspace info");
  s.StringVarP(&v.dump_samples, "dump-samples", "", "", "dump all inputs samples");
  s.BoolVarP(&v.default_main_conf, "default-main-conf", "", false, "print default quorvel.conf");
  s.BoolVarP(&v.setup_completer_script, "setup-completer-script", "", false,
             "auto generate auto completion script(Linux only)");
  s.BoolVarP(&v.completer_script, "completer-script", "", false,
             "show completion script(Linux only)");
  s.StringVarP(&v.parse_lp, "parse-lp", "", "", "parse line-protocol file");
  s.BoolVarP(&v.json, "json", "", false, "output in JSON format(partially supported)");
  s.BoolVarP(&v.update_ipdb, "update-ipdb", "", false, "update local IPDB");
  s.StringVarP(&v.parse_kv_file, "parse-kv-file", "", "", "parse input conf file with kv replaced");
  // The debug set has a kv-file flag too, but with its own field, so a value given to one never
  // reaches the other.
  s.StringVarP(&v.kv_file, "kv-file", "", "", "specify the kv file path");
  s.BoolVarP(&v.remove_apm_auto_inject, "remove-apm-auto-inject", "", false,
             "remove apm-auto-inject");
  s.StringVarP(&v.change_docker_containers_runtime, "change-docker-containers-runtime", "", "",
               "change the runtime of the created container, the value is runc or qv-runc");
  s.BoolVarP(&v.ingestion_canary, "ingestion-canary", "", false,
             "test ingestion latency for metric/logging/tracing data");
  // The default is present even when the canary switch is off, so a non-empty index is no sign
  // that the canary was asked for.
  s.StringVarP(&v.ingestion_canary_index, "ingestion-canary-index", "", "default",
               "storage index for logging data (only for ingestion-canary)");
}

}  // namespace

// Records and sets are members, so all of them exist before this body passes pointers between
// them. The sets are declared after the records and are therefore destroyed first, which keeps
// their pointers valid to the end.
SubCommandFlags::SubCommandFlags(std::string_view install_dir) {
  DeclareImport(import_set, import_values, install_dir);
  DeclareHqs(hqs_set, hqs);
  run_set.BoolVarP(&run.container, "container", "C", false, "running in container mode");
  DeclarePipeline(pipeline_set, pipeline);
  version_set.StringVarP(&version.log, "log", "", kDevNull, kLogUsage);
  version_set.BoolVarP(&version.upgrade_info_off, "upgrade-info-off", "", false,
                       "do not show upgrade info");
  DeclareService(service_set, service);
  DeclareMonitor(monitor_set, monitor);
  DeclareInstall(install_set, install);
  DeclareCheck(check_set, check);
  DeclareDebug(debug_set, debug);
  DeclareTool(tool_set, tool);
}

// The pointers refer to members and are not owned by the caller; they stay valid as long as this
// object does. A set missing from this list cannot be reached through Find.
std::vector<FlagSet*> SubCommandFlags::All() {
  return {&import_set,  &hqs_set,     &run_set,   &pipeline_set, &version_set, &service_set,
          &monitor_set, &install_set, &check_set, &debug_set,    &tool_set};
}

// Compares whole names, case included, so "import" matches while "Import" gives nullptr. All
// returns a temporary vector, but the pointer found in it refers to a member and outlives it.
FlagSet* SubCommandFlags::Find(std::string_view sub_command) {
  for (FlagSet* s : All()) {
    if (s->Name() == sub_command) return s;
  }
  return nullptr;
}

SubCommandFlags& SubCommands() {
  // The install directory is read on the first call only. C++ runs this initialisation once even
  // when threads race to it, but later parsing changes the shared records without a lock. The
  // object is never deleted, so it remains usable while other statics are destroyed at exit.
  static SubCommandFlags* flags = new SubCommandFlags(base::InstallDir());
  return *flags;
}

// The returned map is const, so operator[] does not compile on it; use find when the key may be
// absent, as at throws.
const std::map<std::string, std::string>& StopCommands() {
  static const auto* table = new std::map<std::string, std::string>{
      {"windows", "Stop-Service -Name quorvel"},
      {"linux", "systemctl stop quorvel"},
      {"darwin", "sudo launchctl unload -w /Library/LaunchDaemons/com.quorvel.plist"},
  };
  return *table;
}

// Keys are case-sensitive and differ in length, so look up whole tokens: "In" and "IO" are keys
// but "I" is not, and "W" is a different module from "WAL".
const std::map<std::string, std::string>& ModuleAbbreviations() {
  static const auto* table = new std::map<std::string, std::string>{
      {"G", "taskgroup"}, {"B", "basic"},    {"R", "runtime"},   {"F", "filter"},  {"H", "http"},
      {"In", "inputs"},   {"P", "pipeline"}, {"IO", "io_stats"}, {"W", "halvern"}, {"WAL", "wal"},
  };
  return *table;
}

// Each value ends in a separator, so a directory name can be appended directly. The doubled
// backslashes are C++ escapes and stand for single ones.
const std::map<std::string, std::string>& PlatformParentDirs() {
  static const auto* table = new std::map<std::string, std::string>{
      {"windows/amd64", "C:\\Program Files\\"},
      {"windows/386", "C:\\Program Files (x86)\\"},
      {"linux/arm", "/usr/local/"},
      {"linux/arm64", "/usr/local/"},
      {"linux/amd64", "/usr/local/"},
      {"linux/386", "/usr/local/"},
      {"darwin/amd64", "/usr/local/"},
  };
  return *table;
}

// Holds the same linux keys as PlatformParentDirs. The two lists are written out separately, so a
// new Linux platform has to be added to both.
const std::set<std::string>& LinuxPlatforms() {
  static const auto* set =
      new std::set<std::string>{"linux/arm", "linux/arm64", "linux/amd64", "linux/386"};
  return *set;
}

}  // namespace qv::cmds
