#pragma once
// Error conventions shared by every module.
//
// Fallible operations return absl::Status or absl::StatusOr<T>. A caller adds
// its context in front of the cause, keeping the cause's code, so that
// Wrap("getHalvern", cause) reads "getHalvern: <cause>". Conditions that
// callers test for are fixed error values made by a function next to the code
// that produces them, with a predicate beside it (IsCacheFull and the like,
// built on IsError below).

#include <string_view>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"

namespace qv::base {

// "<context>: <cause message>", with the cause's code. An OK cause stays OK.
absl::Status Wrap(std::string_view context, const absl::Status& cause);

// Builds a status whose message is formatted like printf.
template <typename... Args>
absl::Status Errorf(absl::StatusCode code, const absl::FormatSpec<Args...>& format,
                    const Args&... args) {
  return absl::Status(code, absl::StrFormat(format, args...));
}

// A fixed error value: code plus message text identify it. IsError(s, sentinel)
// is true when s is that value or a wrap of it (its message ends with the
// sentinel's message after ": ").
bool IsError(const absl::Status& status, const absl::Status& sentinel);

}  // namespace qv::base
