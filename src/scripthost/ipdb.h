#pragma once
// The IP geolocation database a script point carries (the host attaches the
// agent's current one; it may be absent, and the geoip built-in then leaves
// points as they are). Scripts only look addresses up with Geo; the other
// operations are the database kinds' own (an implementation that has no ISP
// data or needs no preparation keeps the defaults).

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::base {
class Logger;
}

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

// The operations in slot order.
class IPdb {
 public:
  virtual ~IPdb() = default;
  // The record of an address given as text; the database's own error when it
  // has none.
  virtual absl::StatusOr<IPdbRecord> Geo(std::string_view ip) const = 0;
  // Geo, then the fix-up on the record.
  virtual absl::StatusOr<IPdbRecord> GeoWithChecker(std::string_view ip,
                                                    const CheckData& checker) const;
  // Prepares the database from its directory and its settings (file names by
  // role, such as "iploc_file" and "isp_file"). Nothing to do by default.
  virtual void Init(const std::string& data_dir, const std::map<std::string, std::string>& config);
  // The ISP of an address; "" when the database has none.
  virtual std::string SearchIsp(std::string_view ip) const;
};

// The display name of an ISP code of the IP databases ("chinanet" gives
// "中国电信"); "" for a code the table does not hold.
std::string_view IspName(std::string_view code);

// The loggers of the two IP-database kinds, "geoip" and "iploc".
base::Logger& GeoipLogger();
base::Logger& IplocLogger();

}  // namespace qv::scripthost
