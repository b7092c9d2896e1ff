// The groups of the agent's own logs, the gateway client and the point pool.

#include <algorithm>
#include <utility>

#include "absl/strings/str_join.h"
#include "gotext/go_duration.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"
#include "config/apply/env_loader.h"
#include "config/apply/env_values.h"

namespace qv::config {
namespace {

// Floor for the raw body size, applied only in protect mode.
constexpr int64_t kMinProtectedBodySize = 102400;
// Ceiling for the retry count; larger values are lowered to it, not refused.
constexpr int64_t kMaxRetryCount = 10;

// The root logger's rotation defaults, stored for a value that is no
// positive number.
constexpr int64_t kDefaultRotateBackups = 5;
constexpr int64_t kDefaultRotateSizeMB = 32;

// Joins with spaces inside brackets for log messages: "a" and "b" give "[a b]", and an empty list
// gives "[]".
std::string GoList(const StringList& items) { return "[" + absl::StrJoin(items, " ") + "]"; }

}  // namespace

void EnvLoader::Logging() {
  // Created only when missing, so that logger settings already in the record stay unless a
  // variable replaces them.
  if (!cfg_.Logging) cfg_.Logging.emplace();
  LoggerCfg& l = *cfg_.Logging;
  Text("ENV_LOG_LEVEL", l.Level);
  Text("ENV_LOG", l.Log);
  Text("ENV_ERROR_LOG", l.ErrorLog);
  Text("ENV_ACCESS_LOG", l.AccessLog);
  if (Present("ENV_DISABLE_LOG_COLOR")) l.DisableColor = true;
  // Unlike most numeric settings in this group of steps, a bad value here does not leave the
  // member alone: "0", "-3" and "abc" all store the fallback, even over a number set earlier. Only
  // an unset variable keeps what the record holds.
  auto positive = [&](std::string_view name, int64_t fallback, int64_t& member) {
    std::string v = Get(name);
    if (v.empty()) return;
    if (absl::StatusOr<int64_t> n = gotext::ParseInt(v); n.ok() && *n > 0) {
      member = *n;
      return;
    }
    log_.Warnf("invalid value for %s, need positive number but got [%s], use default value instead",
               name, v);
    member = fallback;
  };
  positive("ENV_LOG_ROTATE_BACKUP", kDefaultRotateBackups, l.RotateBackups);
  positive("ENV_LOG_ROTATE_SIZE_MB", kDefaultRotateSizeMB, l.Rotate);
}

void EnvLoader::Halvern() {
  // The gateway's own defaults are the starting point when the record has no section. This must
  // come before HalvernNTP() and HalvernWAL(), which dereference cfg_.Halvern without checking it.
  if (!cfg_.Halvern) cfg_.Halvern = gateway::NewDefaultHalvern();
  gateway::Halvern& hv = *cfg_.Halvern;
  if (std::string v = Get("ENV_HALVERN_SINKER_HEADER_VERSION"); !v.empty()) {
    log_.Infof("ENV_HALVERN_SINKER_HEADER_VERSION set to %s", base::Quote(v));
    hv.SinkerHeaderVersion = std::move(v);
  }
  if (std::string v = Get("ENV_HALVERN_DROP_EXPIRED_PACKAGE_AT"); !v.empty()) {
    // An unreadable duration keeps the earlier value and is only reported.
    if (auto d = gotext::ParseDuration(v); d.ok()) {
      log_.Infof("ENV_HALVERN_DROP_EXPIRED_PACKAGE_AT set to %s", base::Quote(v));
      hv.DropExpiredPackageAt = *d;
    } else {
      log_.Warnf("invalid ENV_HALVERN_DROP_EXPIRED_PACKAGE_AT: %s, ignored", d.status().message());
    }
  }
  // A presence switch: any non-empty text sets the flag, "false" included, and no value clears it.
  if (Present("ENV_HALVERN_TLS_INSECURE")) {
    log_.Infof("ENV_HALVERN_TLS_INSECURE set to true");
    hv.InsecureSkipVerify = true;
  }
  if (std::string v = Get("ENV_HALVERN_CONTENT_ENCODING"); !v.empty()) {
    log_.Infof("ENV_HALVERN_CONTENT_ENCODING set to %s", base::Quote(v));
    hv.ContentEncoding = std::move(v);
  }
  // Can only turn compression off; no value of this variable turns it on.
  if (Present("ENV_HALVERN_DISABLE_GZIP")) {
    log_.Infof("ENV_HALVERN_GZIP disabled");
    hv.GZip = false;
  }
  if (std::string v = Get("ENV_HALVERN_MAX_RAW_BODY_SIZE"); !v.empty()) {
    if (auto n = gotext::ParseInt(v); !n.ok()) {
      log_.Warnf("invalid ENV_HALVERN_MAX_RAW_BODY_SIZE: %s", v);
    } else if (cfg_.ProtectMode && *n < kMinProtectedBodySize) {
      // The floor is stored, not the earlier value: in protect mode "1000" gives 102400. Without
      // protect mode the same text stores 1000. The outcome depends on cfg_.ProtectMode, which
      // therefore has to be settled before this step.
      log_.Infof("ENV_HALVERN_MAX_RAW_BODY_SIZE(%s) too small, not applied", base::Quote(v));
      hv.MaxRawBodySize = kMinProtectedBodySize;
    } else {
      log_.Infof("ENV_HALVERN_MAX_RAW_BODY_SIZE set to %s", base::Quote(v));
      hv.MaxRawBodySize = *n;
    }
  }
  // Replaces the list of URLs as a whole; URLs already in the record are not kept.
  if (std::string v = Get("ENV_HALVERN"); !v.empty()) hv.URLs = CommaList(v);
  if (std::string v = Get("ENV_HALVERN_TIMEOUT"); !v.empty()) {
    if (auto d = gotext::ParseDuration(v); d.ok()) {
      hv.HTTPTimeout = *d;
    } else {
      log_.Warnf("invalid ENV_HALVERN_TIMEOUT: %s", v);
      // An unreadable timeout falls back to 30 seconds, replacing the earlier value, whereas the
      // idle timeout and the retry delay below keep theirs.
      hv.HTTPTimeout = absl::Seconds(30);
    }
  }
  if (std::string v = Get("ENV_HALVERN_ENABLE_HTTPTRACE"); !v.empty()) {
    // Takes true and false alike, so it can also switch tracing off. Other text is skipped without
    // a message.
    if (auto b = gotext::ParseBool(v); b.ok()) hv.EnableHTTPTrace = *b;
  }
  Text("ENV_HALVERN_HTTP_PROXY", hv.HTTPProxy);
  // Pairs each variable with a pointer to the member it sets, so both share one set of checks. The
  // pairs must have the same type for the loop's list to compile, so only members of one integer
  // type fit in here.
  for (auto [name, member] :
       {std::pair{"ENV_HALVERN_MAX_IDLE_CONNS_PER_HOST", &gateway::Halvern::MaxIdleConnsPerHost},
        std::pair{"ENV_HALVERN_MAX_IDLE_CONNS", &gateway::Halvern::MaxIdleConns}}) {
    std::string v = Get(name);
    if (v.empty()) continue;
    auto n = gotext::ParseInt(v);
    // Text that is no integer is skipped silently; only a number below 1 gets the warning.
    if (!n.ok()) continue;
    if (*n < 1) {
      log_.Warnf("invalid %s: %s, expect at least 1, ignored", name, v);
      continue;
    }
    hv.*member = *n;
  }
  if (std::string v = Get("ENV_HALVERN_IDLE_TIMEOUT"); !v.empty()) {
    if (auto d = gotext::ParseDuration(v); d.ok()) {
      hv.IdleTimeout = *d;
    } else {
      log_.Warnf("invalid ENV_HALVERN_IDLE_TIMEOUT(%s): %s, ignored", base::Quote(v),
                 d.status().message());
    }
  }
  if (std::string v = Get("ENV_HALVERN_MAX_RETRY_COUNT"); !v.empty()) {
    if (auto n = gotext::ParseInt(v); !n.ok()) {
      log_.Warnf("invalid ENV_HALVERN_MAX_RETRY_COUNT: %s, must be an integer number",
                 base::Quote(v));
    } else if (*n < 1) {
      log_.Warnf("invalid ENV_HALVERN_MAX_RETRY_COUNT: %s, must be greater then 0", base::Quote(v));
    } else {
      // Clamped from above only: "3" stays 3 and "25" becomes 10. Numbers below 1 were refused by
      // the branch before and leave the earlier count.
      hv.MaxRetryCount = std::min(*n, kMaxRetryCount);
    }
  }
  if (std::string v = Get("ENV_HALVERN_RETRY_DELAY"); !v.empty()) {
    if (auto d = gotext::ParseDuration(v); !d.ok()) {
      log_.Warnf("invalid ENV_HALVERN_RETRY_DELAY: %s, expect a valid duration, ignored",
                 base::Quote(v));
    } else if (*d < absl::ZeroDuration()) {
      log_.Warnf("invalid ENV_HALVERN_RETRY_DELAY: %s, must not be a negative duration, ignored",
                 base::Quote(v));
    } else {
      // Zero passes, since only negative durations are refused.
      hv.RetryDelay = *d;
    }
  }
  if (Present("ENV_HALVERN_ENABLE_SINKER")) {
    log_.Infof("enable sinker on halvern");
    hv.EnableSinker = true;
  }
  if (std::string v = Get("ENV_SINKER_GLOBAL_CUSTOMER_KEYS"); !v.empty()) {
    hv.GlobalCustomerKeys = gateway::ParseGlobalCustomerKeys(v);
    // Logs the keys as parsed, not the raw text, so the message shows what was stored.
    log_.Infof("set global custom keys to %s", GoList(hv.GlobalCustomerKeys));
  }
  // Both work on the section created at the top of this method.
  HalvernNTP();
  HalvernWAL();
}

void EnvLoader::HalvernNTP() {
  // Precondition: cfg_.Halvern is set, which Halvern() ensures before it calls this.
  gateway::NTPConf& ntp = cfg_.Halvern->NTP;
  for (auto [name, member] : {std::pair{"ENV_HALVERN_NTP_INTERVAL", &gateway::NTPConf::Interval},
                              std::pair{"ENV_HALVERN_NTP_DIFF", &gateway::NTPConf::SyncOnDiff}}) {
    std::string v = Get(name);
    if (v.empty()) continue;
    if (auto d = gotext::ParseDuration(v); d.ok()) {
      ntp.*member = *d;
    } else {
      log_.Warnf("invalid %s: %s: %s, ignored", name, base::Quote(v), d.status().message());
    }
  }
  if (std::string v = Get("ENV_HALVERN_DISABLE_NTP"); !v.empty()) {
    if (auto b = gotext::ParseBool(v); b.ok()) {
      // Inverted, because the variable says "disable" and the record says "enable": "true" stores
      // false. Being a real boolean and no presence switch, "false" turns the sync on.
      ntp.Enable = !*b;
    } else {
      log_.Warnf("invalid ENV_HALVERN_DISABLE_NTP: %s: %s, ignored", base::Quote(v),
                 b.status().message());
    }
  }
}

void EnvLoader::HalvernWAL() {
  // Has the same precondition as HalvernNTP(): the section must exist.
  gateway::WALConf& wal = cfg_.Halvern->WAL;
  if (std::string v = Get("ENV_HALVERN_WAL_CAPACITY"); !v.empty()) {
    // Read as a float, so both "2" and "1.5" are accepted. The sign is not checked.
    if (auto f = gotext::ParseFloat(v); f.ok()) {
      wal.MaxCapacityGB = *f;
    } else {
      log_.Warnf("invalid ENV_HALVERN_WAL_CAPACITY, expect int or float, got %s, ignored", v);
    }
  }
  // Both members share an integer type and one message. No range is enforced, so zero and negative
  // numbers are stored.
  for (auto [name, member] :
       {std::pair{"ENV_HALVERN_WAL_WORKERS", &gateway::WALConf::Workers},
        std::pair{"ENV_HALVERN_WAL_MEM_CAPACITY", &gateway::WALConf::MemCap}}) {
    std::string v = Get(name);
    if (v.empty()) continue;
    if (auto n = gotext::ParseInt(v); n.ok()) {
      wal.*member = *n;
    } else {
      log_.Warnf("invalid %s, expect int, got %s, ignored", name, v);
    }
  }
  Text("ENV_HALVERN_WAL_PATH", wal.Path);
  if (std::string v = Get("ENV_HALVERN_WAL_FAIL_CACHE_CLEAN_INTERVAL"); !v.empty()) {
    if (auto d = gotext::ParseDuration(v); d.ok()) {
      wal.FailCacheCleanInterval = *d;
    } else {
      log_.Warnf(
          "invalid ENV_HALVERN_WAL_FAIL_CACHE_CLEAN_INTERVAL, expect duration, got %s, ignored", v);
    }
  }
  if (std::string v = Get("ENV_HALVERN_WAL_NO_DROP_CATEGORIES"); !v.empty()) {
    // Replaces the earlier categories instead of adding to them.
    wal.NoDropCategories = CommaList(v);
  }
}

void EnvLoader::PointPool() {
  if (!cfg_.PointPool) cfg_.PointPool.emplace();
  pointPool& pp = *cfg_.PointPool;
  // Any non-empty value disables the pool. The capacity below is still read and stored when it
  // does.
  if (Present("ENV_DISABLE_POINT_POOL")) {
    log_.Warnf("point pool disabled, this may cost too many memory");
    pp.Enable = false;
  }
  if (std::string v = Get("ENV_POINT_POOL_RESERVED_CAPACITY"); !v.empty()) {
    if (auto n = gotext::ParseInt(v); n.ok()) {
      pp.ReservedCapacity = *n;
    } else {
      // The number in the message is the one the section holds at this point, which stays in
      // force.
      log_.Warnf("invalid ENV_POINT_POOL_RESERVED_CAPACITY: %s, use default %d", v,
                 pp.ReservedCapacity);
    }
  }
}

}  // namespace qv::config
