// libFuzzer entry for the line-protocol parser. The first byte picks the
// precision; every parsed point must print, decode its fields (the reused
// field store holding exactly what the field map holds), survive its binary
// form unchanged, and come back as the same point through the writer and the
// parser again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "point/lineproto/field_store.h"
#include "point/lineproto/parser.h"
#include "point/lineproto/test_round_trip.h"

namespace lp = qv::point::lineproto;

namespace {

constexpr std::string_view kPrecisions[] = {"ns", "u", "ms", "s", "m", "h"};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: ", what);
  std::fwrite(detail.data(), 1, detail.size(), stderr);  // may hold NUL bytes
  std::fputc('\n', stderr);
  std::abort();
}

// Series keys and field keys that the writer cannot spell back as they were
// read: a literal backslash before a delimiter of the key section; a bracket
// in a field key, which the line scan takes for an array; and a field key
// that starts with a tab or NUL, which is skipped as blank when it comes
// first in the section.
bool KeysWriterCannotSpell(lp::Point& p) {
  if (p.Key().find("\\\\") != std::string_view::npos) return true;
  lp::FieldIterator& it = p.FieldIterator();
  while (it.Next()) {
    std::string_view key = it.FieldKey();
    if (key.find_first_of("[]") != std::string_view::npos) return true;
    if (!key.empty() && (key[0] == '\t' || key[0] == '\0')) return true;
  }
  return false;
}

// The store, reused from point to point, against the map of Fields().
void CheckFieldStore(lp::FieldStore& store, lp::Point& p, const std::string& text) {
  absl::StatusOr<lp::Fields*> want = p.Fields();
  absl::Status got = store.Decode(p);
  if (got.ok() != want.ok()) Fail("field store and field map disagree on success", text);
  if (!got.ok()) {
    if (got != want.status()) Fail("field store fails otherwise", text);
    return;
  }
  if (store.size() != (*want)->size()) Fail("field store holds another number of fields", text);
  auto w = (*want)->begin();
  for (const lp::FieldStore::Entry& e : store) {
    if (e.key != w->first || !(e.value == w->second)) Fail("field store holds other fields", text);
    ++w;
  }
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
  (void)lp::ParsePointsWithPrecision(body, lp::Time::FromUnixNanos(1700000000000000000), precision,
                                     &points);
  static lp::FieldStore store;
  for (lp::Point& p : points) {
    const std::string text = p.String();
    if (static_cast<int64_t>(text.size()) != p.StringSize()) Fail("StringSize differs", text);
    CheckFieldStore(store, p, text);
    (void)p.Name();
    (void)p.Tags();
    if (KeysWriterCannotSpell(p)) {
      (void)p.Fields();
    } else if (absl::Status round_trip = lp::CheckRoundTrip(p); !round_trip.ok()) {
      Fail("round trip", std::string(round_trip.message()));
    }
    absl::StatusOr<std::string> bin = p.MarshalBinary();
    if (!bin.ok()) continue;
    lp::Point back;
    if (!back.UnmarshalBinary(*bin).ok()) Fail("binary form does not read back", text);
    if (back.String() != text) Fail("binary form changes the point", text);
  }
  return 0;
}
