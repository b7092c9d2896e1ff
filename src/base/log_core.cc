/*
 * Encodes a line once and hands the same text to the outputs whose level admits it. The
 * constructor reduces the output levels to one minimum, which Write tests through Enabled before
 * it encodes anything. Writing and syncing share one mutex.
 */
#include "base/log_core.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/strview.h"

namespace qv::base {

LogCore::LogCore(LineFormat format, std::vector<LogOutput> outputs,
                 std::shared_ptr<LogWriter> error_output)
    : format_(format),
      outputs_(std::move(outputs)),
      error_output_(error_output ? std::move(error_output) : StderrWriter()),
      lowest_(LogLevel::kFatal) {
  // Outputs at kWarn and kDebug give kDebug. Without outputs kFatal remains, so Enabled must also
  // test for emptiness.
  for (const LogOutput& o : outputs_) lowest_ = std::min(lowest_, o.level);
}

bool LogCore::Enabled(LogLevel level) const { return !outputs_.empty() && level >= lowest_; }

void LogCore::Write(LogLevel level, std::string_view name, const std::source_location& caller,
                    std::string_view msg, absl::Span<const LogValue> kvs) const {
  if (!Enabled(level)) return;
  absl::Time now = absl::Now();
  std::string line = EncodeLine(format_, level, now, name, caller, msg, kvs);
  std::lock_guard lock(mu_);
  for (const LogOutput& o : outputs_) {
    if (level < o.level) continue;
    absl::Status st = o.writer->Write(line);
    // A failed output does not end the loop; later outputs still get the line.
    if (!st.ok()) {
      // The logger has nowhere else to report its own failures.
      (void)error_output_->Write(absl::StrCat(LineTime(now), " write error: ", st.message(), "\n"));
    }
  }
}

void LogCore::Sync() const {
  std::lock_guard lock(mu_);
  for (const LogOutput& o : outputs_) (void)o.writer->Sync();
}

}  // namespace qv::base
