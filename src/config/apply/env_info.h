#pragma once
// Documentation records of environment variables: the agent's own tables
// (env_docs.h) and the inputs' variables, completed by SetENVDoc.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv::config {

struct ENVInfo {
  std::string DocType;    // "NonInput" for the agent's own variables
  std::string FieldName;  // the configuration record's field, in camel case
  std::string ENVName;
  std::string ConfField;
  std::string Type, Example, Default, Required, Desc, DescZh;  // Markdown texts
};

// Fills every record in place: ENVName from FieldName when empty, ConfField
// from the unprefixed name in lower case when empty, then `prefix` before
// ENVName; empty Type, Default, Example, Desc and DescZh from the common
// defaults of the field name. Not idempotent: a second call adds the prefix
// again. Returns `infos`.
std::vector<ENVInfo*>& SetENVDoc(std::string_view prefix, std::vector<ENVInfo*>& infos);

// "ClientIP" -> "CLIENT_IP": known acronyms become words, then every capital
// after the first character starts a new "_"-separated part.
std::string CamelToSnake(std::string_view name);

}  // namespace qv::config
