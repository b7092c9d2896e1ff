#pragma once
// One message exchange on a connected TCP socket: writes all of `message`,
// then returns the bytes of one read (at most 1024). Fails with the
// platform's error text, "i/o timeout" when `deadline` passes first, or "EOF"
// when the peer closes without answering. The descriptor stays open.

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace qv::dialtest {

inline constexpr size_t kTCPReadLimit = 1024;

absl::StatusOr<std::string> ExchangeTCPMessage(int fd, std::string_view message,
                                               absl::Time deadline);

}  // namespace qv::dialtest
