/*
 * Serves reading, adding and deleting of the host and election tags over HTTP. A POST or DELETE
 * first edits the main configuration file (not in Docker mode), then the process-wide map, then
 * the tags of the gateway client, and answers with all three as they stand. The merge helpers work
 * on copies and report whether anything changed, and that flag decides whether a map, the file or
 * the client is written at all. Each of these has its own mutex. SetGlobalTagsConfig has to supply
 * the running configuration first; until then election counts as off and the gateway step is
 * skipped.
 */
#include "httpapi/global_tags_routes.h"

#include <ctime>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "absl/strings/str_split.h"
#include "base/global_tags.h"
#include "base/install_paths.h"
#include "base/json_writer.h"
#include "base/logger.h"
#include "base/strview.h"
#include "config/atomic_file.h"
#include "config/config.h"
#include "config/toml_reader.h"
#include "httpapi/api_metrics.h"
#include "httpapi/lifecycle.h"
#include "httpapi/router.h"
#include "httpapi/url_path.h"
#include "metrics/registry.h"

namespace qv::httpapi {
namespace {

// Besides being mounted, the two paths mark the caller: UpdateHostTags and UpdateElectionTags
// compare api_path with them to tell a route's call from another one.
constexpr std::string_view kHostPath = "/v1/global/host/tags";
constexpr std::string_view kElectionPath = "/v1/global/election/tags";
constexpr std::string_view kJSONType = "application/json; charset=utf-8";

// The logger is made on first use and never freed, so a call late in process exit still finds it.
// The settings and mutexes below are kept the same way.
std::shared_ptr<base::Logger> Log() {
  static auto* log = new std::shared_ptr<base::Logger>(base::SLogger("http"));
  return *log;
}

// mu guards the other fields. The configuration is shared and const, so a request that copied the
// pointer keeps a whole configuration even when a new one is set meanwhile.
struct Settings {
  std::mutex mu;
  std::shared_ptr<const config::Config> cfg;
  std::string main_conf_path;
  std::function<std::shared_ptr<MainCfgHandler>()> factory;
};

Settings& S() {
  static auto* s = new Settings();
  return *s;
}

std::shared_ptr<const config::Config> RunningConfig() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().cfg;
}

// No configuration, no election section and a false Enable all count as off.
bool ElectionEnabled(const config::Config* cfg) {
  return cfg != nullptr && cfg->Election && cfg->Election->Enable;
}

// One writer at a time per kind of map, so a read-merge-replace never loses
// a concurrent writer's change.
std::mutex& HostMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
std::mutex& ElectionMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
std::mutex& GatewayMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
// The file step of every tag route.
std::mutex& FileMu() {
  // Held over read, merge and write together; with a lock on the write alone, two requests could
  // read the same file and the later one would undo the earlier.
  static auto* mu = new std::mutex();
  return *mu;
}

void StampUpdated(std::string_view api, std::string_view method) {
  GlobalTagsLastUpdated()
      ->WithLabelValues({api, method, "OK"})
      ->Set(static_cast<double>(std::time(nullptr)));
}

// Changes the global tags of the gateway client in force with `change`
// (old tags in, new ones out, whether they changed). Under the reload lock: a
// reload reads the main configuration and replaces the client, so a change
// made while one is half done would land on the client it drops.
std::optional<TagMap> ChangeGateway(const std::function<TagMap(const TagMap&, bool*)>& change) {
  // Stays empty when there is no configuration or no gateway client, which ToJson writes as null.
  std::optional<TagMap> out;
  UnderReloadLock([&] {
    // Read inside the reload lock: a pointer fetched before waiting for it could be the
    // configuration that the reload has just replaced.
    auto cfg = RunningConfig();
    if (!cfg || !cfg->Halvern) return;
    std::lock_guard<std::mutex> lock(GatewayMu());
    bool changed = false;
    // Set even when nothing changed, so the reply still shows the client's current tags.
    out = change(cfg->Halvern->GlobalTags(), &changed);
    if (changed) cfg->Halvern->UpdateGlobalTags(*out);
  });
  return out;
}

std::optional<TagMap> MergeGateway(const TagMap& tags) {
  return ChangeGateway([&](const TagMap& old, bool* changed) {
    return updateMerge(old, tags, changed);
  });
}

std::optional<TagMap> DeleteGateway(const std::vector<std::string>& keys) {
  return ChangeGateway([&](const TagMap& old, bool* changed) {
    *changed = false;
    return keys.empty() ? old : deleteMerge(old, keys, changed);
  });
}

void WriteMap(base::JsonWriter& w, const TagMap& m) {
  w.SortedObject(m, [](base::JsonWriter& jw, const std::string& v) { jw.String(v); });
}

// Go's %v of a map[string]string.
std::string MapText(const TagMap& m) {
  // For example, a=1 and b=2 give "map[a:1 b:2]", and an empty map gives "map[]".
  std::string out = "map[";
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (it != m.begin()) out += ' ';
    absl::StrAppend(&out, it->first, ":", it->second);
  }
  return out + "]";
}

