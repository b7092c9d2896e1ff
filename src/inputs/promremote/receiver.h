#pragma once
// The request side of the remote-write input: what one route request goes
// through. Authentication (basic, when both user and password are set,
// compared in constant time), the declared size (413, before the method
// check), the method (405), the payload from the body (gzip, snappy or plain,
// chosen by the exact Content-Encoding or the configured default, each
// bounded by max_body_size: 413 over it; a gzip body that does not inflate is
// 400) or from the URL query, then either
// the output file or decoding, conversion and one Feed of the points. Every
// accepted request gets 204; bad ones get the fixed JSON error bodies, and
// one that finds the body budget spent (decompressing, decoding the record or
// making its points, each charged before it allocates) 503 with Retry-After,
// and so does one whose points the feed could not keep (an Unavailable
// error: a full or failing disk, a stopping agent). The route's
// body limit (BodyLimit) is max_body_size with the 413 body, in place of the
// server's.
//
// Setup (merged tags, compiled patterns, upper-cased methods) runs once;
// a request that arrives before it gets 503 and feeds nothing. After Setup
// the receiver is only read, so requests share it without a lock; the
// feeder may be replaced at any time.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/logger.h"
#include "httpapi/context.h"
#include "httpapi/router.h"
#include "inputs/prom/feeder.h"
#include "inputs/promremote/config.h"
#include "inputs/promremote/converter.h"

namespace qv::inputs::promremote {

class Receiver {
 public:
  explicit Receiver(RemoteWriteConfig cfg);

  // Once; later calls do nothing. `host_tags` are merged under the
  // configured tags.
  void Setup(const TagMap& host_tags);
  bool Ready() const { return ready_.load(std::memory_order_acquire); }

  void SetFeeder(std::shared_ptr<prom::Feeder> feeder);
  void ServeHTTP(httpapi::Context& c) const;

  std::shared_ptr<const httpapi::BodyLimit> BodyLimit() const;

  // Before Setup: the configuration to fill; after it, read only.
  RemoteWriteConfig& Config() { return cfg_; }
  const RemoteWriteConfig& Config() const { return cfg_; }

 private:
  bool Authenticated(const httpapi::Request& r) const;
  void ServeWrite(httpapi::Context& c) const;
  std::shared_ptr<prom::Feeder> CurrentFeeder() const;
  void WriteFile(std::string_view payload) const;

  RemoteWriteConfig cfg_;
  std::shared_ptr<base::Logger> l_;
  std::once_flag setup_once_;
  std::atomic<bool> ready_{false};
  std::unique_ptr<Converter> conv_;
  mutable std::mutex feeder_mu_;
  std::shared_ptr<prom::Feeder> feeder_;
};

}  // namespace qv::inputs::promremote
