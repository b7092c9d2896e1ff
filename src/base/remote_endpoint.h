#pragma once
// Log writer towards a remote collector over TCP or UDP. The endpoint dials
// on demand: a write with no connection first tries to connect (at most one
// attempt per second, 2 s timeout) and fails with an error when there is
// none; a failed TCP send drops the connection so the next write redials.
// Lines are sent as they are: one datagram per line over UDP.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "base/log_writer.h"

namespace qv::base {

class RemoteEndpoint : public LogWriter {
 public:
  // protocol "tcp" or "udp" (any case); host "<host>:<port>" or "[v6]:<port>".
  RemoteEndpoint(std::string protocol, std::string host);
  ~RemoteEndpoint() override;

  absl::Status Connect();
  absl::Status Write(std::string_view line) override;
  absl::Status Sync() override { return absl::OkStatus(); }

 private:
  absl::Status ConnectLocked();
  void CloseLocked();

  const std::string protocol_;
  const std::string host_;
  std::mutex mu_;
  int fd_ = -1;
  absl::Time last_attempt_ = absl::InfinitePast();
};

}  // namespace qv::base
