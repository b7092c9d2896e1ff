#pragma once
// Evaluation runs once per point, so the reasons it logs (a type conflict, a
// non-text operand of a pattern, ...) would flood the log at the point rate:
// they go out through one rate-limited logger, at most kEvalWarnRate lines a
// second (bursts of one).

#include <memory>

#include "base/logger.h"

namespace qv::filter {

inline constexpr double kEvalWarnRate = 0.1;

// The logger evaluation writes to: "filter-parser" with a limiter for
// kEvalWarnRate, made on first use.
std::shared_ptr<base::Logger> EvalLog();
// Replaces it (tests capture its lines; give the replacement a limiter for
// kEvalWarnRate); nullptr goes back to the default on next use.
void SetEvalLog(std::shared_ptr<base::Logger> log);

}  // namespace qv::filter
