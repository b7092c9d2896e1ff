/*
 * Compares two points and derives identity hashes from a point's name and tags. Comparison stops
 * at the first difference and returns it as text, in the order timestamp, measurement, tag count,
 * fields, tags. The hashes share one base string that leaves out the timestamp and field values,
 * so points of the same series hash alike.
 */
#include <algorithm>

#include "absl/strings/str_format.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "base/hex_digest.h"
#include "point/point.h"

namespace qv::point {

namespace {

bool Excluded(const EqOpt& o, std::string_view key) {
  return std::find(o.exclude_keys.begin(), o.exclude_keys.end(), key) != o.exclude_keys.end();
}

std::pair<bool, std::string> KVsEq(const EqOpt& o, const KVs& mine, const KVs& theirs) {
  // An excluded key may be present on one side only, so counts are compared just when nothing is
  // excluded. This check catches additional keys in theirs, since the loop below walks mine alone.
  if (o.exclude_keys.empty() && mine.Len() != theirs.Len()) {
    return {false, absl::StrFormat("count not equal(%d <> %d)", mine.Len(), theirs.Len())};
  }
  for (const auto& f : mine) {
    if (Excluded(o, f->key)) continue;
    const Field* other = theirs.Get(f->key);
    if (other == nullptr) return {false, absl::StrFormat("%s not exists", f->key)};
    std::string a = f->String(), b = other->String();
    if (a != b) {
      return {false,
              absl::StrFormat("%s value not deep equal(%s <> %s)", base::Quote(f->key), a, b)};
    }
  }
  return {true, ""};
}

}  // namespace

EqualOption EqualWithoutMeasurement() {
  return [](EqOpt& o) { o.with_measurement = false; };
}

EqualOption EqualExcludeKeys(std::vector<std::string> keys) {
  return [keys = std::move(keys)](EqOpt& o) {
    // Appends, so using the option twice excludes the keys of both lists.
    o.exclude_keys.insert(o.exclude_keys.end(), keys.begin(), keys.end());
  };
}

std::pair<bool, std::string> Point::EqualWithReason(const Point* other,
                                                    const std::vector<EqualOption>& opts) const {
  if (other == nullptr) return {false, "empty point"};
  EqOpt o;
  for (const auto& opt : opts) {
    if (opt) opt(o);
  }
  // Inside the class, KVs names the member function, so the type has to be written as point::KVs.
  point::KVs my_tags = KVs().Tags(), my_fields = KVs().Fields();
  point::KVs their_tags = other->KVs().Tags(), their_fields = other->KVs().Fields();
  // "time" in the exclusion list switches off the timestamp check; the same list also applies to
  // tag and field keys.
  if (!Excluded(o, "time") && UnixNano() != other->UnixNano()) {
    return {false, absl::StrFormat("timestamp not equal(%d <> %d)", UnixNano(), other->UnixNano())};
  }
  if (o.with_measurement && Name() != other->Name()) {
    return {false, absl::StrFormat("measurement not equla(%s <> %s)", Name(), other->Name())};
  }
  if (o.exclude_keys.empty() && my_tags.Len() != their_tags.Len()) {
    return {false,
            absl::StrFormat("tag count not equal(%d <> %d)", my_tags.Len(), their_tags.Len())};
  }
  if (auto [eq, why] = KVsEq(o, my_fields, their_fields); !eq) return {false, "field: " + why};
  if (auto [eq, why] = KVsEq(o, my_tags, their_tags); !eq) return {false, "tag: " + why};
  return {true, ""};
}

std::string Point::HashStr() const {
  point::KVs tags = KVs().Tags();
  // Sorting makes the result independent of the order in which tags were added.
  tags.Sort();
  std::string out = Name();
  for (const auto& t : tags) {
    out += t->key;
    // A tag whose value is not a string contributes its key only. Name "m" with tag a="1" gives
    // "ma1".
    if (const auto* s = std::get_if<kValS>(&t->val)) out += *s;
  }
  return out;
}

std::string Point::MD5() const { return *base::HexDigest("md5", HashStr()); }
std::string Point::Sha256() const { return *base::HexDigest("sha256", HashStr()); }

// One MD5 per field, in the order of the point's entries: with base "ma1", field "f" hashes
// "ma1f". A point with tags only gives an empty list.
std::vector<std::string> Point::TimeSeriesHash() const {
  std::string base = HashStr();
  std::vector<std::string> out;
  for (const auto& f : KVs()) {
    if (!f->is_tag) out.push_back(*base::HexDigest("md5", base + f->key));
  }
  return out;
}

}  // namespace qv::point
