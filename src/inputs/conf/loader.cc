/*
 * Turns *.conf files into input instances. A full load runs from LoadInputsConfFromDirs through
 * LoadInputConf, LoadSingleConfFile, LoadSingleConf and GetInputsFromConfData to ConstructInput,
 * narrowing from root to file, text and single table, and the registry receives the result.
 * ReloadCheckInputCfg joins that path at LoadSingleConfFile and returns the instances instead of
 * registering them. ReloadKVConf joins it at GetInputsFromConfData, with text already rendered.
 * The configuration key made in LoadSingleConf ties a template to its instances, and kv_keys_
 * tells the next full load which templates to withdraw.
 */
#include "inputs/conf/loader.h"

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/go_quote.h"
#include "base/status.h"
#include "base/xid.h"
#include "confenv/process_key.h"
#include "confenv/read_file.h"
#include "confenv/secret_log.h"
#include "inputs/conf/configurable.h"
#include "inputs/conf/search_dir.h"
#include "inputs/conf/toml_tables.h"
#include "kv/kv_metrics.h"

namespace qv::inputs::conf {
namespace {

base::Logger& Log() { return confenv::ConfEnvLogger(); }

// Go's %+#v of a list of texts: []string{"a", "b"}.
std::string GoStringList(const std::vector<std::string>& list) {
  std::vector<std::string> quoted;
  for (const std::string& s : list) quoted.push_back(base::Quote(s));
  return absl::StrFormat("[]string{%s}", absl::StrJoin(quoted, ", "));
}

// Instances under one name come from the same creator, so callers test just the first of a list.
bool IsSingleton(const InputInfo& info) { return As<SingletonInput>(info.Input.get()) != nullptr; }

}  // namespace

std::string NewConfKey() { return base::XID("kv_config_"); }

std::string Sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  // Two digits per byte keep leading zeros, 0x0a giving "0a", so the 32 bytes make 64 characters.
  for (unsigned int i = 0; i < len; ++i) absl::StrAppendFormat(&out, "%02x", md[i]);
  return out;
}

Loader::Loader(LoaderOptions options) : opt_(std::move(options)) {}

void Loader::LoadInputsConfFromDirs(const std::vector<std::string>& roots) {
  // The reset must come first: it also forgets the digests, and without that each unchanged file
  // would pass for a copy and be skipped.
  opt_.registry->ResetInputs();
  // Templates of the last load go before new ones are registered. Left in place, they would pile
  // up with each reload and rebuild instances under keys of an earlier load.
  for (const std::string& key : kv_keys_) opt_.kv->Unregister("input", key);
  kv_keys_.clear();
  Log().Infof("load input confs from [%s]", absl::StrJoin(roots, " "));
  const auto& defaults = opt_.default_enabled_inputs;
  for (const std::string& root : roots) {
    for (auto& [name, instances] : LoadInputConf(root)) {
      // With "-prom" in the list, the prom instances are dropped here, after their files were read
      // and decoded.
      if (std::find(defaults.begin(), defaults.end(), "-" + name) != defaults.end()) {
        Log().Infof("input %s disabled", base::Quote(name));
        continue;
      }
      for (InputInfo& info : instances) {
        Log().Infof("load input %s from conf file", base::Quote(name));
        opt_.registry->AddInput(name, std::move(info));
      }
    }
  }
  // Runs after the files and does not look at what they gave: an input with one table in a file
  // and its name in the defaults ends up with two instances.
  if (opt_.git_mode && opt_.git_mode()) {
    Log().Infof("DefaultEnabledInputs: %s", absl::StrJoin(defaults, ","));
    EnableDefaultInputs(defaults);
  }
}

void Loader::EnableDefaultInputs(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // "-name" entries and unknown names have no creator.
    Creator creator = opt_.registry->GetCreator(name);
    if (!creator) continue;
    // The instance made here serves only to supply its sample text. That text skips the digest
    // check, but a template in it is rendered and registered like one from a file.
    absl::StatusOr<InputsTable> table = LoadSingleConf(creator()->SampleConfig());
    if (!table.ok()) {
      Log().Errorf("LoadSingleConf failed: %s", table.status().message());
      continue;
    }
    for (auto& entry : *table) {
      for (InputInfo& info : entry.second) {
        Log().Infof("add input name: %s ", name);
        opt_.registry->AddInput(name, std::move(info));
      }
    }
  }
}