void ReplyJSON(Context& c, int status, absl::StatusOr<std::string> body) {
  if (!body.ok()) {
    c.Write(500, kJSONType, R"({"message":"json encoding failed"})");
    return;
  }
  c.Write(status, kJSONType, *std::move(body));
}

// The map goes out as one string, not as an object: {"host-tags":"map[a:1]"}.
void ReplyOneText(Context& c, std::string_view key, const TagMap& m) {
  base::JsonWriter w;
  w.BeginObject().Key(key).String(MapText(m)).EndObject();
  ReplyJSON(c, 200, w.Finish());
}

// True means that the error reply is already written, so the caller must return without writing
// another.
bool RefuseWithoutElection(Context& c) {
  auto cfg = RunningConfig();
  if (ElectionEnabled(cfg.get())) return false;
  c.Write(500, kJSONType, R"({"message":"Can't use this command when global-election is false."})");
  return true;
}

class DefaultHandle final : public MainCfgHandler {
 public:
  explicit DefaultHandle(std::string path) : path_(base::CleanPath(path)) {}

  void dumpMainCfgTOML(const config::Config& cfg) override {
    // A failed write is only logged. The caller is not told, and the request goes on to change the
    // tags in memory.
    if (absl::Status s = config::WriteFileAtomic(path_, config::RenderTOML(cfg)); !s.ok()) {
      Log()->Errorf("Dump main Cfg, create file: %s, err: %s", path_, s.message());
    }
  }

  std::unique_ptr<config::Config> getDuplicateCfg() override {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    if (in.is_open()) text << in.rdbuf();
    if (!in.is_open() || in.bad()) {
      Log()->Errorf("os.ReadFile: open %s: cannot read the file", path_);
      return nullptr;
    }
    // Decoding starts from the defaults, not from an empty configuration, so settings that the
    // file leaves out have usable values.
    auto cfg = std::make_unique<config::Config>(config::DefaultConfig());
    if (absl::Status s = config::DecodeMainTOML(text.str(), cfg.get()); !s.ok()) {
      Log()->Errorf("bstoml.Decode: %s", s.message());
      return nullptr;
    }
    return cfg;
  }

 private:
  std::string path_;
};

std::shared_ptr<MainCfgHandler> CurrentHandler() {
  std::lock_guard<std::mutex> lock(S().mu);
  // The factory runs while the settings lock is held, so it must not call SetGlobalTagsConfig or
  // SetMainCfgHandlerFactory, which would wait for the same lock forever.
  if (S().factory) return S().factory();
  return std::make_shared<DefaultHandle>(S().main_conf_path);
}

std::optional<config::StringMap>& FileTable(config::Config& cfg, bool host) {
  if (host) return cfg.GlobalHostTags;
  // A file without an election section gets one here so that there is a table to refer to. The
  // returned reference points into cfg and is good only as long as cfg lives.
  if (!cfg.Election) cfg.Election.emplace();
  return cfg.Election->Tags;
}

void ReplyThreeMaps(Context& c, const ThreeMaps& maps) { ReplyJSON(c, 200, maps.ToJson()); }

void PostTags(Context& c, bool host) {
  if (!host && RefuseWithoutElection(c)) return;
  TagMap tags = getQueryMap(c.request());
  // The handler is a temporary that lives until this call ends, so handleUpdateQuorvelConf must
  // not keep the reference.
  if (!base::Switches().DockerMode) handleUpdateQuorvelConf(tags, host, *CurrentHandler());
  ReplyThreeMaps(c,
                 host ? UpdateHostTags(tags, kHostPath) : UpdateElectionTags(tags, kElectionPath));
}

void DeleteTags(Context& c, bool host) {
  if (!host && RefuseWithoutElection(c)) return;
  std::vector<std::string> keys = getQueryArray(c.request());
  if (!base::Switches().DockerMode) handleDeleteQuorvelConf(keys, host, *CurrentHandler());
  auto cfg = RunningConfig();
  const bool election_on = ElectionEnabled(cfg.get());
  ThreeMaps out;
  if (host) {
    // Both maps are locked because the host branch may write the election map too; scoped_lock
    // takes the pair without risk of deadlock.
    std::scoped_lock lock(HostMu(), ElectionMu());
    bool changed = false;
    TagMap left = deleteMerge(base::GlobalHostTags(), keys, &changed);
    if (changed) {
      base::ReplaceGlobalHostTags(left);
      // With election off, the election map becomes a copy of the remaining host tags, rather than
      // having the keys removed from it.
      if (!election_on) base::ReplaceGlobalElectionTags(left);
      StampUpdated(c.request().path, c.request().method);
    }
  } else {
    std::lock_guard<std::mutex> lock(ElectionMu());
    bool changed = false;
    TagMap left = deleteMerge(base::GlobalElectionTags(), keys, &changed);
    if (changed) {
      base::ReplaceGlobalElectionTags(left);
      StampUpdated(c.request().path, c.request().method);
    }
  }
  // Comes after the map locks are released, so none of them is held while this waits for a reload.
  // The maps are read again below, so the reply may already include another request's change.
  out.halvern = DeleteGateway(keys);
  out.election = base::GlobalElectionTags();
  out.host = base::GlobalHostTags();
  ReplyThreeMaps(c, out);
}

}  // namespace

