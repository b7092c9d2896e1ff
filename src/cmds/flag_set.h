#pragma once
// A POSIX-style flag set as the agent's sub-commands parse their arguments:
// long names after "--", one-letter shorthands after "-".
//
//   --name=value  --name value  -n value  -nvalue  -n=value
//   --flag / -f set a boolean to true (--flag=false to clear it; in
//   "--flag false" the "false" is a plain argument); -abc clusters booleans.
//
// Flags may stand between and after plain arguments; "--" ends the flags. A
// parse error is returned, never printed and never ends the process:
//   unknown flag: --x
//   unknown shorthand flag: 'x' in -x
//   flag needs an argument: --x      flag needs an argument: 'x' in -x
//   bad flag syntax: ---x
//   invalid argument "abc" for "-W, --max-table-width" flag: strconv.ParseInt: ...
// "-h" or "--help", when the set defines no such flag, writes the usage to the
// set's output and returns the error that IsHelpRequested recognises.
//
// Kinds: string, bool, int and int64 (Go's base-0 integer syntax), duration
// (Go's syntax, "1m30s") and string list (each occurrence is one CSV record;
// the first replaces the default, later ones append). Each flag writes into a
// variable owned by the caller, which must outlive the set.
//
// FlagUsages lists the flags sorted by name, one line each, usages aligned:
//   "  -W, --max-table-width int   set max table cell width (default 128)"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"

namespace qv::cmds {

enum class FlagKind { kString, kBool, kInt, kInt64, kDuration, kStringSlice };

struct Flag {
  using Target =
      std::variant<std::string*, bool*, int64_t*, absl::Duration*, std::vector<std::string>*>;

  std::string name;
  std::string shorthand;  // one letter, or empty
  std::string usage;
  FlagKind kind;
  std::string default_text;    // the default as the usage shows it ("5s", "[]")
  std::string no_opt_default;  // the value of a bare "--name" ("true" for booleans)
  bool changed = false;        // set by the command line
  Target target;

  // pflag's type name: "string", "bool", "int", "int64", "duration", "stringSlice".
  std::string_view TypeName() const;
  // Sets the variable from `text` and marks the flag changed; a bad text is
  // the kind's own error and changes nothing.
  absl::Status Set(std::string_view text);

 private:
  absl::Status Assign(std::string_view text);
};

// The error of "-h" / "--help": "pflag: help requested".
bool IsHelpRequested(const absl::Status& status);

class FlagSet {
 public:
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each stores `value` in *target and declares the flag. A name or a
  // shorthand declared twice in one set is a programming error and aborts.
  void StringVarP(std::string* target, std::string_view name, std::string_view shorthand,
                  std::string_view value, std::string_view usage);
  void BoolVarP(bool* target, std::string_view name, std::string_view shorthand, bool value,
                std::string_view usage);
  void IntVarP(int64_t* target, std::string_view name, std::string_view shorthand, int64_t value,
               std::string_view usage);
  void Int64VarP(int64_t* target, std::string_view name, std::string_view shorthand, int64_t value,
                 std::string_view usage);
  void DurationVarP(absl::Duration* target, std::string_view name, std::string_view shorthand,
                    absl::Duration value, std::string_view usage);
  void StringSliceVarP(std::vector<std::string>* target, std::string_view name,
                       std::string_view shorthand, std::vector<std::string> value,
                       std::string_view usage);

  absl::Status Parse(const std::vector<std::string>& args);

  const std::string& Name() const { return name_; }
  bool Parsed() const { return parsed_; }
  // The plain arguments, in order.
  const std::vector<std::string>& Args() const { return args_; }
  // How many plain arguments came before "--" (-1 without "--").
  int ArgsLenAtDash() const { return args_len_at_dash_; }

  const Flag* Lookup(std::string_view name) const;
  const Flag* ShorthandLookup(char c) const;
  bool Changed(std::string_view name) const;
  // In declaration order.
  std::vector<const Flag*> Flags() const;
  // Sorted by name.
  std::vector<const Flag*> SortedFlags() const;

  std::string FlagUsages() const;
  // "Usage of <name>:\n" followed by FlagUsages.
  std::string Usage() const;
  // Where the help request writes the usage (standard error by default).
  void SetOutput(std::ostream* out) { out_ = out; }

 private:
  Flag& Add(Flag flag);
  absl::Status SetFlag(Flag& flag, std::string_view value);
  absl::Status ParseLong(std::string_view arg, std::vector<std::string>::const_iterator& next,
                         std::vector<std::string>::const_iterator end);
  absl::Status ParseShorts(std::string_view arg, std::vector<std::string>::const_iterator& next,
                           std::vector<std::string>::const_iterator end);
  absl::Status HelpRequested();

  std::string name_;
  std::vector<std::unique_ptr<Flag>> flags_;
  std::map<std::string, Flag*, std::less<>> by_name_;
  std::map<char, Flag*> by_shorthand_;
  std::vector<std::string> args_;
  int args_len_at_dash_ = -1;
  bool parsed_ = false;
  std::ostream* out_;
};

}  // namespace qv::cmds
