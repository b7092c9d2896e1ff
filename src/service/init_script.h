#pragma once
// Steps shared by the backends that write one service file under a fixed
// directory: the user-service refusal, the no-overwrite check and the
// refusal of custom templates.

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "service/config.h"

namespace qv::service {

// `refusal` as an error when the option UserService is set, else OK.
absl::Status RefuseUserService(const Config& config, std::string_view refusal);

// "Init already exists: <path>" when something is at `path`; the error of a
// custom template in `option` (none of ours takes one); the error of
// CheckSingleLineValues; else OK.
absl::Status CheckNewServiceFile(const Config& config, const std::string& path,
                                 std::string_view option);

// Every text of a service file stands on one line: a value holding a line
// break or a NUL would end its line and could add directives. Such a
// definition is refused with an error naming the field.
absl::Status CheckSingleLineValues(const Config& config);

// Removes the file at `path`; a missing file is an error.
absl::Status RemoveServiceFile(const std::string& path);

// Stops with `stop`, waits 50 ms and starts with `start`; a failed stop
// does not start.
absl::Status StopThenStart(const std::function<absl::Status()>& stop,
                           const std::function<absl::Status()>& start);

}  // namespace qv::service
