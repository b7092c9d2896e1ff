#pragma once
// The script host as the feed's script step sees it (feed::Manager over a
// scripthost::Manager): script choice by the manager's relation table and
// the caller's source map, scripts run on the fed point itself, and the
// points scripts create or windows release handed back to the step.

#include <memory>

#include "feed/script_step.h"
#include "scripthost/manager.h"

namespace qv::agent {

std::shared_ptr<feed::Manager> NewScriptManagerAdapter(
    std::shared_ptr<scripthost::Manager> manager);

}  // namespace qv::agent
