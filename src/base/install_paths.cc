/*
 * Holds the agent's process-wide paths, tables and switches, and creates its working directories.
 * The platform string selects an install directory, InstallLayout::For derives the other paths
 * from it through Join and CleanPath, and Paths keeps that layout for the process. The accessors
 * use function-local statics, built on first call, so they may call one another without depending
 * on initialisation order across files.
 */
#include "base/install_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/build_info.h"
#include "base/logger.h"
#include "base/logger_setup.h"
#include "base/sem.h"

namespace qv::base {
namespace {

// An empty base adds no separator, so joining "" and "data" gives the relative "data" rather than
// "/data".
std::string Join(std::string_view a, std::string_view b) {
  std::string joined(a);
  if (!joined.empty()) joined += '/';
  joined += b;
  return CleanPath(joined);
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  // Views into the argument, used as a stack: "a/./b/.." pushes a, skips ".", pushes b and pops
  // it, leaving "a".
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    // Steps over the separator; after the last part i is one past the size, which ends the loop.
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." can cancel only a real name. With none left it is kept in a relative path, so
      // "../../a" is unchanged, and dropped under the root, so "/../a" becomes "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // A relative path that cancels out, such as "a/..", leaves nothing and becomes "."; a rooted one
  // still has its "/".
  return out.empty() ? "." : out;
}

const std::map<std::string, std::string>& InstallDirByPlatform() {
  static const std::map<std::string, std::string> table = {
      {"windows/amd64", "C:\\Program Files\\quorvel"},
      {"windows/386", "C:\\Program Files (x86)\\quorvel"},
      {"linux/arm", "/usr/local/quorvel"},
      {"linux/arm64", "/usr/local/quorvel"},
      {"linux/amd64", "/usr/local/quorvel"},
      {"linux/386", "/usr/local/quorvel"},
      {"darwin/amd64", "/usr/local/quorvel"},
      {"darwin/arm64", "/usr/local/quorvel"},
  };
  return table;
}

InstallLayout InstallLayout::For(std::string_view install_dir) {
  InstallLayout l;
  // Stored as given; only the paths derived from it are cleaned.
  l.InstallDir = std::string(install_dir);
  const std::string& in = l.InstallDir;
  // DataDir, ConfdDir, PythonDDir and PipelineDir must each be set before the paths built on them,
  // or those would be joined to an empty base.
  l.DataDir = Join(in, "data");
  l.DataRUMDir = Join(l.DataDir, "rum");
  l.ConfdDir = Join(in, "conf.d");
  l.PipelineConfdDir = Join(in, "pipeline_confd");
  l.RecorderDir = Join(in, "recorder");
  l.GitReposDir = Join(in, "gitrepos");
  l.PythonDDir = Join(in, "python.d");
  l.PythonCoreDir = Join(l.PythonDDir, "core");
  l.PipelineRemoteDir = Join(in, "pipeline_remote");
  l.LegacyMainConfPath = Join(in, "quorvel.conf");
  l.MainConfPath = Join(l.ConfdDir, "quorvel.conf");
  l.MainConfSamplePath = Join(l.ConfdDir, "quorvel.conf.sample");
  l.PidFile = Join(in, ".pid");
  l.KVPath = Join(l.DataDir, ".kv");
  l.PipelineDir = Join(in, "pipeline");
  l.TemplateDir = Join(in, "template");
  l.PipelinePatternDir = Join(l.PipelineDir, "pattern");
  l.CacheDir = Join(in, "cache");
  l.SocketPath = Join(in, "quorvel.sock");
  return l;
}

const InstallLayout& Paths() {
  static const InstallLayout layout = InstallLayout::For(InstallDir());
  return layout;
}

const std::string& InstallDir() {
  static const std::string dir = [] {
    auto it = InstallDirByPlatform().find(std::string(OSArch()));
    // A platform missing from the table gives an empty string, which makes every derived path
    // relative to the working directory.
    return it == InstallDirByPlatform().end() ? std::string() : it->second;
  }();
  return dir;
}

void InitDirs(const InstallLayout& layout) {
  static constexpr std::string_view kCategoryDirs[] = {
      "metric", "network", "keyevent", "object", "custom_object",
      "logging", "tracing", "rum", "security", "profiling"};
  // Not every directory of the layout is made here: RecorderDir, PipelineConfdDir, TemplateDir and
  // PythonCoreDir are left out.
  std::vector<std::string> dirs = {layout.DataDir,     layout.DataRUMDir,         layout.ConfdDir,
                                   layout.PipelineDir, layout.PipelinePatternDir, layout.GitReposDir,
                                   layout.PythonDDir,  layout.PipelineRemoteDir,  layout.CacheDir};
  for (std::string_view c : kCategoryDirs) dirs.push_back(Join(layout.PipelineDir, c));
  for (const std::string& dir : dirs) {
    if (absl::Status st = MkdirAll(dir, 0755); !st.ok()) {
      SLogger("quorvel")->Fatalf("create %s failed: %s", dir, st.message());
    }
  }
}

std::string JoinToCacheDir(std::string_view path, const InstallLayout& layout) {
  // Returned before any clean-up, so "/var/../x" keeps its "..". An empty path goes on to Join,
  // which yields the cache directory itself.
  if (!path.empty() && path.front() == '/') return std::string(path);
  return Join(layout.CacheDir, path);
}

const std::map<std::string, std::string>& WriteRouteCategories() {
  static const std::map<std::string, std::string> table = [] {
    // Two routes share the "metric" category. With the nine added below, whose route ends in the
    // category name, the table has eleven routes for ten categories.
    std::map<std::string, std::string> t = {{"/v1/write/metrics", "metric"},
                                            {"/v1/write/metric", "metric"}};
    for (std::string_view c : {"network", "keyevent", "object", "custom_object", "logging",
                               "tracing", "rum", "security", "profiling"}) {
      t["/v1/write/" + std::string(c)] = std::string(c);
    }
    return t;
  }();
  return table;
}

Sem& Exit() {
  static Sem* exit = new Sem();  // never destroyed: tasks may watch it during shutdown
  return *exit;
}

const std::vector<std::string>& AllPlatformLegends() {
  static const std::vector<std::string> legends = {
      std::string(LegendLinux), std::string(LegendWindows), std::string(LegendMacOS),
      std::string(LegendKubernetes), std::string(LegendDocker)};
  return legends;
}

const std::vector<std::string>& AllPlatformLegendsWithElection() {
  static const std::vector<std::string> legends = [] {
    // Copies the shared list and adds the election legend last, so the first five positions match
    // in both lists.
    std::vector<std::string> l = AllPlatformLegends();
    l.emplace_back(LegendElection);
    return l;
  }();
  return legends;
}

AgentSwitches& Switches() {
  // One mutable object handed out by reference with no lock, so writes belong in start-up, before
  // other threads read it.
  static AgentSwitches switches;
  return switches;
}

const Objectives& DefaultObjectives() {
  static const Objectives o = {{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.01}};
  return o;
}
const Objectives& MedianOnlyObjectives() {
  static const Objectives o = {{0.5, 0.05}};
  return o;
}
const Objectives& PreciseP99Objectives() {
  // Differs from the default set only at 0.99, where the allowed error is ten times smaller.
  static const Objectives o = {{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}};
  return o;
}
const Objectives& PreciseP999Objectives() {
  static const Objectives o = {{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}, {0.999, 0.0001}};
  return o;
}

}  // namespace qv::base
