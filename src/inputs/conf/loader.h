#pragma once
// The loader of input configuration files: finds the *.conf files under a
// configuration root, skips a file whose bytes were already loaded since the
// registry's last reset (SHA-256), substitutes environment and encrypted
// references, renders key-value templates (and registers them with the
// store under the watcher "input", so that a change of the values rebuilds
// their instances), decodes the "inputs" tables into instances of the
// registered inputs, and applies the singleton and "-name" rules.
//
// No file, table or instance stops a load: each problem is logged and
// skipped. Two full loads must not overlap; the caller serialises them.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "confenv/substitute.h"
#include "inputs/registry.h"
#include "kv/kv_store.h"

namespace qv::inputs::conf {

struct LoaderOptions {
  Registry* registry = nullptr;
  kv::KV* kv = nullptr;
  confenv::EnvLookup env;                           // the process environment in the agent
  std::string main_conf_path;                       // never loaded as an input file
  std::vector<std::string> default_enabled_inputs;  // "-name" disables an input
  // Whether a git repository is in force, asked at each load: the default
  // inputs then also start from their sample configurations.
  std::function<bool()> git_mode;
  // Starts one instance rebuilt after a key-value change (the runner's RunInput).
  std::function<void(const InputInfo&)> run_input;
  // Restarts the agent's HTTP server; may be empty.
  std::function<void()> restart_http_server;
};

class Loader {
 public:
  explicit Loader(LoaderOptions options);

  // Rebuilds the registry's instances from every root: ResetInputs, then the
  // files of each root in order, then (in git mode) the default inputs.
  void LoadInputsConfFromDirs(const std::vector<std::string>& roots);
  // The check before a reload: every instance under the roots, not
  // registered and nothing recorded but templates. Every file is read, also
  // one unchanged since the last load, so a file that still does not load
  // is found again. A file that cannot be read or parsed, or an instance
  // whose table does not decode, fails the check with "<path>: <cause>" for
  // each (an input this agent does not carry is only logged, as in a load).
  absl::StatusOr<std::vector<InputInfo>> ReloadCheckInputCfg(
      const std::vector<std::string>& roots);
  // "-name" entries of the next loads.
  void SetDefaultEnabledInputs(std::vector<std::string> names);

  // A load registers its templates with the key-value store, replacing
  // those of the load before; a check registers nothing.
  enum class Pass { kLoad, kCheck };

  InputsTable LoadInputConf(const std::string& root);
  // `refused`, when given, gets the cause of every instance passed over
  // because its table does not decode.
  absl::StatusOr<InputsTable> LoadSingleConfFile(const std::string& path, bool skip_dup_check,
                                                 std::vector<std::string>* refused = nullptr,
                                                 Pass pass = Pass::kLoad);
  absl::StatusOr<InputsTable> LoadSingleConf(std::string_view text,
                                             std::vector<std::string>* refused = nullptr,
                                             Pass pass = Pass::kLoad);
  absl::StatusOr<InputsTable> GetInputsFromConfData(const std::string& key, std::string_view text,
                                                    std::vector<std::string>* refused = nullptr);
  absl::StatusOr<InputInfo> ConstructInput(const std::string& key, const std::string& table,
                                           const Creator& creator);

  // The reload of template configurations after a change of the values:
  // configuration key -> newly rendered text. Always OK.
  absl::Status ReloadKVConf(const std::map<std::string, std::string>& confs);

 private:
  void EnableDefaultInputs(const std::vector<std::string>& names);

  LoaderOptions opt_;
  // The template keys the last load registered.
  std::vector<std::string> kv_keys_;
};

// "kv_config_" and a new unique id.
std::string NewConfKey();

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);

}  // namespace qv::inputs::conf
