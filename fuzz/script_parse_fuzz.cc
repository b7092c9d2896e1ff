// libFuzzer entry: any input parses to a tree that prints, or to one error.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qv::script::ParseResult r = qv::script::ParsePipeline("fuzz.p", text);
  if (r.err == nullptr) (void)qv::script::String(r.tree->stmts());
  return 0;
}
