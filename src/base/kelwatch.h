#pragma once
// Error values and the debug switch of the file-change notification package.
// The switch is read once from KELWATCH_DEBUG and is on only for exactly "1".

#include <optional>
#include <string_view>

#include "absl/status/status.h"

namespace qv::base {

const absl::Status& ErrKelwatchNonExistentWatch();  // "kelwatch: can't remove non-existent watch"
const absl::Status& ErrKelwatchClosed();            // "kelwatch: watcher already closed"
const absl::Status& ErrKelwatchEventOverflow();     // "kelwatch: queue or buffer overflow"
const absl::Status& ErrKelwatchUnsupported();       // "kelwatch: not supported with this backend"

bool KelwatchDebug();
// The switch for a value of KELWATCH_DEBUG (nullopt: not set).
bool KelwatchDebugFrom(std::optional<std::string_view> value);

}  // namespace qv::base
