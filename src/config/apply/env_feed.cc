// The groups of the data feed, the recorder and the script settings.

#include <utility>

#include "gotext/go_duration.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"
#include "config/apply/env_loader.h"
#include "config/apply/env_values.h"
#include "filter/parser.h"

namespace qv::config {
namespace {

// Reports what the filter parser makes of every condition; the feed builds
// its filters from the stored texts later.
void CheckFilters(const std::map<std::string, StringList>& filters, base::Logger& log) {
  // Only logs: the table is const here, and IO() stores it whatever the outcome for a single
  // condition.
  for (const auto& [category, conds] : filters) {
    for (const std::string& cond : conds) {
      // A condition can parse and still hold nothing, as a null result or an empty Conditions
      // list, so success alone does not earn the "ok" message.
      auto parsed = filter::GetConds(cond);
      if (!parsed.ok()) {
        log.Warnf("parse filter condition failed %s: %s, ignored", base::Quote(category),
                  base::Quote(cond));
      } else if (*parsed != nullptr && !(*parsed)->Conditions.empty()) {
        log.Infof("filter condition ok %s", base::Quote(cond));
      } else {
        log.Warnf("empty filter conditions %s", base::Quote(cond));
      }
    }
  }
}

// An integer key of [io] with the loader's usual messages.
void IOInt(const std::string& name, const std::string& v, int64_t& member, base::Logger& log) {
  // On a parse error the member keeps its earlier value. There is no range check, so zero and
  // negative numbers are stored as given.
  absl::StatusOr<int64_t> n = gotext::ParseInt(v);
  if (!n.ok()) {
    log.Warnf("invalid env key %s, value %s, err: %s ignored", name, v, n.status().message());
    return;
  }
  log.Infof("set %s to %d", name, *n);
  member = *n;
}

}  // namespace

// Needs cfg_.IO to be set beforehand: unlike Recorder() and Pipeline(), this step dereferences the
// section without creating it. Each variable is handled on its own, so one bad value does not stop
// the others.
void EnvLoader::IO() {
  IOConf& io = *cfg_.IO;
  if (std::string v = Get("ENV_IO_AUTO_TIMESTAMP_CORRECTION"); !v.empty()) {
    // A value that is no boolean is passed over without a message, and the setting stays as it
    // was.
    if (absl::StatusOr<bool> b = gotext::ParseBool(v); b.ok()) {
      log_.Infof("set auto-timestamp-correction to %s", *b ? "true" : "false");
      io.AutoTimestampCorrection = *b;
    }
  }
  if (std::string v = Get("ENV_IO_MAX_CACHE_COUNT"); !v.empty()) {
    // Lower bound for the cache count. "500" is raised to 1000 with a warning, "1000" and above
    // are stored as given, and text that is no integer leaves the setting alone.
    constexpr int64_t kMinCacheCount = 1000;
    if (absl::StatusOr<int64_t> n = gotext::ParseInt(v); !n.ok()) {
      log_.Warnf("invalid env key ENV_IO_MAX_CACHE_COUNT, value %s, ignored", v);
    } else if (*n < kMinCacheCount) {
      log_.Warnf("reset cache count from %d to %d", *n, kMinCacheCount);
      io.MaxCacheCount = kMinCacheCount;
    } else {
      log_.Infof("set cache count to %d", *n);
      io.MaxCacheCount = *n;
    }
  }
  if (std::string v = Get("ENV_IO_FLUSH_WORKERS"); !v.empty()) {
    IOInt("ENV_IO_FLUSH_WORKERS", v, io.CompactWorkers, log_);
  }
  if (std::string v = Get("ENV_IO_FLUSH_INTERVAL"); !v.empty()) {
    if (absl::StatusOr<absl::Duration> d = gotext::ParseDuration(v); !d.ok()) {
      log_.Warnf("invalid env key ENV_IO_FLUSH_INTERVAL, value %s, err: %s ignored", v,
                 d.status().message());
    } else {
      log_.Infof("set ENV_IO_FLUSH_INTERVAL to %s", gotext::DurationString(*d));
      io.CompactInterval = *d;
    }
  }
  if (std::string v = Get("ENV_IO_FEED_CHAN_SIZE"); !v.empty()) {
    IOInt("ENV_IO_FEED_CHAN_SIZE", v, io.FeedChanSize, log_);
  }
  if (std::string v = Get("ENV_IO_FILTERS"); !v.empty()) {
    // A decoding error rejects the whole table, and the filters already in the record stay.
    auto filters = DecodeJSONListTable(v);
    if (!filters.ok()) {
      log_.Warnf("invalid ENV_IO_FILTERS: %s, ignored", filters.status().message());
    } else {
      CheckFilters(*filters, log_);
      // Moves the table out, so this has to follow CheckFilters, which still reads it. The new
      // table replaces the earlier filters; the two are not merged.
      io.Filters = *std::move(filters);
    }
  }
}

void EnvLoader::Recorder() {
  // Gate for the whole group: without this variable the other recorder variables are not even
  // read. It is a presence switch, so "false" enables the recorder as well.
  if (!Present("ENV_ENABLE_RECORDER")) return;
  // Created only when missing, so that settings already in the section survive unless a variable
  // below overrides them.
  if (!cfg_.Recorder) cfg_.Recorder.emplace();
  config::Recorder& r = *cfg_.Recorder;
  r.Enabled = true;
  Text("ENV_RECORDER_PATH", r.Path);
  Text("ENV_RECORDER_ENCODING", r.Encoding);
  if (std::string v = Get("ENV_RECORDER_DURATION"); !v.empty()) {
    // An unreadable duration is dropped silently and the earlier one stays.
    if (absl::StatusOr<absl::Duration> d = gotext::ParseDuration(v); d.ok()) r.Duration = *d;
  }
  List("ENV_RECORDER_INPUTS", r.Inputs);
  List("ENV_RECORDER_CATEGORIES", r.Categories);
}

void EnvLoader::Pipeline() {
  if (!cfg_.Pipeline) cfg_.Pipeline.emplace();
  PipelineCfg& p = *cfg_.Pipeline;
  if (std::string v = Get("ENV_IPDB"); !v.empty()) {
    // The one accepted value; another text keeps the earlier type and is reported.
    if (v == "iploc") {
      p.IPdbType = v;
    } else {
      log_.Warnf("unknown IPDB type: %s, ignored", v);
    }
  }
  Text("ENV_REFER_TABLE_URL", p.ReferTableURL);
  Text("ENV_REFER_TABLE_PULL_INTERVAL", p.ReferTablePullInterval);
  // These two switches can only turn a setting on. Leaving the variable unset does not reset a
  // true that is already in the record.
  if (Present("ENV_REFER_TABLE_USE_SQLITE")) p.UseSQLite = true;
  if (Present("ENV_REFER_TABLE_SQLITE_MEM_MODE")) p.SQLiteMemMode = true;
  if (std::string v = Get("ENV_PIPELINE_OFFLOAD_RECEIVER"); !v.empty()) {
    // The offload section is created only once one of its variables has a value, so that it stays
    // absent when neither is set.
    if (!p.Offload) p.Offload.emplace();
    p.Offload->Receiver = std::move(v);
  }
  if (std::string v = Get("ENV_PIPELINE_OFFLOAD_ADDRESSES"); !v.empty()) {
    if (!p.Offload) p.Offload.emplace();
    // Runs after the receiver variable has been applied, so the default fills in only when neither
    // that variable nor the record named one. With addresses alone, the receiver becomes
    // "quorvel-http".
    if (p.Offload->Receiver.empty()) p.Offload->Receiver = "quorvel-http";
    p.Offload->Addresses = CommaList(v);
  }
  if (std::string v = Get("ENV_PIPELINE_DEFAULT_PIPELINE"); !v.empty()) {
    if (auto table = DecodeJSONTable(v); !table.ok()) {
      log_.Errorf("unmarshal `ENV_PIPELINE_DEFAULT_PIPELINE` failed: %s", table.status().message());
    } else {
      // Replaces the table as a whole; entries set earlier are not kept.
      p.DefaultPipeline = *std::move(table);
    }
  }
  // A script switch that does not read stores its default, false, and a list
  // that does not decode stores what did; both say so at error level.
  auto script_bool = [&](std::string_view name, bool& member) {
    std::string v = Get(name);
    if (v.empty()) return;
    absl::StatusOr<bool> b = gotext::ParseBool(v);
    if (!b.ok()) log_.Errorf("parse `%s` failed: %s", name, b.status().message());
    // The test of ok() comes first because an error result must not be dereferenced. An unreadable
    // value therefore turns an earlier true into false.
    member = b.ok() && *b;
  };
  auto script_list = [&](std::string_view name, std::optional<StringList>& member) {
    std::string v = Get(name);
    if (v.empty()) return;
    DecodedList list = DecodeJSONList(v);
    if (list.error) log_.Errorf("parse `%s` failed: %s", name, *list.error);
    // Assigned even after an error, so the earlier list is lost in that case too, and the member
    // may end up holding an empty list.
    member = std::move(list.items);
  };
  script_bool("ENV_PIPELINE_DISABLE_HTTP_REQUEST_FUNC", p.DisableHTTPRequestFunc);
  script_list("ENV_PIPELINE_HTTP_REQUEST_HOST_WHITELIST", p.HTTPRequestHostWhitelist);
  script_list("ENV_PIPELINE_HTTP_REQUEST_CIDR_WHITELIST", p.HTTPRequestCIDRWhitelist);
  script_bool("ENV_PIPELINE_HTTP_REQUEST_DISABLE_INTERNAL_NET", p.HTTPRequestDisableInternalNet);
}

}  // namespace qv::config
