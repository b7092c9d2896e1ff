/*
 * Supplies the shared parts of the IP databases: the default operations, the record fix-up, the
 * ISP name table and the loggers. A database kind implements Geo, and GeoWithChecker builds on it.
 */
#include "scripthost/ipdb.h"

#include <memory>

#include "base/logger.h"

namespace qv::scripthost {

IPdbRecord& IPdbRecord::CheckData() {
  static constexpr std::pair<std::string_view, std::string_view> kRegions[] = {
      {"HK", "Hong Kong"}, {"MO", "Macao"}, {"TW", "Taiwan"}};
  for (const auto& [code, region] : kRegions) {
    if (Country == code) {
      Country = "CN";
      // Replaces the Region the database gave; City and the other fields stay.
      Region = region;
      break;
    }
  }
  return *this;
}

absl::StatusOr<IPdbRecord> IPdb::GeoWithChecker(std::string_view ip,
                                                const scripthost::CheckData& checker) const {
  absl::StatusOr<IPdbRecord> rec = Geo(ip);
  // An empty checker must be caught here, since calling an empty std::function throws.
  if (!rec.ok() || !checker) return rec;
  return checker(*std::move(rec));
}

void IPdb::Init(const std::string&, const std::map<std::string, std::string>&) {}

std::string IPdb::SearchIsp(std::string_view) const { return ""; }

std::string_view IspName(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kIsps[] = {
      {"chinanet", "中国电信"}, {"cmcc", "中国移动"},     {"unicom", "中国联通"},
      {"tietong", "中国铁通"},  {"cernet", "教育网"},     {"cstnet", "科技网"},
      {"drpeng", "鹏博士"},     {"googlecn", "谷歌中国"},
  };
  for (const auto& [c, name] : kIsps) {
    if (c == code) return name;
  }
  return "";
}

base::Logger& GeoipLogger() {
  // The static pointer shares ownership of the logger, so the returned reference stays valid.
  static const std::shared_ptr<base::Logger> log = base::SLogger("geoip");
  return *log;
}

base::Logger& IplocLogger() {
  static const std::shared_ptr<base::Logger> log = base::SLogger("iploc");
  return *log;
}

}  // namespace qv::scripthost
