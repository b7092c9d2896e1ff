/*
 * Loads scripts by category and namespace, and picks the script name for a point. A load passes
 * each category's texts to its ScriptStore, which compiles them, replaces what the namespace held
 * and updates an index from script name to the script in force. Lookups read only that index, so
 * they do not wait for a compile. Where both locks are needed, storage_mu_ is taken before
 * index_mu_; the index helpers lock index_mu_ themselves, so their callers must not hold it.
 */
#include "scripthost/manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "absl/strings/str_cat.h"
#include "base/logger.h"
#include "scripthost/stats.h"

namespace qv::scripthost {

namespace fs = std::filesystem;
using point::Category;

namespace {

std::shared_ptr<base::Logger> Log() {
  static const std::shared_ptr<base::Logger> log = base::SLogger("pl-script");
  return log;
}

// Both metric categories share one store, so the manager's lookups by category go through this
// mapping.
Category Normal(Category c) { return c == Category::kMetricDeprecated ? Category::kMetric : c; }

constexpr const char* kRanked[] = {kNSRemote, kNSConfd, kNSGitRepo, kNSDefault};  // high first

// Does nothing while no stats recorder is set, as does Event below.
void UpdateTime(const std::map<std::string, std::string>& labels) {
  if (auto rec = GetStatsRecorder()) rec->WriteUpdateTime(labels);
}

void Event(ChangeEvent e, const std::map<std::string, std::string>& labels) {
  if (auto rec = GetStatsRecorder()) rec->WriteEvent(std::move(e), labels);
}

// Copies the script's details, so the event does not depend on the script staying alive.
ChangeEvent NewEvent(const char* op, const PlScript& s) {
  ChangeEvent e;
  e.Op = op;
  e.Name = s.Name();
  e.Category = s.Category();
  e.NS = s.NS();
  e.Script = s.Content();
  e.Time = absl::Now();
  return e;
}

// Directory names under a workspace root. Logging scripts may also lie in the root itself, which
// SearchWorkspaceScripts handles.
const std::vector<std::pair<std::string, Category>>& SubDirs() {
  static const std::vector<std::pair<std::string, Category>> dirs = {
      {"metric", Category::kMetric},
      {"network", Category::kNetwork},
      {"keyevent", Category::kKeyEvent},
      {"object", Category::kObject},
      {"object_change", Category::kObjectChange},
      {"custom_object", Category::kCustomObject},
      {"logging", Category::kLogging},
      {"tracing", Category::kTracing},
      {"rum", Category::kRUM},
      {"security", Category::kSecurity},
      {"profiling", Category::kProfiling},
      {"dialtesting", Category::kDialTesting},
      {"execution_log", Category::kExecutionLog},
      {"llm", Category::kLLM},
  };
  return dirs;
}

}  // namespace

// A higher rank wins when namespaces hold the same script name. An unknown namespace gets -1,
// below the known ones, so any known one displaces it. The order must agree with kRanked.
int NSRank(std::string_view ns) {
  if (ns == kNSDefault) return 0;
  if (ns == kNSGitRepo) return 1;
  if (ns == kNSConfd) return 2;
  if (ns == kNSRemote) return 3;
  return -1;
}

ScriptStore::ScriptStore(Category category, ManagerCfg cfg)
    : category_(category), cfg_(std::move(cfg)) {}

ScriptStore::~ScriptStore() { CleanupAll(); }

// Cleans the scripts up but leaves them held and indexed. The destructor runs this again after
// Manager::StopScripts, so a script can see Cleanup more than once.
void ScriptStore::CleanupAll() {
  std::unique_lock lock(storage_mu_);
  for (auto& [ns, scripts] : scripts_) {
    for (auto& [name, s] : scripts) s->Cleanup();
  }
}

std::shared_ptr<PlScript> ScriptStore::IndexGet(const std::string& name) const {
  std::shared_lock lock(index_mu_);
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : it->second;
}

// Null when the default name has no indexed script.
std::shared_ptr<PlScript> ScriptStore::IndexDefault() const {
  std::shared_lock lock(index_mu_);
  auto it = index_.find(default_script_);
  return it == index_.end() ? nullptr : it->second;
}

std::string ScriptStore::GetDefaultScript() const {
  std::shared_lock lock(index_mu_);
  return default_script_;
}

void ScriptStore::SetDefaultScript(std::string name) {
  std::unique_lock lock(index_mu_);
  default_script_ = std::move(name);
}

// Counts held scripts, not distinct names: "a.p" in both the remote and default namespaces counts
// as 2. Namespaces outside kRanked are left out.
int ScriptStore::Count() const {
  std::shared_lock lock(storage_mu_);
  int n = 0;
  for (const char* ns : kRanked) {
    if (auto it = scripts_.find(ns); it != scripts_.end()) n += static_cast<int>(it->second.size());
  }
  return n;
}

void ScriptStore::indexStore(const std::shared_ptr<PlScript>& s) {
  std::unique_lock lock(index_mu_);
  index_[s->Name()] = s;
}

// Puts a script in force unless a higher namespace already has the name. With a remote script (3)
// indexed, a default one (0) stays held but unindexed; at equal rank the new script replaces the
// old, which is how a reload takes effect.
void ScriptStore::indexUpdate(const std::shared_ptr<PlScript>& s) {
  if (s == nullptr) return;
  // Kept past the store below because the event reports the replaced script's namespace and text.
  std::shared_ptr<PlScript> prev = IndexGet(s->Name());
  if (prev != nullptr && NSRank(prev->NS()) > NSRank(s->NS())) return;
  indexStore(s);
  if (prev != nullptr) {
    UpdateTime(prev->Meta());
    UpdateTime(s->Meta());
    ChangeEvent e = NewEvent(kEventIndexUpdate, *s);
    e.NSOld = prev->NS();
    e.ScriptOld = prev->Content();
    Event(std::move(e), s->Meta());
  } else {
    UpdateTime(s->Meta());
    Event(NewEvent(kEventIndex, *s), s->Meta());
  }
}

// Takes a script out of force and falls back to the next lower namespace that holds the name. For
// "a.p" held by remote and default, removing remote's puts default's in force. The caller must
// hold storage_mu_, since scripts_ is read here.
void ScriptStore::indexDeleteAndBack(const std::string& name, const std::string& ns) {
  std::shared_ptr<PlScript> cur = IndexGet(name);
  // A script that was not in force leaves the index alone: removing default's copy must not
  // disturb remote's.
  if (cur == nullptr || NSRank(cur->NS()) != NSRank(ns)) return;
  const int rank = NSRank(cur->NS());
  if (rank >= 0) {
    for (const char* lower : kRanked) {
      // Skips the namespace itself as well as higher ones, so the script being removed cannot be
      // chosen again even while it is still held.
      if (NSRank(lower) >= rank) continue;
      auto it = scripts_.find(lower);
      if (it == scripts_.end()) continue;
      auto s = it->second.find(name);
      if (s == it->second.end()) continue;
      indexStore(s->second);
      UpdateTime(s->second->Meta());
      ChangeEvent e = NewEvent(kEventIndexDeleteAndBack, *s->second);
      e.NSOld = cur->NS();
      e.ScriptOld = cur->Content();
      Event(std::move(e), s->second->Meta());
      return;
    }
  }
  {
    std::unique_lock lock(index_mu_);
    index_.erase(name);
  }
  Event(NewEvent(kEventIndexDelete, *cur), cur->Meta());
}

// Labels for a script that failed to compile and so has no PlScript whose Meta could be used.
std::map<std::string, std::string> ScriptStore::EventTags(
    const std::string& name, const std::string& ns,
    const std::map<std::string, std::string>& tags) const {
  std::map<std::string, std::string> out = {{"lang", "marnox"},
                                            {"name", name},
                                            {"ns", ns},
                                            {"category", std::string(point::String(category_))}};
  // emplace keeps existing entries, so a caller's tag named "ns" or "category" does not override
  // the fixed label.
  for (const auto& [k, v] : tags) out.emplace(k, v);
  return out;
}

// Makes the given texts the namespace's whole content: a held script that is absent from them is
// removed, so an empty set clears the namespace. Compile errors are returned by script name.
// Events are written with storage_mu_ held, so a recorder must not call back into Count or
// CleanupAll of this store.
std::map<std::string, script::CompileError> ScriptStore::UpdateScriptsWithNS(
    const std::string& ns, const ScriptTexts& scripts,
    const std::map<std::string, std::string>& tags) {
  std::unique_lock lock(storage_mu_);
  auto& held = scripts_[ns];
  TimerService& timers = cfg_.timers != nullptr ? *cfg_.timers : DefaultTimers();
  std::vector<ScriptOption> opts = {
      WithMeta(tags),     WithNS(ns),
      WithCat(category_), WithAggBktUser(cfg_.upFn, cfg_.gTags, timers),
      WithCache(timers),  WithPtWindow()};
  // The function tables are passed on only as a pair; with one missing, the option is left out.
  if (cfg_.fnCall != nullptr && cfg_.fnCheck != nullptr) {
    opts.push_back(WithFnTables(cfg_.fnCall, cfg_.fnCheck));
  }
  Scripts res = NewScripts(scripts, opts);

  for (const auto& [name, err] : res.errors) {
    ChangeEvent e;
    e.Op = kEventCompileError;
    e.Name = name;
    e.Category = category_;
    e.NS = ns;
    if (auto t = scripts.find(name); t != scripts.end()) e.Script = t->second;
    e.CompileError = err.Error();
    e.Time = absl::Now();
    Log()->Warnf("%s script %s (namespace %s) does not compile: %s",
                 std::string(point::String(category_)), name, ns, e.CompileError);
    auto labels = EventTags(name, ns, tags);
    UpdateTime(labels);
    // A script that no longer compiles does not keep its earlier version in force. The index moves
    // to a lower namespace, or drops the name, before the old script is cleaned up, so new lookups
    // do not find a cleaned-up one.
    indexDeleteAndBack(name, ns);
    if (auto old = held.find(name); old != held.end()) {
      old->second->Cleanup();
      held.erase(old);
    }
    Event(std::move(e), labels);
  }

  // Goes through the scripts held before this load: those with a new version are swapped, the
  // others removed.
  for (auto it = held.begin(); it != held.end();) {
    // This reference keeps the old script alive after its map entry is overwritten or erased,
    // until its Cleanup below.
    std::shared_ptr<PlScript> old = it->second;
    if (auto fresh = res.scripts.find(it->first); fresh != res.scripts.end()) {
      it->second = fresh->second;
      UpdateTime(fresh->second->Meta());
      indexUpdate(fresh->second);
      // What remains in res.scripts after the loop is the names the namespace did not hold before.
      res.scripts.erase(fresh);
      ++it;
    } else {
      UpdateTime(old->Meta());
      // Copied because erasing the entry destroys the key.
      const std::string name = it->first;
      it = held.erase(it);
      indexDeleteAndBack(name, ns);
    }
    // Comes after the index change, so lookups already get the replacement.
    old->Cleanup();
  }

  for (auto& [name, s] : res.scripts) {
    held[name] = s;
    UpdateTime(s->Meta());
    indexUpdate(s);
  }
  // The explicit move is needed: returning a member of a local object would copy it.
  return std::move(res.errors);
}

Manager::Manager(const std::vector<Category>& categories, ManagerCfg cfg,
                 std::shared_ptr<ScriptRelation> relation)
    : relation_(std::move(relation)) {
  for (Category c : categories) {
    Category n = Normal(c);
    // Listing both metric categories still creates one store.
    if (!stores_.contains(n)) stores_[n] = std::make_unique<ScriptStore>(n, cfg);
  }
}

void Manager::StopScripts() {
  for (auto& [category, store] : stores_) store->CleanupAll();
}

// The map is filled in the constructor and only read afterwards, so no lock is taken.
ScriptStore* Manager::Store(Category category) const {
  auto it = stores_.find(Normal(category));
  return it == stores_.end() ? nullptr : it->second.get();
}

// When the name is not indexed, refuse chooses between null and the category's default script.
std::shared_ptr<PlScript> Manager::QueryScript(Category category, const std::string& name,
                                               bool refuse) const {
  ScriptStore* s = Store(category);
  if (s == nullptr) return nullptr;
  if (auto found = s->IndexGet(name)) return found;
  return refuse ? nullptr : s->IndexDefault();
}

int Manager::ScriptCount(Category category) const {
  ScriptStore* s = Store(category);
  return s == nullptr ? 0 : s->Count();
}

void Manager::LoadScriptsFromWorkspace(const std::string& ns, const std::string& path,
                                       const std::map<std::string, std::string>& tags) {
  // An empty path leaves the loaded scripts as they are. A directory that cannot be listed instead
  // gives empty sets, which clear the namespace.
  if (path.empty()) return;
  LoadScripts(ns, ReadWorkspaceScripts(path), tags);
}

// The categories a full load goes through. kDynamicHV has no entry in SubDirs, so a workspace load
// gives it an empty set.
const std::vector<Category>& LoadCategories() {
  static const std::vector<Category> cats = {
      Category::kMetric,       Category::kNetwork,      Category::kKeyEvent,  Category::kObject,
      Category::kObjectChange, Category::kCustomObject, Category::kLogging,   Category::kTracing,
      Category::kRUM,          Category::kSecurity,     Category::kProfiling, Category::kDynamicHV,
      Category::kDialTesting,  Category::kExecutionLog, Category::kLLM,
  };
  return cats;
}

void Manager::LoadScripts(const std::string& ns, const std::map<Category, ScriptTexts>& scripts,
                          const std::map<std::string, std::string>& tags) {
  static const ScriptTexts kNone;
  for (Category c : LoadCategories()) {
    auto it = scripts.find(c);
    // A category missing from the input is loaded with an empty set, so scripts left from an
    // earlier load of this namespace are removed.
    LoadScriptWithCat(c, ns, it == scripts.end() ? kNone : it->second, tags);
  }
}

void Manager::LoadScriptWithCat(Category category, const std::string& ns,
                                const ScriptTexts& scripts,
                                const std::map<std::string, std::string>& tags) {
  // The returned errors can be dropped because the store has already logged them and written an
  // event for each. A category without a store is skipped.
  if (ScriptStore* s = Store(category)) (void)s->UpdateScriptsWithNS(ns, scripts, tags);
}

// Maps file name to path for the directory's own ".p" files, without descending. Fails only when
// the directory cannot be opened; an error during the listing ends it and keeps what was found.
absl::StatusOr<std::map<std::string, std::string>> SearchScripts(const std::string& dir) {
  const fs::path clean = fs::path(dir).lexically_normal();
  std::error_code ec;
  fs::directory_iterator it(clean, ec);
  if (ec) return absl::NotFoundError(absl::StrCat("open ", clean.string(), ": ", ec.message()));
  std::map<std::string, std::string> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Only regular files are scripts: reading a FIFO or a device would wait
    // on whoever holds its other end.
    std::error_code sec;
    if (!it->is_regular_file(sec)) continue;
    const std::string name = it->path().filename().string();
    const size_t dot = name.rfind('.');
    // Only the last extension counts: "a.b.p" is taken, "a.p.bak" is not.
    if (dot == std::string::npos || name.substr(dot) != ".p") continue;
    out[name] = (clean / name).string();
  }
  return out;
}