// Goes through all files before it answers, so one error lists all problems, joined by "; ". A
// single problem withholds the instances of the good files too.
absl::StatusOr<std::vector<InputInfo>> Loader::ReloadCheckInputCfg(
    const std::vector<std::string>& roots) {
  std::vector<InputInfo> all;
  std::vector<std::string> problems;
  for (const std::string& root : roots) {
    for (const std::string& path : SearchDir(root, ".conf", {".git"})) {
      if (path == opt_.main_conf_path) continue;
      std::vector<std::string> refused;
      // Passing true means the digest is neither compared nor recorded, so a check does not make
      // the following load skip files. Pass::kCheck keeps templates out of the store.
      absl::StatusOr<InputsTable> file = LoadSingleConfFile(path, true, &refused, Pass::kCheck);
      // A file ends up with either its own error or the causes of its refused tables, since both
      // go through the same list.
      if (!file.ok()) refused.push_back(std::string(file.status().message()));
      for (const std::string& cause : refused) problems.push_back(absl::StrCat(path, ": ", cause));
      if (!file.ok()) continue;
      for (auto& [name, instances] : *file) {
        for (InputInfo& info : instances) all.push_back(std::move(info));
      }
    }
  }
  if (!problems.empty()) return absl::InvalidArgumentError(absl::StrJoin(problems, "; "));
  return all;
}

void Loader::SetDefaultEnabledInputs(std::vector<std::string> names) {
  opt_.default_enabled_inputs = std::move(names);
}

// Merges the files of one root by input name. A failing file costs only its own instances.
InputsTable Loader::LoadInputConf(const std::string& root) {
  const std::vector<std::string> paths = SearchDir(root, ".conf", {".git"});
  Log().Infof("find %d confs: %s", paths.size(), GoStringList(paths));
  InputsTable table;
  for (const std::string& path : paths) {
    if (path == opt_.main_conf_path) {
      Log().Infof("ignore main configure %s", base::Quote(path));
      continue;
    }
    absl::StatusOr<InputsTable> file = LoadSingleConfFile(path, false);
    if (!file.ok()) {
      Log().Warnf("load conf(%s) failed: %s, ignored", path, file.status().message());
      continue;
    }
    for (auto& [name, instances] : *file) {
      std::vector<InputInfo>& list = table[name];
      // An earlier file already supplied the singleton, so this file's instances are dropped and
      // its path is not recorded for that input.
      if (!list.empty() && IsSingleton(list.front())) {
        Log().Warnf("the collector [%s] is singleton, allow only one instant running", name);
        continue;
      }
      // The same rule within one file: two [[inputs.host]] tables leave the first.
      if (instances.size() > 1 && IsSingleton(instances.front())) {
        Log().Warnf(
            "the collector [%s] is singleton but finding multi instant config, reserve the first "
            "only",
            name);
        instances.resize(1);
      }
      for (InputInfo& info : instances) list.push_back(std::move(info));
      opt_.registry->AddConfigInfoPath(name, path, kPathLoaded);
    }
  }
  std::erase_if(table, [](const auto& entry) { return entry.second.empty(); });
  return table;
}

// Reads, checks for a copy, substitutes, then decodes. A copy is not an error: it returns an empty
// table with an OK status.
absl::StatusOr<InputsTable> Loader::LoadSingleConfFile(const std::string& path,
                                                       bool skip_dup_check,
                                                       std::vector<std::string>* refused,
                                                       Pass pass) {
  absl::StatusOr<std::string> bytes = confenv::ReadWholeFile(path);
  if (!bytes.ok()) {
    Log().Errorf("os.ReadFile: %s", bytes.status().message());
    return bytes.status();
  }
  // The digest covers the bytes as stored, before substitution. Files that differ only in "$A" and
  // "$B" both load, even when the two variables hold the same value.
  if (!skip_dup_check && opt_.registry->CheckDigestOrSet(Sha256Hex(*bytes))) {
    Log().Warnf("the config file [%s] has same check sum with previouslly loaded file, ignore",
                path);
    return InputsTable();
  }
  // Environment values go in first, so the decoding of encrypted references sees the text that
  // results. Templates are rendered last, in LoadSingleConf.
  const std::string text =
      confenv::DecodeEncs(confenv::FeedEnvs(*bytes, opt_.env), confenv::ProcessKey());
  return LoadSingleConf(text, refused, pass);
}

// The instances of one text share one new key. For a template, the text handed to the store
// already has its environment and encrypted references replaced, so a later change of values does
// not read them again.
absl::StatusOr<InputsTable> Loader::LoadSingleConf(std::string_view text,
                                                   std::vector<std::string>* refused, Pass pass) {
  const bool is_template = kv::IsKVTemplate(text);
  std::string rendered(text);
  if (is_template) {
    absl::StatusOr<std::string> r = opt_.kv->ReplaceKV(text);
    if (!r.ok()) return base::Wrap("defaultKV.ReplaceKV", r.status());
    rendered = *std::move(r);
  }
  const std::string key = NewConfKey();
  absl::StatusOr<InputsTable> table = GetInputsFromConfData(key, rendered, refused);
  // The result in table is not looked at yet: a template whose present rendering does not parse is
  // registered all the same, and a change of values can still bring its inputs up.
  if (is_template && pass == Pass::kLoad) {
    // The callback holds a bare pointer to this loader, which must stay alive and in place while
    // the template is registered.
    absl::Status s = opt_.kv->Register(
        "input", text,
        [this](const std::map<std::string, std::string>& c) { return ReloadKVConf(c); },
        kv::KVRegisterOption{
            .IsMultiConf = true, .IsUnRegisterBeforeReload = false, .ConfName = key});
    if (s.ok()) {
      // Only successful registrations are noted, as only these need an Unregister at the next
      // load.
      kv_keys_.push_back(key);
    } else {
      Log().Errorf("register kv failed: %s", s.message());
    }
  }
  if (!table.ok()) return base::Wrap("getInputsFromConfData", table.status());
  return table;
}

