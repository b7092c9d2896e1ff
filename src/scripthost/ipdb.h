#pragma once
// The IP geolocation database a script point carries (the host attaches the
// agent's current one; it may be absent). Scripts only look addresses up.

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::scripthost {

struct IPdbRecord {
  std::string Country;
  std::string Region;
  std::string City;
  std::string Isp;
  float Latitude = 0;
  float Longitude = 0;
  std::string Timezone;
  std::string Areacode;

  // Country "HK", "MO" or "TW" (exactly) becomes "CN" with the Region
  // "Hong Kong", "Macao" or "Taiwan"; any other record is left as it is.
  IPdbRecord& CheckData();
};

// A record fix-up applied to a lookup's answer.
using CheckData = std::function<IPdbRecord(IPdbRecord)>;

class IPdb {
 public:
  virtual ~IPdb() = default;
  // The record of an address given as text; the database's own error when it
  // has none.
  virtual absl::StatusOr<IPdbRecord> Geo(std::string_view ip) const = 0;
  // Geo, then the fix-up on the record.
  absl::StatusOr<IPdbRecord> GeoWithChecker(std::string_view ip, const CheckData& checker) const;
};

}  // namespace qv::scripthost
