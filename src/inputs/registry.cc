/*
 * Keeps the factory table under one mutex and the instances, information entries, crash counts and
 * digests under another, and answers lookups with copies, so callers work on them with no lock
 * held. Registering a factory flows on into AddConfigInfoPath, which builds one instance to fill
 * the input's information entry; later calls with paths edit that entry's file list. Instances
 * come in through AddInput and leave through RemoveInput or ResetInputs, while StopInputs only
 * terminates them and leaves them listed. The rest turns the information table into JSON and
 * filters the process environment.
 */
#include "inputs/registry.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/go_quote.h"
#include "base/install_paths.h"
#include "base/json_writer.h"
#include "config/main_conf_sample.h"

namespace qv::inputs {

Registry::Registry(std::string confd_dir, std::string main_conf_path)
    : confd_dir_(std::move(confd_dir)),
      main_conf_path_(std::move(main_conf_path)),
      log_(base::SLogger("inputs")) {}

void Registry::Add(const std::string& name, Creator creator) {
  {
    // The block ends this lock before AddConfigInfoPath runs, which takes the same non-recursive
    // mutex again through GetCreator.
    std::lock_guard lock(creators_mu_);
    if (creators_.contains(name)) log_->Fatalf("inputs %s exist(from quorvel)", name);
    creators_.emplace(name, std::move(creator));
  }
  // The creator has to be in the table by now, as the entry is filled from it; the empty path
  // makes the entry without listing a file.
  AddConfigInfoPath(name, "", kPathRegistered);
}

Creator Registry::GetCreator(const std::string& name) const {
  std::lock_guard lock(creators_mu_);
  auto it = creators_.find(name);
  return it == creators_.end() ? Creator() : it->second;
}

std::vector<std::string> Registry::CreatorNames() const {
  std::lock_guard lock(creators_mu_);
  std::vector<std::string> names;
  for (const auto& [name, creator] : creators_) names.push_back(name);
  return names;
}

void Registry::AddInput(const std::string& name, InputInfo info) {
  size_t total = 0;
  {
    std::unique_lock lock(mu_);
    auto& list = inputs_info_[name];
    // The first singleton passes because its list is still empty; a later one returns here, before
    // the log line. The type tested is that of the new instance, not of those listed.
    if (!list.empty() && As<SingletonInput>(info.Input.get()) != nullptr) return;
    list.push_back(std::move(info));
    total = list.size();
  }
  log_->Infof("add input %s, total %d", base::Quote(name), total);
}

void Registry::RemoveInput(const std::string& name, const Input* input) {
  size_t total = 0;
  {
    std::unique_lock lock(mu_);
    auto it = inputs_info_.find(name);
    if (it == inputs_info_.end()) return;
    // When the last instance goes, the name stays in the table with an empty list, so a singleton
    // can be added under it again.
    std::erase_if(it->second, [&](const InputInfo& i) { return i.Input.get() == input; });
    total = it->second.size();
  }
  log_->Debugf("remove input %s, current total %d", name, total);
}

void Registry::ResetInputs() {
  std::unique_lock lock(mu_);
  inputs_info_.clear();
  for (auto& [name, entry] : config_info_.Inputs) {
    entry.ConfigPaths.clear();
    entry.ConfigDir = confd_dir_;
  }
  // With the digests gone, a configuration file loaded before counts as new to CheckDigestOrSet.
  digests_.clear();
}

absl::Status Registry::StopInputs() {
  // Terminate runs without the lock: an input may reach the registry from it.
  for (const auto& [name, list] : InputsInfo()) {
    // The list belongs to the copied table, which lives until the outer loop ends, so an instance
    // that leaves the registry during its own Terminate is still held here.
    for (const InputInfo& info : list) {
      if (info.Input == nullptr) {
        log_->Debugf("skip non-quorvel-input %s", name);
        continue;
      }
      if (auto* v2 = As<InputV2>(info.Input.get())) v2->Terminate();
    }
  }
  return absl::OkStatus();
}

std::vector<InputInfo> Registry::GetInputsByConfKey(std::string_view key) const {
  std::shared_lock lock(mu_);
  std::vector<InputInfo> out;
  // Matches come out in the order of the input names, and within a name in the order added.
  for (const auto& [name, list] : inputs_info_) {
    for (const InputInfo& info : list) {
      if (info.ConfKey == key) out.push_back(info);
    }
  }
  return out;
}

InputsTable Registry::InputsInfo() const {
  std::shared_lock lock(mu_);
  return inputs_info_;
}

Config Registry::NewEntry(const InputRef& sample_source) const {
  Config entry;
  // Without an instance the entry still gets its directory, and its sample and catalog stay empty.
  if (sample_source != nullptr) {
    entry.SampleConfig = sample_source->SampleConfig();
    entry.Catalog = sample_source->Catalog();
  }
  entry.ConfigDir = confd_dir_;
  return entry;
}

void Registry::AddConfigInfoPath(const std::string& name, const std::string& path,
                                 int8_t loaded) {
  // A new entry takes its sample from a fresh instance, built before the lock
  // is taken so that a creator may use the registry.
  std::optional<Config> fresh;
  {
    std::shared_lock lock(mu_);
    if (!config_info_.Inputs.contains(name)) {
      // Between this unlock and the exclusive lock below another thread may add the same entry,
      // which is why the name is looked up a second time.
      lock.unlock();
      if (Creator creator = GetCreator(name)) fresh = NewEntry(creator());
    }
  }
  std::unique_lock lock(mu_);
  auto it = config_info_.Inputs.find(name);
  if (it == config_info_.Inputs.end()) {
    // Reached with nothing built when the name has no creator: the call then leaves the table as
    // it was. If another thread's entry got in first, the one built here is dropped and the path
    // is applied to the existing entry below.
    if (!fresh) return;
    it = config_info_.Inputs.emplace(name, std::move(*fresh)).first;
    if (!path.empty()) it->second.ConfigPaths.push_back({loaded, path});
    return;
  }
  auto& paths = it->second.ConfigPaths;
  // An empty path clears the list, whatever `loaded` is.
  if (path.empty()) {
    paths.clear();
    return;
  }
  auto known = std::find_if(paths.begin(), paths.end(),
                            [&](const ConfigPathStat& p) { return p.Path == path; });
  if (known != paths.end()) {
    known->Loaded = loaded;
  } else {
    paths.push_back({loaded, path});
  }
}

void Registry::DeleteConfigInfoPath(const std::string& name, const std::string& path) {
  std::unique_lock lock(mu_);
  auto it = config_info_.Inputs.find(name);
  if (it == config_info_.Inputs.end()) return;
  std::erase_if(it->second.ConfigPaths, [&](const ConfigPathStat& p) { return p.Path == path; });
}

void Registry::SetQuorvelConfig() {
  std::string sample = config::MainConfSample("not-set");
  std::unique_lock lock(mu_);
  if (config_info_.Quorvel) return;
  Config entry;
  entry.ConfigPaths.push_back({kPathLoaded, main_conf_path_});
  entry.ConfigDir = confd_dir_;
  entry.SampleConfig = std::move(sample);
  config_info_.Quorvel = std::move(entry);
}

void Registry::UpdateQuorvelConfigInfo(int8_t loaded) {
  std::unique_lock lock(mu_);
  if (config_info_.Quorvel && config_info_.Quorvel->ConfigPaths.size() == 1) {
    config_info_.Quorvel->ConfigPaths[0].Loaded = loaded;
  }
}

ConfigInfoItem Registry::ConfigInfo() const {
  std::shared_lock lock(mu_);
  return config_info_;
}

void Registry::AddPanic(const std::string& name) {
  std::unique_lock lock(mu_);
  ++panics_[name];
}

int64_t Registry::PanicCount(const std::string& name) const {
  std::shared_lock lock(mu_);
  // A find rather than operator[], since a shared lock does not allow the insertion operator[]
  // makes for an unknown name.
  auto it = panics_.find(name);
  return it == panics_.end() ? 0 : it->second;
}

bool Registry::CheckDigestOrSet(const std::string& digest) {
  std::unique_lock lock(mu_);
  // The insertion fails for a digest already present, hence the negation. Test and record share
  // one exclusive lock, so of two threads bringing the same new digest just one gets false.
  return !digests_.insert(digest).second;
}

namespace {

void WriteConfig(base::JsonWriter& w, const Config& c) {
  w.BeginObject().Key("config_paths").BeginArray();
  for (const ConfigPathStat& p : c.ConfigPaths) {
    w.BeginObject().Key("loaded").Int(p.Loaded).Key("path").String(p.Path).EndObject();
  }
  w.EndArray()
      .Key("sample_config")
      .String(c.SampleConfig)
      .Key("catalog")
      .String(c.Catalog)
      .Key("config_dir")
      .String(c.ConfigDir)
      .EndObject();
}

}  // namespace

std::string ConfigInfoItem::ToJson() const {
  base::JsonWriter w;
  w.BeginObject().Key("inputs").BeginObject();
  for (const auto& [name, entry] : Inputs) {
    w.Key(name);
    WriteConfig(w, entry);
  }
  w.EndObject().Key("quorvel");
  if (Quorvel) {
    WriteConfig(w, *Quorvel);
  } else {
    w.Null();
  }
  w.EndObject();
  auto out = w.Finish();
  // A writer error comes out as an empty text, not as partial JSON.
  return out.ok() ? *out : std::string();
}

Registry& DefaultRegistry() {
  // Built on the first call, which the language makes safe across threads, and not deleted, so it
  // stays usable while static objects are destroyed at exit.
  static Registry* r = new Registry(base::Paths().ConfdDir, base::Paths().MainConfPath);
  return *r;
}

std::map<std::string, std::string> GetEnvs(const char* const* env) {
  if (env == nullptr) env = ::environ;
  std::map<std::string, std::string> out;
  // The process's own list can be null as well, so the pointer is tested along with the entry.
  for (; env != nullptr && *env != nullptr; ++env) {
    std::string_view entry(*env);
    if (!entry.starts_with("ENV_") && !entry.starts_with("QV_")) continue;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // In "ENV_A=1=2" the first "=" is at 5, giving the name ENV_A and the value 1=2. Of a repeated
    // name the first value stays, as emplace does not overwrite.
    out.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

}  // namespace qv::inputs
