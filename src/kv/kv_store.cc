/*
 * Holds template values and pushes re-rendered configurations to their watchers. Register renders
 * a template with the current values and remembers the text; UpdateValues swaps in new values,
 * renders the templates of idle watchers again and compares each with the remembered text. Changes
 * are gathered under the exclusive lock, then the callbacks run one after another on the calling
 * thread without it, so they may call the store. Render takes no lock and relies on its caller.
 */
#include "kv/kv_store.h"

#include <mutex>
#include <utility>
#include <vector>

#include "base/logger.h"
#include "base/status.h"
#include "kv/kv_metrics.h"

namespace qv::kv {
namespace {

base::Logger& Log() {
  static const std::shared_ptr<base::Logger> log = base::SLogger("config");
  return *log;
}

}  // namespace

// In "{{ a\n{{b}}" the first "}}" is at 8, past the line end at 4, so the search restarts at 5 and
// finds a pair on the second line.
bool IsKVTemplate(std::string_view text) {
  size_t from = 0;
  while (true) {
    const size_t open = text.find("{{", from);
    if (open == std::string_view::npos) return false;
    const size_t eol = text.find('\n', open);
    const size_t close = text.find("}}", open + 2);
    // With no "}}" after this opening, there is none after a later one either.
    if (close == std::string_view::npos) return false;
    if (eol == std::string_view::npos || close < eol) return true;
    from = eol + 1;
  }
}

absl::StatusOr<std::string> KV::Render(std::string_view text) const {
  absl::StatusOr<TextTemplate> t = TextTemplate::Parse(text);
  if (!t.ok()) return base::Wrap("read template failed", t.status());
  absl::StatusOr<std::string> out = t->Execute(values_);
  if (!out.ok()) return base::Wrap("execute template failed", out.status());
  return out;
}

absl::StatusOr<std::string> KV::ReplaceKV(std::string_view text) const {
  std::shared_lock lock(mu_);
  return Render(text);
}

// All checks come before the first change to watchers_, so a refused call leaves the store as it
// was.
absl::Status KV::Register(std::string_view name, std::string_view conf, KVReloadFunc reload,
                          std::optional<KVRegisterOption> options) {
  std::unique_lock lock(mu_);
  const KVRegisterOption opt = options.value_or(KVRegisterOption{});
  if (!IsKVTemplate(conf)) {
    return absl::InvalidArgumentError(
        "conf is not a template, should contain string like '{{.key}}'");
  }
  if (opt.IsMultiConf && opt.ConfName.empty()) {
    return absl::InvalidArgumentError("confName is required when IsMultiConf is true");
  }
  // Render and not ReplaceKV, which would lock mu_ again on this thread; std::shared_mutex does
  // not allow that.
  absl::StatusOr<std::string> rendered = Render(conf);
  if (!rendered.ok()) return base::Wrap("replace kv failed", rendered.status());

  const std::string key(name);
  if (auto it = watchers_.find(key); it != watchers_.end()) {
    Watcher& w = it->second;
    if (!w.isMultiConf) {
      return base::Errorf(absl::StatusCode::kAlreadyExists, "kv watcher already exists: %s", key);
    }
    if (w.templateStrs.contains(opt.ConfName)) {
      return base::Errorf(absl::StatusCode::kAlreadyExists, "kv conf name already exists: %s",
                          opt.ConfName);
    }
    // The callback of the first registration stays in force; the one passed with this call is
    // dropped.
    w.templateStrs[opt.ConfName] = std::string(conf);
    w.lastValue[opt.ConfName] = *std::move(rendered);
    return absl::OkStatus();
  }
  if (!reload) return absl::InvalidArgumentError("reload is nil");
  const std::string conf_name = opt.ConfName.empty() ? key : opt.ConfName;
  Watcher w{.name = key, .callback = std::move(reload)};
  w.templateStrs[conf_name] = std::string(conf);
  // The baseline for the first update: if "v={{.a}}" gave "v=" here, values without "a" cause no
  // callback.
  w.lastValue[conf_name] = *std::move(rendered);
  w.isMultiConf = opt.IsMultiConf;
  w.isUnRegisterBeforeReload = opt.IsUnRegisterBeforeReload;
  watchers_.emplace(key, std::move(w));
  return absl::OkStatus();
}

// The watcher and its callback stay even when its last template goes.
void KV::Unregister(std::string_view name, std::string_view conf_name) {
  std::unique_lock lock(mu_);
  auto it = watchers_.find(std::string(name));
  if (it == watchers_.end()) return;
  it->second.templateStrs.erase(std::string(conf_name));
  it->second.lastValue.erase(std::string(conf_name));
}

void KV::UpdateValues(std::map<std::string, std::string> values) {
  struct Due {
    std::string watcher;
    KVReloadFunc callback;
    std::map<std::string, std::string> confs;
  };
  std::vector<Due> due;
  {
    std::unique_lock lock(mu_);
    values_ = std::move(values);
    for (auto& [name, w] : watchers_) {
      // A watcher still busy with an earlier change sees this one next time.
      if (w.isReloading != 0) continue;
      // The callback is copied so that it can run after the lock is released.
      Due d{name, w.callback, {}};
      for (const auto& [conf_name, text] : w.templateStrs) {
        absl::StatusOr<std::string> out = Render(text);
        if (!out.ok()) {
          Log().Warnf("render kv template %s of %s failed: %s", conf_name, name,
                      out.status().message());
          continue;
        }
        if (w.lastValue[conf_name] == *out) continue;
        // Remembered before the callback runs, so a callback that fails is not called again for
        // the same text.
        w.lastValue[conf_name] = *out;
        d.confs[conf_name] = *std::move(out);
      }
      if (d.confs.empty()) continue;
      // Set under the lock that picked the watcher, so an overlapping or nested UpdateValues skips
      // it until its callback has returned.
      w.isReloading = 1;
      due.push_back(std::move(d));
    }
    KVLastUpdateTimestamp()->SetToCurrentTime();
  }
  for (Due& d : due) {
    KVUpdateTotal()->WithLabelValues({d.watcher})->Inc();
    if (absl::Status s = d.callback(d.confs); !s.ok()) {
      Log().Warnf("kv reload of %s failed: %s", d.watcher, s.message());
    }
    // Locked just to clear the mark and released at the end of this pass, before the next
    // callback.
    std::unique_lock lock(mu_);
    watchers_[d.watcher].isReloading = 0;
  }
}

std::map<std::string, std::string> KV::Templates(std::string_view watcher) const {
  std::shared_lock lock(mu_);
  auto it = watchers_.find(std::string(watcher));
  if (it == watchers_.end()) return {};
  return it->second.templateStrs;
}

KV& DefaultKV() {
  static KV* kv = new KV();
  return *kv;
}

}  // namespace qv::kv