// Call this again whenever the running configuration is replaced, or the routes keep working on
// the old one and its gateway client.
void SetGlobalTagsConfig(std::shared_ptr<const config::Config> cfg, std::string main_conf_path) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().cfg = std::move(cfg);
  S().main_conf_path = std::move(main_conf_path);
}

// An empty function brings back DefaultHandle.
void SetMainCfgHandlerFactory(std::function<std::shared_ptr<MainCfgHandler>()> factory) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().factory = std::move(factory);
}

TagMap updateMerge(const TagMap& old, const TagMap& add, bool* changed) {
  TagMap out = old;
  *changed = false;
  for (const auto& [k, v] : add) {
    auto it = out.find(k);
    const std::string& current = it == out.end() ? std::string() : it->second;
    // A missing key compares as an empty value, so adding a="" to a map without a neither adds the
    // key nor counts as a change, while a="" over a=1 does blank it.
    if (current == v) continue;
    out[k] = v;
    *changed = true;
  }
  return out;
}

TagMap deleteMerge(const TagMap& old, const std::vector<std::string>& keys, bool* changed) {
  TagMap out = old;
  *changed = false;
  for (const std::string& k : keys) {
    // The flag is only ever raised here, so a repeated or unknown key after a successful erase
    // does not reset it.
    if (out.erase(k) > 0) *changed = true;
  }
  return out;
}

TagMap getQueryMap(const Request& r) {
  TagMap out;
  if (r.raw_query.empty()) return out;
  for (absl::string_view pair : absl::StrSplit(base::ToAbsl(r.raw_query), '&')) {
    if (pair.empty()) continue;
    // Split at the first '=', so a=b=c gives the value b=c, and a pair without '=' gets an empty
    // value. The query a=1&a=2&b&host=x yields a=1 and b="".
    const size_t eq = pair.find('=');
    auto k = QueryUnescape(base::ToStd(pair.substr(0, eq)));
    auto v = QueryUnescape(eq == absl::string_view::npos ? std::string_view()
                                                         : base::ToStd(pair.substr(eq + 1)));
    // A pair with a bad escape in either half is dropped without an error. The name is compared
    // after unescaping, so an escaped spelling of host is skipped too.
    if (!k || !v || *k == "host") continue;
    out.try_emplace(*k, *v);  // the first value of a key
  }
  return out;
}

std::vector<std::string> getQueryArray(const Request& r) {
  std::vector<std::string> keys;
  const std::string tags = r.Query("tags");
  // The text a,host,b gives a and b. Parts are not trimmed, and an empty text still gives one
  // empty key; the list is empty only when every part was host.
  for (absl::string_view part : absl::StrSplit(base::ToAbsl(tags), ',')) {
    if (part != "host") keys.emplace_back(part);
  }
  return keys;
}

std::string ThreeMaps::ToJson() const {
  base::JsonWriter w;
  w.BeginObject().Key("election-tags");
  WriteMap(w, election);
  w.Key("halvern-tags");
  if (halvern) {
    WriteMap(w, *halvern);
  } else {
    w.Null();
  }
  w.Key("host-tags");
  WriteMap(w, host);
  w.EndObject();
  auto out = w.Finish();
  return out.ok() ? *std::move(out) : std::string("{}");
}