// Fails only when the text does not parse as a whole. Foreign keys, unknown inputs and values of
// the wrong type are logged and passed over, so an OK result may be an empty table.
absl::StatusOr<InputsTable> Loader::GetInputsFromConfData(const std::string& key,
                                                          std::string_view text,
                                                          std::vector<std::string>* refused) {
  absl::StatusOr<InputsDocument> doc = SplitInputs(text);
  if (!doc.ok()) {
    Log().Warnf("bstoml.Decode: %s, ignored", doc.status().message());
    return doc.status();
  }
  for (const std::string& k : doc->other_keys) {
    Log().Warnf("ingore none input conf: %s, ignored", k);
  }
  if (!doc->inputs_bad_type.empty()) {
    Log().Warnf("ignore %s, got type %s", "inputs", doc->inputs_bad_type);
  }
  InputsTable table;
  for (const InputEntry& entry : doc->inputs) {
    const Creator creator = opt_.registry->GetCreator(entry.name);
    if (!creator) {
      Log().Warnf("unknown input: %s, ignored", entry.name);
      continue;
    }
    if (!entry.bad_type.empty()) {
      Log().Warnf("unexpect input conf, got type %s, ignored", entry.bad_type);
      continue;
    }
    for (const std::string& t : entry.tables) {
      absl::StatusOr<InputInfo> info = ConstructInput(key, t, creator);
      if (!info.ok()) {
        Log().Errorf("constructInput: %s, ignored", info.status().message());
        // Reads like "prom: bad value"; ReloadCheckInputCfg puts the path in front.
        if (refused) refused->push_back(absl::StrCat(entry.name, ": ", info.status().message()));
        continue;
      }
      // ConstructInput does not know the name, so it is set here, before the instance is moved
      // into the table.
      info->Name = entry.name;
      table[entry.name].push_back(*std::move(info));
    }
  }
  return table;
}

// An input that does not implement ConfigurableInput is not an error; its table is kept in
// ParsedConfig but not decoded.
absl::StatusOr<InputInfo> Loader::ConstructInput(const std::string& key, const std::string& table,
                                                 const Creator& creator) {
  InputRef input = creator();
  if (auto* c = dynamic_cast<ConfigurableInput*>(input.get()); c != nullptr) {
    if (absl::Status s = c->DecodeConfig(table); !s.ok()) {
      Log().Errorf("Decode: %s", s.message());
      return s;
    }
  }
  return InputInfo{.Input = std::move(input), .ParsedConfig = table, .ConfKey = key};
}

// Replaces the instances of each changed configuration: the old ones are stopped and removed
// before the new text is decoded. The new ones carry the same key, so the next change finds them
// again.
absl::Status Loader::ReloadKVConf(const std::map<std::string, std::string>& confs) {
  bool restart_http = false;
  for (const auto& [key, text] : confs) {
    for (const InputInfo& old : opt_.registry->GetInputsByConfKey(key)) {
      if (auto* v2 = As<InputV2>(old.Input.get())) v2->Terminate();
      // Only noted here, so several HTTP inputs among the old instances cost one restart, after
      // the loop.
      if (As<HTTPInput>(old.Input.get()) != nullptr) restart_http = true;
      opt_.registry->RemoveInput(old.Name, old.Input.get());
    }
    absl::StatusOr<InputsTable> table = GetInputsFromConfData(key, text);
    if (!table.ok()) {
      Log().Warnf("getInputsFromConfData failed: %s, ignored", table.status().message());
      return absl::OkStatus();
    }
    for (auto& [name, instances] : *table) {
      Log().Infof("kv reload, start input: %s", name);
      for (InputInfo& info : instances) {
        kv::KVInputReloadTotal()->WithLabelValues({info.Name})->Inc();
        kv::KVInputLastReloadTimestamp()
            ->WithLabelValues({info.Name})
            ->Set(static_cast<double>(std::time(nullptr)));
        if (opt_.run_input) opt_.run_input(info);
        // The name is copied out because info is moved in the same call that needs it.
        const std::string n = info.Name;
        opt_.registry->AddInput(n, std::move(info));
      }
    }
  }
  if (restart_http) {
    if (opt_.restart_http_server) {
      Log().Infof("restart http server because of kv changed");
      opt_.restart_http_server();
    } else {
      Log().Warnf("restart http server not set");
    }
  }
  return absl::OkStatus();
}

}  // namespace qv::inputs::conf
