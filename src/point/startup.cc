/*
 * Applies the environment's switches and turns on unsigned integer parsing, once through Init,
 * while LoadEnvs rereads the environment on each call.
 */
#include "point/startup.h"

#include <cstdlib>
#include <mutex>

#include "point/array.h"
#include "point/encoding.h"
#include "point/lineproto/parser.h"

namespace qv::point {

void LoadEnvs() {
  if (const char* v = std::getenv("ENV_DEFAULT_ENCODING")) SetDefaultEncoding(EncodingStr(v));
  if (std::getenv("ENV_ENABLE_MIXED_ARRAY_FIELD") != nullptr) SetMixedArrayEnabled(true);
  if (std::getenv("ENV_ENABLE_DICT_FIELD") != nullptr) SetDictEnabled(true);
}

void Init() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished.
  std::call_once(once, [] {
    LoadEnvs();
    lineproto::EnableUintSupport();
  });
}

}  // namespace qv::point
