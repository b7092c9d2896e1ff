/*
 * Vets a service definition before a backend writes it, and supplies the removal and restart steps
 * used afterwards. CheckNewServiceFile looks at the target path, then the template option, then
 * the text values, and returns the first error without writing anything. The restart helper takes
 * its two actions as callables, so it needs no knowledge of the backend.
 */
#include "service/init_script.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/strview.h"
#include "service/host.h"

namespace qv::service {

absl::Status RefuseUserService(const Config& config, std::string_view refusal) {
  // An option that is not set reads as false and so passes.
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
  return CheckSingleLineValues(config);
}

absl::Status CheckSingleLineValues(const Config& config) {
  // The pairs are views into `config`, not copies; they are used only within this call, while
  // `config` is alive.
  std::vector<std::pair<std::string_view, std::string_view>> values = {
      {"Name", config.Name},
      {"DisplayName", config.DisplayName},
      {"Description", config.Description},
      {"UserName", config.UserName},
      {"Executable", config.Executable},
      {"WorkingDirectory", config.WorkingDirectory},
      {"ChRoot", config.ChRoot}};
  for (const auto& arg : config.Arguments) values.emplace_back("Arguments", arg);
  for (const auto& dep : config.Dependencies) values.emplace_back("Dependencies", dep);
  // The explicit length 3 is needed: built from the bare literal, the view would end at the NUL
  // and search for two characters only.
  constexpr std::string_view kBreaks("\n\r\0", 3);
  for (const auto& [field, value] : values) {
    // A Description of "a\nUser=root" is refused here, before it could become two lines of the
    // file.
    if (value.find_first_of(kBreaks) != std::string_view::npos) {
      return base::Errorf(absl::StatusCode::kInvalidArgument,
                          "invalid service definition: %s holds a line break", field);
    }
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
