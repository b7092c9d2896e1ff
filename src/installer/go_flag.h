#pragma once
// A flat set of single-dash flags read as Go's flag package reads them.
//
// A flag is "-name value" or "-name=value", with one or two dashes. A boolean
// takes a value only after "=" ("-upgrade false" switches it on and ends the
// flags at "false"). Integers are Go literals in any base, floats Go floats.
// The flags end at the first argument that is not one, at a lone "-", or after
// "--". A later occurrence wins. "-h" and "-help" ask for the usage unless a
// flag of that name is declared.
//
// Each flag is bound to a variable that receives its default when declared.
// Declared flags must outlive nothing: the set keeps pointers to the bound
// variables, which must live as long as the set.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::installer {

class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };
  struct Result {
    Outcome outcome = Outcome::kOk;
    std::string error;              // kError: Go's error text
    std::vector<std::string> rest;  // the arguments after the flags
  };

  void Bool(std::string_view name, bool* field, bool def, std::string_view help);
  void Int(std::string_view name, int64_t* field, int64_t def, std::string_view help);
  void Float(std::string_view name, double* field, double def, std::string_view help);
  void String(std::string_view name, std::string* field, std::string_view def,
              std::string_view help);

  // Parses the arguments that follow the program name.
  Result Parse(std::span<const std::string> args);

  // "Usage of <program>:" then one entry per flag, sorted by name:
  // "  -name TYPE\n    \tHELP (default X)\n"; the default only when it is not
  // the zero value of its kind (texts quoted), no help line for an empty help.
  std::string Usage(std::string_view program) const;

  size_t size() const { return flags_.size(); }

 private:
  enum class Kind { kBool, kInt, kFloat, kString };
  struct Flag {
    Kind kind;
    void* field;
    std::string help;
    std::string def_text;  // the default as the usage shows it
  };

  void Declare(std::string_view name, Kind kind, void* field, std::string_view help,
               std::string def_text);
  // Sets the flag from text; "parse error" or "value out of range" on failure.
  static std::string Set(const Flag& flag, std::string_view value);

  std::map<std::string, Flag, std::less<>> flags_;
};

}  // namespace qv::installer
