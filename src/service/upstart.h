#pragma once
// The Upstart backend ("linux-upstart"): a job file under /etc/init whose
// stanzas follow the Upstart version of the host, controlled with initctl.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "service/backend.h"

namespace qv::service {

struct UpstartJobData {
  const Config* config = nullptr;
  std::string path;
  bool has_kill_stanza = true;
  bool has_setuid_stanza = true;
  bool log_output = false;
};

// The job file, 37 template lines.
std::string RenderUpstartJob(const UpstartJobData& data);

using Version = std::array<int, 3>;

// "1.12" gives 1, 12, 0; a part that is no decimal integer gives nothing.
std::optional<Version> ParseVersion(std::string_view text);

// The "kill signal" stanza needs Upstart after 0.6.5, "setuid" after 1.4.0;
// an unknown version has both.
bool HasKillStanza(const std::optional<Version>& version);
bool HasSetUIDStanza(const std::optional<Version>& version);

class Upstart : public Backend {
 public:
  using Backend::Backend;

  absl::Status Install() override;
  absl::Status Uninstall() override;
  absl::Status Start() override { return RunTool("initctl", {"start", config().Name}); }
  absl::Status Stop() override { return RunTool("initctl", {"stop", config().Name}); }
  absl::Status Restart() override { return RunTool("initctl", {"restart", config().Name}); }
  absl::StatusOr<service::Status> Status() override;

  // The version "/sbin/initctl --version" reports, if any.
  std::optional<Version> UpstartVersion() const;
};

}  // namespace qv::service
