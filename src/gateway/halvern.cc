/*
 * Covers what surrounds Init: construction and teardown of the client, the options that fill it,
 * and the accessors that read it. NewDefaultHalvern applies its options but does not call Init, so
 * the endpoint list stays empty until the caller does. The global tags and their header value are
 * touched here only under locker_, shared for reading and exclusive for writing, because they can
 * change while the client runs; the URL and endpoint lists are read without it.
 */
#include "gateway/halvern.h"

#include <mutex>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "base/strview.h"
#include "gateway/mask.h"
#include "web/url_token_mask.h"

namespace qv::gateway {
namespace {

// Go's %+#v of a string map: map[string]string{"a":"1", "b":"2"}.
std::string MapLiteral(const Tags& tags) {
  std::vector<std::string> pairs;
  for (const auto& [k, v] : tags)
    pairs.push_back(absl::StrCat(base::Quote(k), ":", base::Quote(v)));
  return absl::StrCat("map[string]string{", absl::StrJoin(pairs, ", "), "}");
}

}  // namespace

Halvern::Halvern() { WAL.Path = base::JoinToCacheDir("hv-wal"); }

Halvern::~Halvern() {
  // The watcher callbacks registered by AddDNSCache capture this, so they must be detached before
  // the object goes away.
  for (const auto& cacher : dns_cachers_) cacher->Detach(this);
}

HVOption WithGlobalTags(std::vector<Tags> maps) {
  return [maps = std::move(maps)](Halvern* hv) {
    std::unique_lock lock(hv->locker_);
    if (!hv->global_tags_) hv->global_tags_.emplace();
    for (const Tags& m : maps) {
      // Merged key by key, so tags already present stay unless a map names the same key: a=1
      // followed by a=2, b=3 gives a=2, b=3.
      for (const auto& [k, v] : m) (*hv->global_tags_)[k] = v;
    }
    base::SLogger("halvern")->Infof("halvern set globals: %s", MapLiteral(*hv->global_tags_));
  };
}

HVOption WithURLs(std::vector<std::string> urls) {
  return [urls = std::move(urls)](Halvern* hv) {
    hv->URLs.insert(hv->URLs.end(), urls.begin(), urls.end());
  };
}

std::unique_ptr<Halvern> NewDefaultHalvern(const std::vector<HVOption>& options) {
  auto hv = std::make_unique<Halvern>();
  for (const HVOption& option : options) {
    if (option) option(hv.get());
  }
  return hv;
}

std::vector<std::string> ParseGlobalCustomerKeys(std::string_view text) {
  std::vector<std::string> keys;
  for (absl::string_view piece : absl::StrSplit(base::ToAbsl(text), ',')) {
    absl::string_view key = absl::StripAsciiWhitespace(piece);
    // Pieces that are blank after trimming vanish: " a, ,b," yields a and b.
    if (!key.empty()) keys.emplace_back(key);
  }
  return keys;
}

std::string Halvern::String() const {
  std::vector<std::string> masked;
  for (const std::string& url : URLs)
    masked.push_back(web::MaskURLToken(url, web::TokenMask::kKeepPrefix));
  std::vector<std::string> lines = {absl::StrCat("halverns: [", absl::StrJoin(masked, ","), "]")};
  for (const auto& ep : eps_) {
    lines.push_back(std::string(33, '-'));
    for (const auto& [path, url] : ep->CategoryURL) {
      lines.push_back(
          absl::StrFormat("%24s: %s", path, web::MaskURLToken(url, web::TokenMask::kKeepPrefix)));
    }
  }
  lines.push_back(absl::StrFormat("wal: %s, cap: %fGB", WAL.Path, WAL.MaxCapacityGB));
  return absl::StrJoin(lines, "\n");
}

std::vector<std::string> Halvern::GetTokens() const {
  std::vector<std::string> tokens;
  for (const auto& ep : eps_) {
    // Endpoints without a token are left out, so positions here need not match those in
    // GetEndpoints.
    if (!ep->Token.empty()) tokens.push_back(ep->Token);
  }
  return tokens;
}

Tags Halvern::GlobalTags() const {
  std::shared_lock lock(locker_);
  // Returned by value, so the caller's copy stays valid once the lock is released.
  return global_tags_.value_or(Tags{});
}

std::string Halvern::GlobalTagsHTTPHeaderValue() const {
  std::shared_lock lock(locker_);
  return global_tags_http_header_value_;
}

std::vector<std::string> Halvern::DNSWatchedHosts() const {
  std::vector<std::string> hosts;
  for (const auto& cacher : dns_cachers_) hosts.push_back(cacher->GetDomain());
  return hosts;
}

}  // namespace qv::gateway