std::map<Category, std::map<std::string, std::string>> SearchWorkspaceScripts(
    const std::string& root) {
  std::map<Category, std::map<std::string, std::string>> out;
  auto top = SearchScripts(root);
  if (!top.ok()) {
    Log()->Warnf("%s", std::string(top.status().message()));
  } else {
    out[Category::kLogging] = *std::move(top);
  }
  // Creates the logging entry even when the root could not be listed.
  out[Category::kLogging];
  for (const auto& [dir, cat] : SubDirs()) {
    auto found = SearchScripts((fs::path(root) / dir).string());
    // Creates the category's entry before the error check, so an absent directory still gives an
    // empty set.
    auto& set = out[cat];
    if (!found.ok()) {
      Log()->Warnf("%s", std::string(found.status().message()));
      continue;
    }
    // For logging this adds to the root's scripts, and "logging/a.p" replaces an "a.p" from the
    // root.
    for (auto& [name, path] : *found) set[name] = path;
  }
  return out;
}

absl::StatusOr<ScriptFile> ReadScript(const std::string& path) {
  const fs::path clean = fs::path(path).lexically_normal();
  // Opened without waiting, so that a name swapped for a FIFO since the
  // listing is refused rather than waited on.
  const int fd = ::open(clean.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return absl::NotFoundError(absl::StrCat("open ", clean.string(), ": cannot read"));
  // Closes the descriptor on each return below, errors included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Checks the opened descriptor, not the path, so the answer is about the very file that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return absl::FailedPreconditionError(
        absl::StrCat("open ", clean.string(), ": not a regular file"));
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    // A read may return less than the buffer holds, so the loop runs until 0 marks the end. An
    // interrupted read is retried; another error discards the partial text, so half a script is
    // not compiled.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return absl::DataLossError(absl::StrCat("read ", clean.string(), ": failed"));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  return ScriptFile{clean.filename().string(), std::move(text)};
}

