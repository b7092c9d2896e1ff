/*
 * Builds the name and value of the tag header. Both value forms make their own pairs and share
 * Join for the rest; name and value each test the version, so callers must pass the same one to
 * both.
 */
#include "gateway/tag_header.h"

#include <algorithm>
#include <vector>

#include "web/url.h"

namespace qv::gateway {
namespace {

std::string Join(std::vector<std::string> pairs) {
  // Whole pairs are sorted, not keys: "a" and "a-" give "a-=1,a=1", as '-' precedes '='.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += ',';
    out += pairs[i];
  }
  return out;
}

}  // namespace

std::string TagHeaderValue(const Tags& tags) {
  std::vector<std::string> pairs;
  for (const auto& [k, v] : tags) pairs.push_back(k + "=" + v);
  return Join(std::move(pairs));
}

std::string TagHeaderValueV2(const Tags& tags) {
  std::vector<std::string> pairs;
  for (const auto& [k, v] : tags) pairs.push_back(web::QueryEscape(k) + "=" + web::QueryEscape(v));
  return Join(std::move(pairs));
}

std::string SinkHeaderKey(std::string_view version) {
  return version == "v2" ? "X-Global-Tags-V2" : "X-Global-Tags";
}

std::string SinkHeaderValue(std::string_view version, const Tags& tags) {
  return version == "v2" ? TagHeaderValueV2(tags) : TagHeaderValue(tags);
}

}  // namespace qv::gateway
