#pragma once
// The named loggers the gateway client writes to; one accessor per name so
// every file of a part logs under the same name.

#include <memory>

#include "base/logger.h"

namespace qv::gateway {

inline std::shared_ptr<base::Logger> EndpointLog() { return base::SLogger("endpoint"); }
inline std::shared_ptr<base::Logger> CompactLog() { return base::SLogger("compact"); }
inline std::shared_ptr<base::Logger> HalvernLog() { return base::SLogger("halvern"); }

}  // namespace qv::gateway
