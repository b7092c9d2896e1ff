#pragma once
// For tests: what a stand-in gateway took on one path, by the whole-number
// value of one field of each point. Each request is decoded once, when Update
// first sees it, and each value keeps the time it was first seen, so that
// polling a long run stays cheap and tells how late a point arrived.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "absl/time/clock.h"
#include "agent/e2e_fixture.h"

namespace qv::agent::testing {

class GatewayTally {
 public:
  struct Seen {
    int count = 0;
    absl::Time first;
  };

  GatewayTally(const net::testing::StandInServer& gw, std::string path, std::string field)
      : gw_(gw), path_(std::move(path)), field_(std::move(field)) {}

  // Requests received before now are left out.
  void SkipReceived() { next_ = gw_.RequestCount(); }

  // Decodes the requests that came since the last call.
  void Update() {
    const absl::Time now = absl::Now();
    for (const net::testing::RecordedRequest& r : gw_.RequestsFrom(next_)) {
      ++next_;
      if (r.path != path_) continue;
      absl::StatusOr<std::vector<point::PointRef>> pts = DecodeGatewayBody(r);
      EXPECT_TRUE(pts.ok()) << pts.status();
      if (!pts.ok()) continue;
      for (const auto& p : *pts) {
        const std::optional<int64_t> n = IntOf(p->Get(field_));
        if (!n) continue;
        Seen& s = seen_[*n];
        if (s.count++ == 0) s.first = now;
      }
    }
  }

  const std::map<int64_t, Seen>& Values() const { return seen_; }
  // Remote-write samples arrive as floats.
  static std::optional<int64_t> IntOf(const point::PlainValue& v) {
    if (const auto* n = std::get_if<int64_t>(&v.v)) return *n;
    if (const auto* d = std::get_if<double>(&v.v)) return static_cast<int64_t>(*d);
    return std::nullopt;
  }
  bool Has(int64_t v) const { return seen_.count(v) != 0; }

 private:
  const net::testing::StandInServer& gw_;
  std::string path_;
  std::string field_;
  size_t next_ = 0;
  std::map<int64_t, Seen> seen_;
};

}  // namespace qv::agent::testing
