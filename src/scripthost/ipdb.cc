#include "scripthost/ipdb.h"

namespace qv::scripthost {

IPdbRecord& IPdbRecord::CheckData() {
  static constexpr std::pair<std::string_view, std::string_view> kRegions[] = {
      {"HK", "Hong Kong"}, {"MO", "Macao"}, {"TW", "Taiwan"}};
  for (const auto& [code, region] : kRegions) {
    if (Country == code) {
      Country = "CN";
      Region = region;
      break;
    }
  }
  return *this;
}

absl::StatusOr<IPdbRecord> IPdb::GeoWithChecker(std::string_view ip,
                                                const scripthost::CheckData& checker) const {
  absl::StatusOr<IPdbRecord> rec = Geo(ip);
  if (!rec.ok() || !checker) return rec;
  return checker(*std::move(rec));
}

void IPdb::Init(const std::string&, const std::map<std::string, std::string>&) {}

std::string IPdb::SearchIsp(std::string_view) const { return ""; }

}  // namespace qv::scripthost
