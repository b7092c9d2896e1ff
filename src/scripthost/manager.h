#pragma once
// The script manager: one store per data category; inside a store, scripts
// live in namespaces ("default" < "gitrepo" < "confd" < "remote"; any other
// name ranks below all and is never fallen back to), and an index names, for
// every script name, the one script that answers it: the one of the highest
// ranking namespace that holds it. Loading a namespace replaces its whole
// content; scripts that leave are cleaned up at once; every index change and
// compile failure is reported to the run statistics.
//
// Queries take only the index's read lock, so they never wait for a compile;
// a script handed out may be cleaned up by a concurrent load while a run
// still uses it (that run completes with its stores stopped).
//
// Workspaces on disk: ".p" files directly in the root are logging scripts;
// a sub-directory named after a category ("metric", "logging", ...) holds
// that category's. A file of "logging/" replaces a root file of its name.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "point/category.h"
#include "point/point.h"
#include "scripthost/plscript.h"

namespace qv::scripthost {

inline constexpr const char* kNSDefault = "default";
inline constexpr const char* kNSGitRepo = "gitrepo";
inline constexpr const char* kNSConfd = "confd";
inline constexpr const char* kNSRemote = "remote";
// 0 to 3 for the four namespaces above, -1 for any other.
int NSRank(std::string_view ns);

struct ManagerCfg {
  TagPairs gTags;   // global tags of aggregated points
  UploadFunc upFn;  // where aggregated points go
  // The built-in tables scripts compile against; null: the default registry.
  std::shared_ptr<const script::FuncCallTable> fnCall;
  std::shared_ptr<const script::FuncCheckTable> fnCheck;
  TimerService* timers = nullptr;  // null: the process-wide timer thread
};

using ScriptTexts = std::map<std::string, std::string>;  // name -> text

class ScriptStore {
 public:
  ScriptStore(point::Category category, ManagerCfg cfg);
  ~ScriptStore();

  std::shared_ptr<PlScript> IndexGet(const std::string& name) const;
  std::shared_ptr<PlScript> IndexDefault() const;
  // Scripts of the four ranked namespaces (a name in two counts twice).
  int Count() const;
  // Replaces the namespace's content; the names that failed, with errors.
  std::map<std::string, script::CompileError> UpdateScriptsWithNS(
      const std::string& ns, const ScriptTexts& scripts,
      const std::map<std::string, std::string>& tags);
  std::string GetDefaultScript() const;
  void SetDefaultScript(std::string name);
  // Cleans every script up (see Manager::StopScripts).
  void CleanupAll();

 private:
  void indexStore(const std::shared_ptr<PlScript>& s);
  void indexUpdate(const std::shared_ptr<PlScript>& s);
  void indexDeleteAndBack(const std::string& name, const std::string& ns);
  std::map<std::string, std::string> EventTags(
      const std::string& name, const std::string& ns,
      const std::map<std::string, std::string>& tags) const;

  const point::Category category_;
  const ManagerCfg cfg_;
  mutable std::shared_mutex storage_mu_;
  std::map<std::string, std::map<std::string, std::shared_ptr<PlScript>>> scripts_;
  mutable std::shared_mutex index_mu_;
  std::string default_script_;  // under index_mu_
  std::map<std::string, std::shared_ptr<PlScript>, std::less<>> index_;
};

class ScriptRelation;

class Manager {
 public:
  // A store for each category given (the deprecated metrics category reads as
  // metric everywhere).
  Manager(const std::vector<point::Category>& categories, ManagerCfg cfg,
          std::shared_ptr<ScriptRelation> relation = nullptr);

  // The index entry; else, unless refuse, the store's default script.
  std::shared_ptr<PlScript> QueryScript(point::Category category, const std::string& name,
                                        bool refuse = false) const;
  int ScriptCount(point::Category category) const;
  void LoadScriptsFromWorkspace(const std::string& ns, const std::string& path,
                                const std::map<std::string, std::string>& tags = {});
  // Every loadable category is loaded: one absent from `scripts` is emptied.
  void LoadScripts(const std::string& ns, const std::map<point::Category, ScriptTexts>& scripts,
                   const std::map<std::string, std::string>& tags = {});
  void LoadScriptWithCat(point::Category category, const std::string& ns,
                         const ScriptTexts& scripts,
                         const std::map<std::string, std::string>& tags = {});
  ScriptStore* Store(point::Category category) const;
  const std::shared_ptr<ScriptRelation>& Relation() const { return relation_; }
  // The program's stop: every script's buckets flush once more and stop, its
  // cache and windows close. The scripts stay loaded and still run.
  void StopScripts();

 private:
  std::map<point::Category, std::unique_ptr<ScriptStore>> stores_;
  std::shared_ptr<ScriptRelation> relation_;
};

// The fifteen categories a workspace load walks, in load order.
const std::vector<point::Category>& LoadCategories();

// Workspace reading. Listing failures are warnings and read failures errors
// on the "pl-script" logger; the load goes on without them.
absl::StatusOr<std::map<std::string, std::string>> SearchScripts(const std::string& dir);
std::map<point::Category, std::map<std::string, std::string>> SearchWorkspaceScripts(
    const std::string& root);
std::map<point::Category, ScriptTexts> ReadWorkspaceScripts(
    const std::string& root,
    std::map<point::Category, std::map<std::string, std::string>>* paths = nullptr);
struct ScriptFile {
  std::string name, text;
};
absl::StatusOr<ScriptFile> ReadScript(const std::string& path);

// The source-name to script-name table per category, refreshed by its loader
// while points are fed.
class ScriptRelation {
 public:
  std::optional<std::string> Query(point::Category category, const std::string& source) const;
  void Update(std::map<point::Category, std::map<std::string, std::string>> relation);

 private:
  mutable std::shared_mutex mu_;
  std::map<point::Category, std::map<std::string, std::string>> relation_;
  // Whether relation_ has an entry: a query of an empty table takes no lock.
  std::atomic<bool> filled_{false};
};

// The script name for a point: a source name by the category's rule, then the
// relation table, then the caller's source map ("-" disables scripts for a
// source, "" means the default), else the source name with ".p".
std::optional<std::string> ScriptName(const ScriptRelation* relation, point::Category category,
                                      const point::Point* pt,
                                      const std::map<std::string, std::string>* source_map);

}  // namespace qv::scripthost
