#pragma once
// The flag sets of the agent's sub-commands, one per sub-command, each with
// the variables its flags fill, plus the tables the sub-commands consult.
//
// SubCommands() is the process-wide instance, built on first use from the
// agent's install directory; tests build their own SubCommandFlags. Every set
// returns parse errors to its caller, accepts flags between and after plain
// arguments and lists its help sorted by name.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "cmds/flag_set.h"

namespace qv::cmds {

struct ImportFlags {
  std::string path, log;
  std::vector<std::string> halvern;
};

struct HqsFlags {
  bool json = false, auto_json = false, verbose = false, force = false;
  std::string run, token, csv, host, log;
};

struct RunFlags {
  bool container = false;
};

struct PipelineFlags {
  std::string category, ns, name, log, txt, file;
  bool tab = false, date = false;
};

struct VersionFlags {
  std::string log;
  bool upgrade_info_off = false;
};

struct ServiceFlags {
  std::string log;
  bool restart = false, stop = false, start = false, uninstall = false, reinstall = false;
};

struct MonitorFlags {
  std::string to, log, module, input, path, quantile;
  int64_t max_table_width = 0;
  absl::Duration refresh;
  bool verbose = false, dump_metrics = false;
  int64_t timestamp = 0;
};

struct InstallFlags {
  std::string log, ipdb;
  bool telegraf = false, torval = false, symbol_tools = false;
};

struct CheckFlags {
  std::string log, config_dir;
  bool config = false, sample = false;
};

struct DebugFlags {
  std::string log, glob_conf, regex_conf, prom_conf, oss, tag, input_conf, http_listen, filter,
      data, kv_file;
  bool upload_log = false, bug_report = false, disable_profile = false;
  int64_t nmetrics = 0;
};

struct ToolFlags {
  std::string log, ipinfo, dump_samples, parse_lp, parse_kv_file, kv_file,
      change_docker_containers_runtime, ingestion_canary_index;
  bool grokq = false, show_cloud_info = false, workspace_info = false, default_main_conf = false,
       setup_completer_script = false, completer_script = false, json = false, update_ipdb = false,
       remove_apm_auto_inject = false, ingestion_canary = false;
};

// The eleven sets, declared in this order, each set's flags in declaration
// order. The sets point into the value records: the object stays in place.
class SubCommandFlags {
 public:
  explicit SubCommandFlags(std::string_view install_dir);
  SubCommandFlags(const SubCommandFlags&) = delete;
  SubCommandFlags& operator=(const SubCommandFlags&) = delete;

  ImportFlags import_values;
  HqsFlags hqs;
  RunFlags run;
  PipelineFlags pipeline;
  VersionFlags version;
  ServiceFlags service;
  MonitorFlags monitor;
  InstallFlags install;
  CheckFlags check;
  DebugFlags debug;
  ToolFlags tool;

  FlagSet import_set{"import"}, hqs_set{"hqs"}, run_set{"run"}, pipeline_set{"pipeline"},
      version_set{"version"}, service_set{"service"}, monitor_set{"monitor"},
      install_set{"install"}, check_set{"check"}, debug_set{"debug"}, tool_set{"tool"};

  // The sets in declaration order.
  std::vector<FlagSet*> All();
  // The set of a sub-command, or nullptr.
  FlagSet* Find(std::string_view sub_command);
};

SubCommandFlags& SubCommands();

// The agent service's stop command line by operating system.
const std::map<std::string, std::string>& StopCommands();
// The `monitor` sub-command's module abbreviations ("W" -> "halvern").
const std::map<std::string, std::string>& ModuleAbbreviations();
// Parent directory of the agent by platform key ("linux/amd64" -> "/usr/local/").
const std::map<std::string, std::string>& PlatformParentDirs();
// The Linux platform keys the agent is built for.
const std::set<std::string>& LinuxPlatforms();

}  // namespace qv::cmds
