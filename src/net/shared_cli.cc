/*
 * Hands out one client for equal settings for as long as somebody holds it. The list keeps weak
 * pointers, so it does not extend a client's life.
 */
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "net/cli.h"

namespace qv::net {
namespace {

// What tells two clients' behaviour apart; the dial function by its key.
auto Key(const Options& o, const std::string& dial_key) {
  // A std::function cannot be compared, so only its presence and dial_key count: two different
  // dial functions passed under one key share the client made first.
  return std::make_tuple(
      absl::ToInt64Nanoseconds(o.DialTimeout), absl::ToInt64Nanoseconds(o.DialKeepAlive),
      o.MaxIdleConns, o.MaxIdleConnsPerHost, absl::ToInt64Nanoseconds(o.MockedDelay),
      absl::ToInt64Nanoseconds(o.IdleConnTimeout), absl::ToInt64Nanoseconds(o.TLSHandshakeTimeout),
      absl::ToInt64Nanoseconds(o.ExpectContinueTimeout),
      o.ProxyURL ? o.ProxyURL->String() : std::string(), o.DialContext != nullptr, dial_key,
      o.TLSClientConfig, o.NullTransport, o.Logger.get(), o.MaxResponseBodySize);
}

using KeyType = decltype(Key(std::declval<Options>(), std::string()));

}  // namespace

std::shared_ptr<Client> SharedCli(const Options& options, const std::string& dial_key) {
  static std::mutex mu;
  static auto* clients = new std::vector<std::pair<KeyType, std::weak_ptr<Client>>>();
  KeyType key = Key(options, dial_key);
  // Held while the client is made as well, so two callers with equal options cannot both miss and
  // build one each.
  std::lock_guard<std::mutex> lock(mu);
  std::erase_if(*clients, [](const auto& e) { return e.second.expired(); });
  for (const auto& [k, weak] : *clients) {
    if (k != key) continue;
    // The last owner may let go after the sweep above; lock() then gives null and a new client is
    // made.
    if (std::shared_ptr<Client> c = weak.lock()) return c;
  }
  std::shared_ptr<Client> c = Cli(&options);
  clients->emplace_back(std::move(key), c);
  return c;
}

}  // namespace qv::net
