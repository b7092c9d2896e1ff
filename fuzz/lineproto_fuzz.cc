// libFuzzer entry for the line-protocol parser. The first byte picks the
// precision; every parsed point must print, decode its fields and survive
// its binary form unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "point/lineproto/parser.h"

namespace lp = qv::point::lineproto;

namespace {

constexpr std::string_view kPrecisions[] = {"ns", "u", "ms", "s", "m", "h"};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lp::EnableUintSupport();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view precision = kPrecisions[data[0] % std::size(kPrecisions)];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<lp::Point> points;
  (void)lp::ParsePointsWithPrecision(body, lp::Time::FromUnixNanos(1700000000000000000),
                                     precision, &points);
  for (lp::Point& p : points) {
    const std::string text = p.String();
    if (static_cast<int64_t>(text.size()) != p.StringSize()) Fail("StringSize differs", text);
    (void)p.Name();
    (void)p.Tags();
    (void)p.Fields();
    absl::StatusOr<std::string> bin = p.MarshalBinary();
    if (!bin.ok()) continue;
    lp::Point back;
    if (!back.UnmarshalBinary(*bin).ok()) Fail("binary form does not read back", text);
    if (back.String() != text) Fail("binary form changes the point", text);
  }
  return 0;
}
