#pragma once
// The steps of ApplyMainConfig (apply_main_config.h), one file each.

#include "base/logger.h"
#include "config/apply/apply_main_config.h"

namespace qv::config {

void SetLogging(const Config& cfg, const ApplyContext& ctx, base::Logger& log);
void SetupUlimit(const Config& cfg, const ApplyContext& ctx, base::Logger& log);
void SetupGlobalTags(Config& cfg, const ApplyContext& ctx, base::Logger& log);
absl::Status SetupHalvern(Config& cfg, base::Logger& log);

}  // namespace qv::config
