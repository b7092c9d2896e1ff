#pragma once
// The process-wide input registry: the factory table (one Creator per input
// name), the instance table (the configured instances of each input), the
// configuration-information table shown by the HTTP API, the runner's crash
// counts and the digests of the configuration files already loaded.
//
// Locking: one reader-writer lock guards everything but the factory table,
// which has a lock of its own. The registry never holds either lock while it
// calls into an input or a creator: StopInputs terminates a snapshot of the
// instances, and AddConfigInfoPath builds a new instance before it takes the
// lock. So an input may call back into the registry from Terminate, from its
// creator or from anything the runner calls (see runner.h).
//
// RemoveInput removes by identity: the instances a caller removes are the
// registry's own records (GetInputsByConfKey), so the same object is the test.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/logger.h"
#include "inputs/input.h"

namespace qv::inputs {

// Loaded values of a ConfigPathStat.
inline constexpr int8_t kPathRegistered = 0;  // known only
inline constexpr int8_t kPathLoaded = 1;      // loaded by the configuration loader
inline constexpr int8_t kPathSaved = 2;       // written by the HTTP API, not loaded yet

struct ConfigPathStat {
  int8_t Loaded = kPathRegistered;
  std::string Path;
};

// The information entry of one input (or of the main configuration file).
struct Config {
  std::vector<ConfigPathStat> ConfigPaths;  // in the order added
  std::string SampleConfig;
  std::string Catalog;
  std::string ConfigDir;
};

struct ConfigInfoItem {
  std::map<std::string, Config> Inputs;
  std::optional<Config> Quorvel;  // absent until SetQuorvelConfig
  // {"inputs":{name:{"config_paths":[{"loaded":n,"path":...}],"sample_config":...,
  // "catalog":...,"config_dir":...}},"quorvel":{...} or null}
  std::string ToJson() const;
};

using InputsTable = std::map<std::string, std::vector<InputInfo>>;

class Registry {
 public:
  // `confd_dir` is the input configuration directory; `main_conf_path` the
  // main configuration file (for the quorvel entry).
  Registry(std::string confd_dir, std::string main_conf_path);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Registers a creator and makes the input's information entry. A name
  // registered twice is a programming error: a fatal log line
  // "inputs %s exist(from quorvel)" ends the process.
  void Add(const std::string& name, Creator creator);
  // The creator of `name`, or an empty function.
  Creator GetCreator(const std::string& name) const;
  std::vector<std::string> CreatorNames() const;

  // Appends an instance; a second instance of a singleton input is ignored.
  void AddInput(const std::string& name, InputInfo info);
  // Drops every instance of `name` whose input is `input`, keeping the order.
  void RemoveInput(const std::string& name, const Input* input);
  // Empties the instance table, every entry's file list and the digest set;
  // the entries' samples and catalogs, the crash counts and the main-file
  // entry stay. Running inputs are not touched.
  void ResetInputs();
  // Terminates every instance that implements InputV2. Always OK.
  absl::Status StopInputs();
  std::vector<InputInfo> GetInputsByConfKey(std::string_view key) const;
  // A copy of the instance table.
  InputsTable InputsInfo() const;

  void AddConfigInfoPath(const std::string& name, const std::string& path, int8_t loaded);
  void DeleteConfigInfoPath(const std::string& name, const std::string& path);
  // Creates the main-file entry once; its sample is the main configuration's
  // commented template.
  void SetQuorvelConfig();
  // Sets the Loaded of the main-file entry when it lists exactly one path.
  void UpdateQuorvelConfigInfo(int8_t loaded);
  ConfigInfoItem ConfigInfo() const;

  void AddPanic(const std::string& name);
  int64_t PanicCount(const std::string& name) const;

  // The duplicate check of the configuration loader: true when `digest` was
  // seen since the last ResetInputs, else records it and returns false.
  bool CheckDigestOrSet(const std::string& digest);

  const std::string& ConfdDir() const { return confd_dir_; }
  // The "inputs" logger (tests point it at a capture).
  base::Logger& Log() const { return *log_; }

 private:
  Config NewEntry(const InputRef& sample_source) const;

  const std::string confd_dir_;
  const std::string main_conf_path_;
  std::shared_ptr<base::Logger> log_;

  mutable std::mutex creators_mu_;
  std::map<std::string, Creator> creators_;

  mutable std::shared_mutex mu_;
  InputsTable inputs_info_;
  ConfigInfoItem config_info_;
  std::map<std::string, int64_t> panics_;
  std::set<std::string> digests_;
};

// The registry of the process, over the install layout's conf.d.
Registry& DefaultRegistry();

// The process environment's ENV_ and QV_ variables, name to value, split at
// the first "="; entries without "=" are skipped. `env` is a
// null-terminated list of NAME=VALUE texts; null reads the process's own.
std::map<std::string, std::string> GetEnvs(const char* const* env = nullptr);

}  // namespace qv::inputs
