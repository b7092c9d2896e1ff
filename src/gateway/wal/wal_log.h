#pragma once
// The logger of the write-ahead queues and flush workers.

#include <memory>

#include "base/logger.h"

namespace qv::gateway {

inline std::shared_ptr<base::Logger> WALLog() { return base::SLogger("halvern"); }

}  // namespace qv::gateway
