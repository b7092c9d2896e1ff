#pragma once
// One log line in the console or JSON layout: time, level, logger name,
// caller, message, then the context fields (console: as one JSON object).

#include <source_location>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "absl/types/span.h"
#include "base/logger.h"

namespace qv::base {

struct LineFormat {
  bool console = true;
  bool short_caller = true;
  bool color = false;
};

LineFormat LineFormatFromFlags(int flags);

// "DEBUG" ... "FATAL".
std::string_view LevelName(LogLevel level);

// kvs alternate keys and values; a key without a value is written under
// "ignored". The result ends with a line feed.
std::string EncodeLine(const LineFormat& format, LogLevel level, absl::Time when,
                       std::string_view name, const std::source_location& caller,
                       std::string_view msg, absl::Span<const LogValue> kvs);

// "2024-05-01T10:20:30.123+0800" in the local zone (TZ).
std::string LineTime(absl::Time when);

}  // namespace qv::base
