#pragma once
// The keys of the gateway client's [halvern] section, [halvern.wal] and
// [halvern.ntp], in declaration (and file) order. They sit beside the other
// key lists (toml_schema.h) so that the gateway record stays free of the
// file format; argument-dependent lookup finds them in the record's
// namespace.

#include <concepts>
#include <type_traits>

#include "gateway/halvern.h"

namespace qv::gateway {

template <class V, class R>
requires std::same_as<std::remove_const_t<R>, WALConf>
void TomlFields(V& v, R& r) {
  v.Always("max_capacity_gb", r.MaxCapacityGB);
  v.IfNonEmpty("path", r.Path);
  v.Always("no_pos", r.NoPos);
  v.Always("pos_dump_at", r.PosDumpAt);
  v.Always("pos_dump_interval", r.PosDumpInterval);
  v.Always("fail_cache_clean_interval", r.FailCacheCleanInterval);
  v.Always("no_drop_categories", r.NoDropCategories);
  v.Always("workers", r.Workers);
  v.Always("mem_cap", r.MemCap);
}

template <class V, class R>
requires std::same_as<std::remove_const_t<R>, NTPConf>
void TomlFields(V& v, R& r) {
  v.Always("enable", r.Enable);
  v.Always("interval", r.Interval);
  v.Always("diff", r.SyncOnDiff);
}

template <class V, class R>
requires std::same_as<std::remove_const_t<R>, Halvern>
void TomlFields(V& v, R& r) {
  v.Always("urls", r.URLs);
  v.IfNonEmpty("timeout", r.DeprecatedHTTPTimeout);
  v.Always("timeout_v2", r.HTTPTimeout);
  v.Always("max_retry_count", r.MaxRetryCount);
  v.Always("retry_delay", r.RetryDelay);
  v.Always("http_proxy", r.HTTPProxy);
  v.IfNonEmpty("host", r.DeprecatedHost);
  v.IfNonEmpty("scheme", r.DeprecatedScheme);
  v.IfNonEmpty("token", r.DeprecatedToken);
  v.IfNonEmpty("url", r.DeprecatedURL);
  v.Always("max_idle_conns_per_host", r.MaxIdleConnsPerHost);
  v.Always("max_idle_conns", r.MaxIdleConns);
  v.Always("max_raw_body_size", r.MaxRawBodySize);
  v.Always("content_encoding", r.ContentEncoding);
  v.Always("idle_timeout", r.IdleTimeout);
  v.Always("drop_expired_package_at", r.DropExpiredPackageAt);
  v.Always("gzip", r.GZip);
  v.Always("enable_httptrace", r.EnableHTTPTrace);
  v.Always("enable_sinker", r.EnableSinker);
  v.Always("tls_insecure", r.InsecureSkipVerify);
  v.Always("sinker_header_version", r.SinkerHeaderVersion);
  v.Always("global_customer_keys", r.GlobalCustomerKeys);
  v.Always("wal", r.WAL);
  v.Always("ntp", r.NTP);
}

}  // namespace qv::gateway
