#pragma once
// The kinds of dial-test task by type name ("HTTP", "TCP", "ICMP",
// "WEBSOCKET", "GRPC", "MULTI"): each kind registers a maker of its empty
// record once at start-up, and callers that get a task type from outside
// make the record with NewKind before handing it to NewTask. Type names
// compare after upper-casing; an unregistered one is "unknown task type:%s"
// with the upper-cased name. Safe to use from any thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "dialtest/task.h"

namespace qv::dialtest {

using KindMaker = std::function<std::unique_ptr<TaskChild>()>;

// A later registration of the same type replaces the earlier one.
void RegisterKind(std::string_view type, KindMaker maker);

absl::StatusOr<std::unique_ptr<TaskChild>> NewKind(std::string_view type);

// The registered type names, sorted.
std::vector<std::string> KindNames();

}  // namespace qv::dialtest
