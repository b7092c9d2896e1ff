#pragma once
// The client of the cloud instance-metadata services. Every read is one
// plain-HTTP request bounded in time (3 s by default, connecting included)
// and in answer size; a failed read gives nothing and is logged as a
// warning. Requests ask the service to close the connection, so no
// connection stays open after a read.
//
// Reads end early when the input's stop signal or the process exit signal
// closes: a request in flight is cut off (its connect or socket is shut
// down) and every later read gives nothing without touching the network.
// Safe for use by one task at a time; the signals may close from any task.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/time/time.h"
#include "base/logger.h"
#include "base/sem.h"
#include "net/cli.h"

namespace qv::inputs::hostobject::cloud {

// Token settings of a read; Enable off: no token.
struct AuthConfig {
  bool Enable = false;
  std::string TokenURL;
  std::string AuthHeader;  // carries the token
  std::string TTLHeader;   // asks for a lifetime
  absl::Duration TokenTTL;
  absl::Duration MaxTokenTTL;
};

struct MetaClientOptions {
  absl::Duration timeout = absl::Seconds(3);  // per request, connecting included
  int64_t max_body_size = 256 << 10;          // a larger answer is a failed read
  const base::Sem* stop = nullptr;            // the input's stop signal; may be null
  const base::Sem* exit = nullptr;            // the process exit signal; may be null
  std::shared_ptr<base::Logger> log;          // null: the "hostobject" logger
};

class MetaClient {
 public:
  explicit MetaClient(MetaClientOptions options = {});
  ~MetaClient();
  MetaClient(const MetaClient&) = delete;
  MetaClient& operator=(const MetaClient&) = delete;

  // GET; the body, or nothing.
  std::optional<std::string> metadataGet(std::string_view url);
  // metadataGet with every line feed turned into a blank; "-" for nothing.
  std::string metaGet(std::string_view url);
  // metaGet, preceded by a token request when auth.Enable; a read without a
  // token goes out without the header.
  std::string metaGetV2(std::string_view url, const AuthConfig& auth);
  // PUT to auth.TokenURL asking for auth.TokenTTL (clamped into
  // (0, MaxTokenTTL]); the token, or nothing.
  std::optional<std::string> metadataGetToken(const AuthConfig& auth);
  // GET with "Metadata: true"; the body, or nothing.
  std::optional<std::string> metadataGetByHeader(std::string_view url);
  // GET with "Metadata-Flavor: Google"; line feeds to blanks, trimmed; "-"
  // for nothing.
  std::string metadataGetByHeaderGCP(std::string_view url);

  // The input's stop signal / the exit signal closed.
  bool StopClosed() const { return opts_.stop && opts_.stop->IsClosed(); }
  bool ExitClosed() const { return opts_.exit && opts_.exit->IsClosed(); }

  base::Logger& Log() const { return *opts_.log; }

 private:
  std::optional<std::string> clientDo(net::Request request);
  absl::StatusOr<int> Dial(const net::DialInfo& info, std::string_view address);
  absl::StatusOr<int> ConnectOne(const std::string& ip, std::string_view port, absl::Time deadline);
  void Watch(const base::Sem& sem);
  void CancelAll();
  bool Cancelled();

  MetaClientOptions opts_;
  std::shared_ptr<net::Client> http_;
  int wake_fd_ = -1;  // eventfd that wakes a connect in progress on cancel

  std::mutex mu_;
  std::condition_variable cv_;
  bool closing_ = false;    // the client is going away
  bool cancelled_ = false;  // a signal closed
  std::set<int> live_;      // duplicates of the sockets of requests in flight
  std::vector<std::jthread> watchers_;
};

}  // namespace qv::inputs::hostobject::cloud
