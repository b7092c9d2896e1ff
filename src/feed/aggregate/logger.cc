/*
 * Holds the shared logger in one atomic slot, created on first use and never destroyed.
 */
#include "feed/aggregate/logger.h"

#include <atomic>

namespace qv::feed::aggregate {

namespace {
std::atomic<std::shared_ptr<base::Logger>>& Slot() {
  static auto* slot = new std::atomic<std::shared_ptr<base::Logger>>(base::SLogger("aggregator"));
  return *slot;
}
}  // namespace

std::shared_ptr<base::Logger> Log() { return Slot().load(); }

void SetLog(std::shared_ptr<base::Logger> logger) {
  // A null logger is ignored, so Log keeps returning a usable one.
  if (logger) Slot().store(std::move(logger));
}

}  // namespace qv::feed::aggregate
