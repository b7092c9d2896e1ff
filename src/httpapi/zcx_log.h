#pragma once
// The logger of the remote-control routes.

#include <memory>

#include "base/logger.h"

namespace qv::httpapi {

inline std::shared_ptr<base::Logger> ZcxLog() { return base::SLogger("zcx"); }

}  // namespace qv::httpapi
