// libFuzzer entry for GetConds: any text gives a tree that prints, or an
// error whose position lies inside the text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "filter/parser.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text, const std::string& err) {
  std::fprintf(stderr, "%s: %s\ninput: %.*s\n", what, err.c_str(), static_cast<int>(text.size()),
               text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qv::filter::ParseError err;
  auto conds = qv::filter::GetConds(text, &err);
  if (conds.ok()) {
    (void)(*conds)->String();
    return 0;
  }
  const auto len = static_cast<qv::filter::Pos>(text.size());
  if (!err.Pos) Fail("error without a position", text, err.Err);
  if (err.Pos->Start < 0 || err.Pos->Start > len || err.Pos->End < err.Pos->Start ||
      err.Pos->End > len) {
    Fail("error position outside the text", text, err.Error());
  }
  return 0;
}
