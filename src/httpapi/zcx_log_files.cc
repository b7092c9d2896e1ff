/*
 * Serves one log request on a side connection, either following a log as it grows or sending it
 * whole. ServeSideConnection reads and decodes the request, obtains the two log paths and hands
 * the raw text to the matching action, which decodes it again for itself. Both actions open the
 * chosen file through LogFile, whose destructor closes it on each way out. Tail chunks travel as
 * base64 inside JSON text messages, while a download uses binary frames followed by one text
 * message that reports the outcome.
 */
#include "httpapi/zcx_log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/base64.h"
#include "base/install_paths.h"
#include "base/strview.h"
#include "httpapi/zcx_log.h"
#include "httpapi/zcx_reply.h"
#include "zcx/messages.h"

namespace qv::httpapi {
namespace zcx_log_files {
namespace {

// The tail begins this many bytes before the end, or at the start of a shorter file.
constexpr int64_t kTailStart = 2000;
constexpr size_t kChunk = 1024;

// The request's action and the first "type" of its query.
struct SideRequest {
  std::string action;
  std::string type;
};

// Both layers must decode: the outer message and the action data held in it. A failure of either
// gives none.
std::optional<SideRequest> ParseRequest(std::string_view raw) {
  auto msg = zcx::WebsocketMessage::FromJSON(raw);
  if (!msg.ok()) return std::nullopt;
  // A message without data is decoded as JSON null, since empty text is not valid JSON.
  auto data = zcx::ActionData::FromJSON(msg->Data.empty() ? "null" : msg->Data);
  if (!data.ok()) return std::nullopt;
  return SideRequest{msg->Action, data->FirstQuery("type")};
}

// The type just selects between the two configured paths and never becomes part of one. Cleaning
// leaves the word "stdout" unchanged, so the tail can still compare against it.
std::string ChooseFile(const SideRequest& r, const LogFiles& files) {
  return base::CleanPath(r.type == "access.log" ? files.access_log : files.log);
}

std::string Message(std::string_view action, const std::string& envelope) {
  return zcx::WebsocketMessage{0, 0, std::string(action), envelope}.Bytes();
}

// A failed send is logged and not returned, as nothing more is sent after this message. Closing
// the connection is left to the caller.
void SendClosing(SideConn& conn, std::string_view action, const std::string& envelope) {
  if (absl::Status s = conn.SendText(Message(action, envelope)); !s.ok()) {
    ZcxLog()->Errorf("send message failed: %s", base::ToStd(s.message()));
  }
}

std::string Failure(int code, std::string error_code, std::string message) {
  return ZCXFailBody(ResponseError{code, std::move(error_code), std::move(message)});
}

// Opens a regular file for reading; -1 with errno set otherwise. A FIFO or a
// device never blocks the open and is refused.
class LogFile {
 public:
  explicit LogFile(const std::string& path) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st = {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      // The value is kept aside because close may overwrite errno. If fstat failed, st is still
      // zero and the result is EINVAL.
      const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      ::close(fd_);
      // Marks the object as empty, so the destructor does not close the same number twice.
      fd_ = -1;
      errno = err;
    }
  }
  ~LogFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the shared descriptor a second time, perhaps after the number had been
  // reused.
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace
}  // namespace zcx_log_files

void GetQuorvelLogTailAction(SideConn& conn, std::string_view raw_request, const LogFiles& files,
                             absl::Duration poll) {
  using namespace zcx_log_files;
  const auto req = ParseRequest(raw_request);
  if (!req) {
    ZcxLog()->Error("failed to unmarshal data: the request does not decode");
    return;
  }
  const std::string action(kLogTailAction);
  const std::string path = ChooseFile(*req, files);
  if (path == "stdout") {
    ZcxLog()->Warn("ZCX log file is stdout, not supported now");
    return SendClosing(conn, action, Failure(500, "stdout.not.supported", "stdout not supported"));
  }
  LogFile file(path);
  if (file.fd() < 0) {
    ZcxLog()->Errorf("ZCX open log file %s failed: %s", path, std::strerror(errno));
    return SendClosing(conn, action,
                       Failure(500, "zcx.log.file.invalid", "quorvel log file is not valid"));
  }
  struct stat st;
  const int64_t size = ::fstat(file.fd(), &st) == 0 ? st.st_size : 0;
  // A 3000-byte file is read from offset 1000, a 100-byte file from 0. Without the minimum, the
  // seek would land before the start of the short file and fail.
  const int64_t back = std::min<int64_t>(size, kTailStart);
  if (::lseek(file.fd(), -back, SEEK_END) < 0) {
    ZcxLog()->Errorf("Seek offset %d error: %s", -back, std::strerror(errno));
    return SendClosing(conn, action,
                       Failure(500, "zcx.log.file.seek.error", "seek quorvel log file error"));
  }
  std::string last = ZCXEnvelope(false, "", "", 0, "");
  char buf[kChunk];
  for (;;) {
    const ssize_t n = ::read(file.fd(), buf, sizeof buf);
    if (n > 0) {
      std::string b64;
      // A chunk can hold arbitrary bytes or end in the middle of a character, which a JSON string
      // cannot carry. Each chunk is encoded on its own and must be decoded on its own: 1024 bytes
      // become 1368 characters.
      base::base64::Append(b64, std::string_view(buf, static_cast<size_t>(n)));
      last = ZCXSuccessBody(zcx::JSONText(b64));
      if (absl::Status s = conn.SendText(Message(action, last)); !s.ok()) {
        ZcxLog()->Errorf("send message failed: %s", base::ToStd(s.message()));
        return;
      }
      // Read on without waiting while there is data: a 2000-byte tail goes out as 1024 and 976
      // bytes before the first wait.
      continue;
    }
    // End of file gives 0 and does not end the loop, nor does an interrupted read; both lead to
    // the wait below.
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    // Nothing new: wait for the file to grow, and stop once nobody reads.
    if (!conn.PeerStays(poll)) return;
  }
  SendClosing(conn, action, last);
}

void GetQuorvelLogDownloadAction(SideConn& conn, std::string_view raw_request,
                                 const LogFiles& files) {
  using namespace zcx_log_files;
  auto req = ParseRequest(raw_request);
  if (!req) {
    ZcxLog()->Error("failed to unmarshal data: the request does not decode");
    // The empty request has no type and so selects the plain log. ServeSideConnection refuses such
    // requests earlier, so this concerns direct callers.
    req = SideRequest{};
  }
  const std::string action(kLogDownloadAction);
  const std::string path = ChooseFile(*req, files);
  LogFile file(path);
  if (file.fd() < 0) {
    ZcxLog()->Errorf("open log file failed: %s", std::strerror(errno));
    return SendClosing(conn, action, Failure(500, "400", "open log file failed"));
  }
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) {
    ZcxLog()->Errorf("get log file stat failed: %s", std::strerror(errno));
    return SendClosing(conn, action, Failure(500, "400", "get log file stat failed"));
  }
  char buf[4096];
  int64_t sent = 0;
  // The size taken above bounds the download, so a log that keeps growing cannot hold it open
  // forever. At 2500 bytes, sent reaches 1024, 2048 and 2500; one more read then finds the end, or
  // sends what was appended meanwhile.
  while (sent <= st.st_size) {
    const ssize_t n = ::read(file.fd(), buf, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ZcxLog()->Errorf("read log file failed: %s", std::strerror(errno));
      return SendClosing(conn, action, Failure(500, "500", "read log file failed"));
    }
    if (n == 0) break;
    if (absl::Status s = conn.SendBinary(std::string_view(buf, static_cast<size_t>(n))); !s.ok()) {
      ZcxLog()->Errorf("write message failed: %s", base::ToStd(s.message()));
      // No closing message follows, since the connection has just failed to take a frame.
      return;
    }
    sent += n;
  }
  // This message tells the peer that the file is complete; an empty file produces it alone.
  SendClosing(conn, action, ZCXSuccessBody());
}

void ServeSideConnection(SideConn& conn, const std::function<LogFiles()>& descriptor) {
  using namespace zcx_log_files;
  absl::StatusOr<std::string> raw = conn.ReadMessage();
  if (!raw.ok()) {
    ZcxLog()->Errorf("read message failed: %s", base::ToStd(raw.status().message()));
    raw = std::string();
  }
  const auto req = ParseRequest(*raw);
  if (!req) {
    ZcxLog()->Error("json unmarshal failed: the side request does not decode");
    return;
  }
  // Calling an empty std::function would throw, so a missing descriptor gives empty paths instead.
  const LogFiles files = descriptor ? descriptor() : LogFiles{};
  if (req->action == kLogTailAction) return GetQuorvelLogTailAction(conn, *raw, files);
  if (req->action == kLogDownloadAction) return GetQuorvelLogDownloadAction(conn, *raw, files);
  ZcxLog()->Errorf("newWebsocketConnectionAction: unknown action: %s", req->action);
}

}  // namespace qv::httpapi
