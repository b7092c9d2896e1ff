#pragma once
// The settings of one [[inputs.prom_remote_write]] table, with their
// defaults. DecodeConfig reads the keys it knows and ignores the others; a key
// of the wrong type is an error naming it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "prom/rule.h"

namespace qv::inputs::promremote {

inline constexpr const char* kInputName = "prom_remote_write";
inline constexpr const char* kDefaultPath = "/prom_remote_write";
inline constexpr int64_t kDefaultMaxBodySize = int64_t{500} << 20;

struct RemoteWriteConfig {
  std::string path = kDefaultPath;
  std::vector<std::string> methods = {"POST", "PUT"};
  std::string default_content_encoding;
  std::string data_source = "body";
  int64_t max_body_size = kDefaultMaxBodySize;
  std::string basic_username, basic_password;
  std::map<std::string, std::string> http_header_tags;  // header name -> tag key
  std::map<std::string, std::string> tags;
  std::vector<std::string> tags_ignore, tags_ignore_regex;
  std::vector<std::string> tags_only, tags_only_regex;
  std::map<std::string, std::string> tags_rename;  // label name -> tag key
  bool overwrite = false;                          // accepted, no effect
  std::string output;
  // Naming of measurements and fields.
  bool job_as_measurement = false;
  std::vector<std::string> metric_name_filter, measurement_name_filter;
  std::string measurement_prefix;
  std::string measurement_name;
  std::vector<::qv::prom::Rule> measurements;  // prefix and name are read
};

absl::Status DecodeConfig(std::string_view toml_table, RemoteWriteConfig* cfg);

}  // namespace qv::inputs::promremote