std::map<Category, ScriptTexts> ReadWorkspaceScripts(
    const std::string& root, std::map<Category, std::map<std::string, std::string>>* paths) {
  auto found = SearchWorkspaceScripts(root);
  std::map<Category, ScriptTexts> out;
  for (const auto& [cat, files] : found) {
    auto& texts = out[cat];
    for (const auto& [name, path] : files) {
      auto f = ReadScript(path);
      if (!f.ok()) {
        // One unreadable file does not stop the others, but its name is then missing from the
        // texts, and a load treats it as removed.
        Log()->Errorf("%s", std::string(f.status().message()));
        continue;
      }
      texts[f->name] = std::move(f->text);
    }
  }
  // Moved only after the loop is done with it. The paths include files that could not be read.
  if (paths != nullptr) *paths = std::move(found);
  return out;
}

std::optional<std::string> ScriptRelation::Query(Category category,
                                                 const std::string& source) const {
  // Lets lookups skip the lock while no relation is set.
  if (!filled_.load(std::memory_order_acquire)) return std::nullopt;
  std::shared_lock lock(mu_);
  auto c = relation_.find(category);
  if (c == relation_.end()) return std::nullopt;
  auto it = c->second.find(source);
  if (it == c->second.end()) return std::nullopt;
  return it->second;
}

