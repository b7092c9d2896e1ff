#pragma once
// Naming and tag-shaping records shared by the Prometheus scraper, the
// converter of metric families to points and the remote-write receiver.
//
// Rule: a metric whose name begins with Prefix goes to the measurement Name
// (or, when Name is empty, Prefix without its trailing "_"), and its field is
// the rest of the name. Pattern is read from configuration and not used.
// TOML/JSON keys: "pattern", "prefix", "name".

#include <map>
#include <string>

namespace qv::prom {

struct Rule {
  std::string Pattern;
  std::string Prefix;
  std::string Name;
};

// Keys "overwrite_exist_tags", "mapping" (old tag key -> new key).
struct RenameTags {
  bool OverwriteExistTags = false;
  std::map<std::string, std::string> Mapping;
};

// Keys "enable", "service".
struct AsLogging {
  bool Enable = false;
  std::string Service;
};

}  // namespace qv::prom
