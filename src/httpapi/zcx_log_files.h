#pragma once
// The agent's own log files sent to the control application over a side
// connection: a tail (the last 2000 bytes in chunks of at most 1024, then
// what is appended, polled) or a whole-file download in binary frames. The
// files are the descriptor's log and access log, nothing a request names;
// only regular files are sent. Every operation ends, and its file is closed,
// as soon as the peer has gone.
//
// Each text message is {"MessageType":0,"id":0,"action":<request action>,
// "data":<ZCX envelope>}.

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace qv::httpapi {

inline constexpr std::string_view kLogTailAction = "get_quorvel_log_tail_action";
inline constexpr std::string_view kLogDownloadAction = "get_quorvel_log_download_action";

// The side connection as the log operations use it.
class SideConn {
 public:
  virtual ~SideConn() = default;
  // The peer's one request.
  virtual absl::StatusOr<std::string> ReadMessage() = 0;
  virtual absl::Status SendText(std::string_view json) = 0;
  virtual absl::Status SendBinary(std::string_view bytes) = 0;
  // Waits up to `d` and tells whether the peer is still there: false as soon
  // as it closes or the connection breaks. Further messages are ignored.
  virtual bool PeerStays(absl::Duration d) = 0;
};

// The log paths of the agent descriptor.
struct LogFiles {
  std::string log;
  std::string access_log;
};

// The query's "type" "access.log" picks the access log, anything else the
// log; a log of "stdout" cannot be tailed.
void GetQuorvelLogTailAction(SideConn& conn, std::string_view raw_request, const LogFiles& files,
                             absl::Duration poll = absl::Seconds(5));
void GetQuorvelLogDownloadAction(SideConn& conn, std::string_view raw_request,
                                 const LogFiles& files);

// Reads the one request and runs its operation; an unknown action is only
// logged. The caller closes the connection afterwards.
void ServeSideConnection(SideConn& conn, const std::function<LogFiles()>& descriptor);

}  // namespace qv::httpapi