ThreeMaps UpdateHostTags(const TagMap& tags, std::string_view api_path) {
  auto cfg = RunningConfig();
  const bool from_route = api_path == kHostPath;
  {
    std::lock_guard<std::mutex> lock(HostMu());
    bool changed = false;
    TagMap merged = updateMerge(base::GlobalHostTags(), tags, &changed);
    if (changed) {
      base::ReplaceGlobalHostTags(std::move(merged));
      StampUpdated(api_path, from_route ? "POST" : "unknow");
    }
  }
  // Judged apart from the host map: the tags are merged into the election map even when the host
  // map already had them. HostMu is released by now, so this function never holds both locks.
  if (!ElectionEnabled(cfg.get()) && from_route) {
    std::lock_guard<std::mutex> lock(ElectionMu());
    bool changed = false;
    TagMap merged = updateMerge(base::GlobalElectionTags(), tags, &changed);
    if (changed) base::ReplaceGlobalElectionTags(std::move(merged));
  }
  ThreeMaps out;
  // Runs even when the maps did not change, because the client keeps its own tags and may differ
  // from them.
  out.halvern = MergeGateway(tags);
  out.election = base::GlobalElectionTags();
  out.host = base::GlobalHostTags();
  return out;
}

ThreeMaps UpdateElectionTags(const TagMap& tags, std::string_view api_path) {
  auto cfg = RunningConfig();
  {
    std::lock_guard<std::mutex> lock(ElectionMu());
    bool changed = false;
    TagMap merged = updateMerge(base::GlobalElectionTags(), tags, &changed);
    if (changed) {
      base::ReplaceGlobalElectionTags(std::move(merged));
      StampUpdated(api_path, api_path == kElectionPath ? "POST" : "unknow");
    }
  }
  ThreeMaps out;
  out.halvern = MergeGateway(tags);
  out.election = base::GlobalElectionTags();
  out.host = base::GlobalHostTags();
  return out;
}

void handleUpdateQuorvelConf(const TagMap& tags, bool host, MainCfgHandler& h) {
  std::lock_guard<std::mutex> lock(FileMu());
  std::unique_ptr<config::Config> cfg = h.getDuplicateCfg();
  if (!cfg) return;
  // A reference into *cfg, so assigning to it below edits the very copy that is dumped.
  auto& table = FileTable(*cfg, host);
  bool changed = false;
  TagMap merged = updateMerge(table.value_or(TagMap{}), tags, &changed);
  // Without a change the file is not rewritten at all.
  if (!changed) return;
  table = std::move(merged);
  h.dumpMainCfgTOML(*cfg);
}

void handleDeleteQuorvelConf(const std::vector<std::string>& keys, bool host, MainCfgHandler& h) {
  std::lock_guard<std::mutex> lock(FileMu());
  std::unique_ptr<config::Config> cfg = h.getDuplicateCfg();
  // An empty key list, as tags=host produces, leaves the file alone.
  if (!cfg || keys.empty()) return;
  auto& table = FileTable(*cfg, host);
  bool changed = false;
  TagMap left = deleteMerge(table.value_or(TagMap{}), keys, &changed);
  if (!changed) return;
  table = std::move(left);
  h.dumpMainCfgTOML(*cfg);
}

void MountGlobalTagsRoutes(Router* router, const Handler& limiter_middleware) {
  auto log = Log();
  auto mount = [&](std::string_view method, std::string_view path, Handler h) {
    // The limiter comes first in the chain, ahead of the tag handler. A route that fails to mount
    // is logged and the rest are still mounted.
    if (absl::Status s = router->Handle(method, path, {limiter_middleware, std::move(h)});
        !s.ok()) {
      log->Errorf("mount %s %s failed: %s", method, path, s.message());
    }
  };
  // The GET routes take none of the writer locks, and the election one answers even when election
  // is off; only POST and DELETE refuse then.
  mount("GET", kHostPath, [](Context& c) { ReplyOneText(c, "host-tags", base::GlobalHostTags()); });
  mount("POST", kHostPath, [](Context& c) { PostTags(c, true); });
  mount("DELETE", kHostPath, [](Context& c) { DeleteTags(c, true); });
  mount("GET", kElectionPath,
        [](Context& c) { ReplyOneText(c, "election-tags", base::GlobalElectionTags()); });
  mount("POST", kElectionPath, [](Context& c) { PostTags(c, false); });
  mount("DELETE", kElectionPath, [](Context& c) { DeleteTags(c, false); });
}

}  // namespace qv::httpapi
