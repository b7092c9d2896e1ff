#pragma once
// Task variables: the task's own configuration variables, variables extracted
// from earlier steps and variables set by the caller (all ConfigVar, shared so
// that resolving one changes it wherever it is listed), and the global
// variables a caller hands in by id (Variable). A variable marked secure never
// shows its value in results, messages or logs.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::dialtest {

struct ConfigVar {
  std::string ID;       // "id": the global variable this one refers to
  std::string Type;     // "type": "global" takes the value of global variable ID
  std::string Name;     // "name": what templates call it
  std::string Value;    // "value": replaced by the resolved value when rendering
  std::string Example;  // "example"
  bool Secure = false;  // "secure"
};
using ConfigVarPtr = std::shared_ptr<ConfigVar>;
using ConfigVarList = std::vector<ConfigVarPtr>;

struct Variable {
  int64_t ID = 0;  // "id"
  std::string Name;
  std::string UUID;
  std::string TaskID;       // "task_id"
  std::string TaskVarName;  // "task_var_name"
  std::string Value;
  bool Secure = false;
  std::string PostScript;  // "post_script"
  int64_t UpdatedAt = 0;
  int64_t ValueUpdatedAt = 0;
  int64_t FailCount = 0;
  int64_t DeletedAt = 0;
  std::string OwnerExternalID;
  int64_t CreatedAt = 0;  // never encoded
};
// Global variables by id.
using GlobalVars = std::map<std::string, Variable>;

// An ASCII letter or "_", then ASCII letters, digits and "_".
bool isValidVariableName(std::string_view name);

// Whether a line of the text holds "{{" followed later by "}}".
bool hasTemplateTags(std::string_view text);

}  // namespace qv::dialtest
