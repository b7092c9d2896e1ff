#pragma once
// The install directory and every path under it, fixed when the program
// starts, plus the other process-wide values of the agent that are set once
// at start: the exit signal, the write-route table, documentation legends,
// the edition switches and host name, and the summary objectives.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv::base {

class Sem;

// Every path derived from one install directory, normalised lexically.
struct InstallLayout {
  static InstallLayout For(std::string_view install_dir);

  std::string InstallDir;
  std::string DataDir, DataRUMDir, ConfdDir, PipelineConfdDir, RecorderDir, GitReposDir,
      PythonDDir, PythonCoreDir, PipelineRemoteDir, LegacyMainConfPath, MainConfPath,
      MainConfSamplePath, PidFile, KVPath, PipelineDir, TemplateDir, PipelinePatternDir, CacheDir,
      SocketPath;
};

// The table of install directories by "os/arch".
const std::map<std::string, std::string>& InstallDirByPlatform();

// The layout of this build's platform ("/usr/local/quorvel" on Linux).
const InstallLayout& Paths();
const std::string& InstallDir();

// Creates the working directories of `layout` (0755, with parents) and one
// directory per category under the pipeline directory. The first directory
// that cannot be made is a fatal log line: "create %s failed: %s".
void InitDirs(const InstallLayout& layout = Paths());

// A non-empty absolute path is returned unchanged; anything else is joined
// under the cache directory.
std::string JoinToCacheDir(std::string_view path, const InstallLayout& layout = Paths());

// Lexical path clean-up: repeated separators, "." and ".." resolved, no
// trailing separator ("" becomes ".").
std::string CleanPath(std::string_view path);

// Write route to category name ("/v1/write/metrics" -> "metric").
const std::map<std::string, std::string>& WriteRouteCategories();

// The process-wide exit signal: every long wait ends when it closes.
Sem& Exit();

// Documentation legends that inputs report as their platforms.
inline constexpr std::string_view LegendLinux = ":fontawesome-brands-linux:";
inline constexpr std::string_view LegendWindows = ":fontawesome-brands-windows:";
inline constexpr std::string_view LegendMacOS = ":fontawesome-brands-apple:";
inline constexpr std::string_view LegendKubernetes = ":material-kubernetes:";
inline constexpr std::string_view LegendDocker = ":material-docker:";
inline constexpr std::string_view LegendElection =
    " \u00b7 [:fontawesome-solid-flag-checkered:](../quorvel/index.md#legends \"Election Enabled\")";
const std::vector<std::string>& AllPlatformLegends();
const std::vector<std::string>& AllPlatformLegendsWithElection();

// Switches and host name, written once while the agent starts.
struct AgentSwitches {
  std::string GlobalHostName = "not-set";
  bool AutoUpdate = false;
  bool DockerMode = false;
  bool LiteEdition = false;
  bool SordaneEdition = false;
};
AgentSwitches& Switches();

// Summary objectives: quantile -> allowed error.
using Objectives = std::map<double, double>;
const Objectives& DefaultObjectives();
const Objectives& MedianOnlyObjectives();
const Objectives& PreciseP99Objectives();
const Objectives& PreciseP999Objectives();

}  // namespace qv::base
