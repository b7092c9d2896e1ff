#pragma once
// Column headers of the monitor screen's tables. Each is one text of column
// names separated by "|"; MonitorColumns splits it.

#include <string>
#include <string_view>
#include <vector>

namespace qv::web {

inline constexpr std::string_view kMonitorInputFeeds =
    "Source|Cat|Feeds|Lat(avg)|Pts(avg)|Filtered|LastFeed|Cost(avg)|Errors";
inline constexpr std::string_view kMonitorScripts =
    "Script|Cat|Namespace|Pts|DropPts|ErrPts|Update|Cost(avg)";
inline constexpr std::string_view kMonitorQueuedPoints = "Cat|Points(mem/disk/drop/total)";
inline constexpr std::string_view kMonitorInputs = "Input|Count|Crashed";
inline constexpr std::string_view kMonitorTaskGroups = "Name|Running|Done|TotalCost";
inline constexpr std::string_view kMonitorHTTPAPI = "API|Status|Total|Lat(avg)|Body(avg)";
inline constexpr std::string_view kMonitorFilter = "Cat|Total|Filtered(%)|Cost(avg)";
inline constexpr std::string_view kMonitorUploads = "Cat|Points(ok/total)|Bytes(ok/total/gz)";
inline constexpr std::string_view kMonitorGatewayRequests = "API|Status|Count|Lat(avg)|Retry";

std::vector<std::string> MonitorColumns(std::string_view header);

}  // namespace qv::web
