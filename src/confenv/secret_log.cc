/*
 * Makes the logger on the first call and keeps it alive for later callers through a static shared
 * pointer.
 */
#include "confenv/secret_log.h"

namespace qv::confenv {

base::Logger& ConfEnvLogger() {
  static const std::shared_ptr<base::Logger> log = base::SLogger("config");
  return *log;
}

}  // namespace qv::confenv