void ScriptRelation::Update(std::map<Category, std::map<std::string, std::string>> relation) {
  std::unique_lock lock(mu_);
  // Replaces the whole relation; entries are not merged with the earlier ones.
  relation_ = std::move(relation);
  filled_.store(!relation_.empty(), std::memory_order_release);
}

// Derives a source from the point, then tries the relation, the source map and finally the source
// plus ".p". A logging point named "nginx" with no mapping gives "nginx.p". No name is returned
// for a null point or an empty source.
std::optional<std::string> ScriptName(const ScriptRelation* relation, Category category,
                                      const point::Point* pt,
                                      const std::map<std::string, std::string>* source_map) {
  if (pt == nullptr) return std::nullopt;
  auto text = [&](std::string_view key) -> std::string {
    point::PlainValue v = pt->Get(key);
    // A missing key or a value that is not a string counts as empty.
    const std::string* s = std::get_if<std::string>(&v.v);
    return s != nullptr ? *s : std::string();
  };
  std::string source;
  switch (category) {
    case Category::kKeyEvent:
      source = text("bx_source");
      break;
    case Category::kTracing:
    case Category::kProfiling:
      source = text("service");
      break;
    case Category::kRUM:
    case Category::kLLM: {
      std::string app = text("app_id");
      // Without an app id the source stays empty and no script is chosen. With "a1" and a point
      // named "view" it is "a1_view", so the default name is "a1_view.p".
      if (!app.empty()) source = app + "_" + pt->Name();
      break;
    }
    case Category::kSecurity:
      source = text("category");
      break;
    default:
      source = pt->Name();
      break;
  }
  if (source.empty()) return std::nullopt;
  if (relation != nullptr) {
    if (auto name = relation->Query(category, source)) return name;
  }
  if (source_map != nullptr) {
    // An empty mapping is ignored and the default name applies, while "-" means no script for this
    // source. The relation is asked first, so its answer overrides both.
    if (auto it = source_map->find(source); it != source_map->end() && !it->second.empty()) {
      if (it->second == "-") return std::nullopt;
      return it->second;
    }
  }
  source.append(".p");
  return source;
}

}  // namespace qv::scripthost
