#pragma once
// Documentation records of environment variables: the agent's own tables
// (env_docs.h) and the inputs' variables, completed by SetENVDoc.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "inputs/measurement.h"

namespace qv::config {

// One record per variable; the inputs' documentation uses the same record.
using ENVInfo = inputs::ENVInfo;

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
