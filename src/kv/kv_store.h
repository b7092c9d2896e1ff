#pragma once
// The key-value store behind configuration templates: the values a fetch has
// pulled, and the templates registered by watchers so that a change of the
// values can render them again and hand the new texts to the watcher.
//
// Rendering uses TextTemplate with the store's values ("{{.key}}", a missing
// key gives ""). Register holds the store's lock for its whole run;
// ReplaceKV reads the values under the shared lock. A watcher lives from its
// first registration to the end of the process.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "kv/text_template.h"

namespace qv::kv {

// Gets configuration name -> newly rendered text.
using KVReloadFunc = std::function<absl::Status(const std::map<std::string, std::string>&)>;

struct KVRegisterOption {
  bool IsMultiConf = false;  // one watcher collects several configurations by name
  bool IsUnRegisterBeforeReload = false;
  std::string ConfName;
};

// True when the text holds "{{" followed later on the same line by "}}".
bool IsKVTemplate(std::string_view text);

class KV {
 public:
  // Errors: "read template failed: ..." (parse), "execute template failed: ...".
  absl::StatusOr<std::string> ReplaceKV(std::string_view text) const;

  // Errors: "conf is not a template, should contain string like '{{.key}}'",
  // "confName is required when IsMultiConf is true", "replace kv failed: ...",
  // "kv watcher already exists: NAME", "kv conf name already exists: CONF",
  // "reload is nil".
  absl::Status Register(std::string_view name, std::string_view conf, KVReloadFunc reload,
                        std::optional<KVRegisterOption> options = std::nullopt);

  // Drops the template `conf_name` of a multi-configuration watcher (a
  // reload replacing what an earlier load registered); unknown names are
  // ignored.
  void Unregister(std::string_view name, std::string_view conf_name);
  // Replaces the values (the fetch's result) and hands every watcher the
  // texts of its templates whose rendering changed, one call per watcher, the
  // lock released. A template that no longer renders is logged and skipped.
  void UpdateValues(std::map<std::string, std::string> values);

  // The registered template texts of a watcher by configuration name (empty
  // for an unknown watcher).
  std::map<std::string, std::string> Templates(std::string_view watcher) const;

 private:
  struct Watcher {
    std::string name;
    std::map<std::string, std::string> templateStrs;
    KVReloadFunc callback;
    std::map<std::string, std::string> lastValue;
    int32_t isReloading = 0;
    bool isMultiConf = false;
    bool isUnRegisterBeforeReload = false;
  };

  absl::StatusOr<std::string> Render(std::string_view text) const;  // lock held

  mutable std::shared_mutex mu_;
  std::map<std::string, Watcher> watchers_;
  Values values_;
};

// The process's store.
KV& DefaultKV();

}  // namespace qv::kv
