/*
 * Turns the statuses a case counted into its outcome and the program's exit status. Report does
 * nothing while all counts are 2xx; otherwise it sets a process-wide flag and ends the case with
 * an error. Nothing clears the flag, so one bad case still shows through AnyAnswerFailed after
 * later good ones.
 */
#include "status_tally.h"

#include <atomic>
#include <charconv>

#include "absl/strings/str_cat.h"

namespace qv::bench {
namespace {

std::atomic<bool> any_failed{false};

}  // namespace

bool StatusTally::AllSucceeded() const {
  for (const auto& [status, n] : by_status_) {
    if (status < 200 || status > 299) return false;
  }
  return true;
}

void StatusTally::Report(benchmark::State& state) const {
  if (AllSucceeded()) return;
  any_failed = true;
  std::string counts = "not every request succeeded:";
  for (const auto& [status, n] : by_status_) {
    absl::StrAppend(&counts, " ", status == 0 ? std::string("no answer") : absl::StrCat(status),
                    " x", n);
  }
  // A case that already failed for another reason keeps that message.
  if (!state.error_occurred()) state.SkipWithError(counts.c_str());
}

int StatusOfReply(const std::string& reply) {
  // "HTTP/1.1 200 ..."
  if (reply.size() < 12 || reply.compare(0, 5, "HTTP/") != 0 || reply[8] != ' ') return 0;
  int status = 0;
  // The size check above guarantees bytes 9 to 11. For "HTTP/1.1 20x" from_chars stops at the x,
  // end falls short of digits + 3, and the result is 0.
  const char* digits = reply.data() + 9;
  auto [end, error] = std::from_chars(digits, digits + 3, status);
  return error == std::errc() && end == digits + 3 ? status : 0;
}

bool AnyAnswerFailed() { return any_failed; }

}  // namespace qv::bench
