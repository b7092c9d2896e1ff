#include "service/init_script.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/status.h"
#include "base/strview.h"
#include "service/host.h"

namespace qv::service {

absl::Status RefuseUserService(const Config& config, std::string_view refusal) {
  if (!config.Option.Bool("UserService", false)) return absl::OkStatus();
  return absl::Status(absl::StatusCode::kUnimplemented, base::ToAbsl(refusal));
}

absl::Status CheckNewServiceFile(const Config& config, const std::string& path,
                                 std::string_view option) {
  if (PathExists(path)) {
    return base::Errorf(absl::StatusCode::kAlreadyExists, "Init already exists: %s", path);
  }
  if (!config.Option.String(option, "").empty()) {
    return base::Errorf(absl::StatusCode::kUnimplemented,
                        "option %s: custom service templates are not supported", option);
  }
  return absl::OkStatus();
}

absl::Status RemoveServiceFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    return base::Errorf(absl::StatusCode::kInternal, "remove %s: %s", path, std::strerror(errno));
  }
  return absl::OkStatus();
}

absl::Status StopThenStart(const std::function<absl::Status()>& stop,
                           const std::function<absl::Status()>& start) {
  if (absl::Status s = stop(); !s.ok()) return s;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return start();
}

}  // namespace qv::service
