/*
 * Splits a version string into numbers, rc text, build, commit and tag, and orders versions by the
 * parsed parts. Parse cuts off the tag first, then splits the rest at "-" and lets the count of
 * pieces decide what each one means. Compare works on the parsed fields only, so Parse has to run
 * first.
 */
#include "installer/version.h"

#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "gotext/go_strconv.h"
#include "base/status.h"
#include "base/strview.h"

namespace qv::installer {
namespace {

constexpr uint64_t kMaxMinor = 1024;

// The pieces point into `s`, which must outlive them.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (absl::string_view piece : absl::StrSplit(base::ToAbsl(s), sep)) {
    out.push_back(base::ToStd(piece));
  }
  return out;
}

absl::Status InvalidNumber(std::string_view what) {
  return base::Errorf(absl::StatusCode::kInvalidArgument, "invalid number: %s", what);
}

}  // namespace

absl::Status VerInfo::ParseNumbers(std::string_view part) {
  std::vector<std::string_view> pieces = Split(part, '.');
  // A wrong count reports the whole version string, a bad piece only itself: "1.-2.3" is cut at
  // "-" first, leaves "1." and so reports the whole string.
  if (pieces.size() != 3) return InvalidNumber(VersionString);
  uint64_t* numbers[] = {&major_, &minor_, &min_};
  for (size_t i = 0; i < 3; ++i) {
    absl::StatusOr<uint64_t> n = gotext::ParseUint(pieces[i]);
    if (!n.ok()) return InvalidNumber(pieces[i]);
    *numbers[i] = *n;
  }
  if (minor_ > kMaxMinor) {
    return base::Errorf(absl::StatusCode::kInvalidArgument,
                        "too large minor number: %d (should <=1024)", minor_);
  }
  if (min_ > kMaxMinor) {
    return base::Errorf(absl::StatusCode::kInvalidArgument,
                        "too large min number: %d (should <=1024)", min_);
  }
  return absl::OkStatus();
}

absl::Status VerInfo::Parse() {
  std::vector<std::string_view> by_tag = Split(VersionString, '_');
  std::string_view text = by_tag[0];
  if (by_tag.size() >= 2) tag_ = std::string(by_tag[1]);
  // Only one lowercase "v" is dropped; "V1.2.3" fails as a number.
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  std::vector<std::string_view> parts = Split(text, '-');
  if (absl::Status s = ParseNumbers(parts[0]); !s.ok()) return s;

  auto build = [this](std::string_view part) {
    absl::StatusOr<uint64_t> n = gotext::ParseUint(part);
    if (!n.ok())
      return base::Wrap(absl::StrCat("invalid build number ", base::ToAbsl(part)), n.status());
    build_ = *n;
    return absl::OkStatus();
  };
  auto rc = [this](std::string_view part) {
    // Other text in the rc place is ignored without an error, so "1.2.3-beta" parses like "1.2.3".
    if (absl::StartsWith(base::ToAbsl(part), "rc")) rc_ = std::string(part);
  };
  switch (parts.size()) {
    case 1:
      return absl::OkStatus();
    case 2:
      rc(parts[1]);
      return absl::OkStatus();
    case 3:
      if (absl::Status s = build(parts[1]); !s.ok()) return s;
      Commit = std::string(parts[2]);
      return absl::OkStatus();
    case 4:
      rc(parts[1]);
      if (absl::Status s = build(parts[2]); !s.ok()) return s;
      Commit = std::string(parts[3]);
      return absl::OkStatus();
    default:
      return base::Errorf(absl::StatusCode::kInvalidArgument, "invalid version string %s",
                          VersionString);
  }
}

int VerInfo::Compare(const VerInfo& other) const {
  // Min stays below 2^20 and can't reach the minor's bits, but a minor of 1024 is 2^30, one whole
  // major: 1.1024.0 and 2.0.0 both give 2^31.
  auto key = [](const VerInfo& v) { return (v.major_ << 30) + (v.minor_ << 20) + v.min_; };
  auto order = [](const auto& a, const auto& b) { return a > b ? 1 : a < b ? -1 : 0; };
  if (int c = order(key(*this), key(other)); c != 0) return c;
  // An empty rc sorts before any text, and bytes decide the rest: "rc10" is less than "rc9"
  // because '1' comes before '9'.
  if (int c = order(rc_, other.rc_); c != 0) return c;
  return order(build_, other.build_);
}

std::string VerInfo::String() const {
  return absl::StrFormat("quorvel %s/%s", VersionString, Commit);
}

}  // namespace qv::installer
