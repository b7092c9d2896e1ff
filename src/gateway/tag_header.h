#pragma once
// The global-tag header of the sinker: "k=v" pairs sorted by byte order and
// joined by ",", plain or with key and value query-escaped (the "v2" form,
// sent as "X-Global-Tags-V2").

#include <map>
#include <string>
#include <string_view>

namespace qv::gateway {

using Tags = std::map<std::string, std::string>;

std::string TagHeaderValue(const Tags& tags);
std::string TagHeaderValueV2(const Tags& tags);

// "X-Global-Tags-V2" when version is exactly "v2", else "X-Global-Tags".
std::string SinkHeaderKey(std::string_view version);
// The header value of that form over `tags`.
std::string SinkHeaderValue(std::string_view version, const Tags& tags);

}  // namespace qv::gateway
