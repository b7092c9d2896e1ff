/*
 * Matches command-line arguments against declared flags and writes the converted values into the
 * caller's variables. The VarP methods store a default in the target and hand a Flag to Add, which
 * indexes it by name and shorthand, so flags have to be declared before Parse runs. Parse walks
 * the arguments once, keeps the plain ones and passes the others to ParseLong or ParseShorts. Both
 * find the Flag and go through SetFlag and Flag::Set to Flag::Assign, where the text is converted.
 * The first failure ends the walk and is returned as a status. The usage text is built from the
 * same Flag objects.
 */
#include "cmds/flag_set.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "gotext/go_duration.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"
#include "base/status.h"
#include "base/strview.h"
#include "cmds/csv_record.h"
#include "gotext/go_literal_number.h"

namespace qv::cmds {
namespace {

// The status is allocated once and never freed, so the reference stays valid even while static
// objects are being destroyed.
const absl::Status& ErrHelp() {
  static const absl::Status* err = new absl::Status(absl::CancelledError("pflag: help requested"));
  return *err;
}

absl::Status Failf(std::string message) { return absl::InvalidArgumentError(std::move(message)); }

// Go's %q of one byte: a quoted character literal.
std::string QuoteByte(char c) { return base::QuoteRune(static_cast<unsigned char>(c)); }

// The placeholder the usage line shows after the flag's name.
std::string_view VarName(FlagKind kind) {
  // An int64 flag shows "int" here, while TypeName keeps the two kinds apart. The empty text for
  // booleans makes FlagUsages leave the placeholder out.
  switch (kind) {
    case FlagKind::kBool:
      return "";
    case FlagKind::kDuration:
      return "duration";
    case FlagKind::kInt:
    case FlagKind::kInt64:
      return "int";
    case FlagKind::kStringSlice:
      return "strings";
    case FlagKind::kString:
      break;
  }
  return "string";
}

// Looks at the stored default text, not at the target, so the usage reads the same after parsing
// has changed the variable. A default that is zero for its kind gets no "(default ...)" note.
bool DefaultIsZero(const Flag& f) {
  switch (f.kind) {
    case FlagKind::kBool:
      return f.default_text == "false";
    case FlagKind::kDuration:
      return f.default_text == "0" || f.default_text == "0s";
    case FlagKind::kInt:
    case FlagKind::kInt64:
      return f.default_text == "0";
    case FlagKind::kStringSlice:
      return f.default_text == "[]";
    case FlagKind::kString:
      break;
  }
  return f.default_text.empty();
}

// Gives "-W, --max-table-width", or "--text" for a flag without a shorthand.
std::string DisplayName(const Flag& f) {
  return f.shorthand.empty() ? absl::StrCat("--", f.name)
                             : absl::StrCat("-", f.shorthand, ", --", f.name);
}

// A string_view need not end in a null byte, so the lengths are passed to the format explicitly.
[[noreturn]] void Redefined(std::string_view set, std::string_view what) {
  std::fprintf(stderr, "%.*s flag redefined: %.*s\n", static_cast<int>(set.size()), set.data(),
               static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace

bool IsHelpRequested(const absl::Status& status) { return base::IsError(status, ErrHelp()); }

std::string_view Flag::TypeName() const {
  switch (kind) {
    case FlagKind::kBool:
      return "bool";
    case FlagKind::kInt:
      return "int";
    case FlagKind::kInt64:
      return "int64";
    case FlagKind::kDuration:
      return "duration";
    case FlagKind::kStringSlice:
      return "stringSlice";
    case FlagKind::kString:
      break;
  }
  return "string";
}

// The mark is set after Assign, because the string-list case reads the old value to tell a first
// occurrence from a later one. A failed Assign leaves it as it was.
absl::Status Flag::Set(std::string_view text) {
  absl::Status st = Assign(text);
  if (st.ok()) changed = true;
  return st;
}

// std::get throws when the target's type does not fit the kind. The VarP methods keep the two in
// step, and a new kind needs a matching pair there and here.
absl::Status Flag::Assign(std::string_view text) {
  switch (kind) {
    case FlagKind::kString:
      *std::get<std::string*>(target) = std::string(text);
      return absl::OkStatus();
    case FlagKind::kBool: {
      auto v = gotext::ParseBool(text);
      if (!v.ok()) return v.status();
      *std::get<bool*>(target) = *v;
      return absl::OkStatus();
    }
    case FlagKind::kInt:
    case FlagKind::kInt64: {
      auto v = gotext::ParseIntLiteral(text);
      if (!v.ok()) return v.status();
      *std::get<int64_t*>(target) = *v;
      return absl::OkStatus();
    }
    case FlagKind::kDuration: {
      auto v = gotext::ParseDuration(text);
      if (!v.ok()) return v.status();
      *std::get<absl::Duration*>(target) = *v;
      return absl::OkStatus();
    }
    case FlagKind::kStringSlice: {
      auto v = ReadCsvRecord(text);
      if (!v.ok()) return v.status();
      auto* list = std::get<std::vector<std::string>*>(target);
      // With the default [x], "--halvern a,b --halvern c" first drops x and stores a and b, then
      // appends c because changed is true by then. An empty first value just clears the default.
      if (!changed) list->clear();
      list->insert(list->end(), v->begin(), v->end());
      return absl::OkStatus();
    }
  }
  return absl::OkStatus();
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)), out_(&std::cerr) {}

Flag& FlagSet::Add(Flag flag) {
  if (by_name_.count(flag.name) != 0) Redefined(name_, flag.name);
  // by_shorthand_ is keyed on one char, so a longer shorthand ends the process as well.
  if (flag.shorthand.size() > 1) Redefined(name_, flag.shorthand);
  if (!flag.shorthand.empty() && by_shorthand_.count(flag.shorthand[0]) != 0) {
    Redefined(name_, flag.shorthand);
  }
  // Each Flag lives behind a unique_ptr, so its address survives growth of flags_ and the raw
  // pointers in both maps stay valid. The parameter has been moved from after this line, so the
  // code below uses f.
  auto& f = *flags_.emplace_back(std::make_unique<Flag>(std::move(flag)));
  by_name_.emplace(f.name, &f);
  if (!f.shorthand.empty()) by_shorthand_.emplace(f.shorthand[0], &f);
  return f;
}

void FlagSet::StringVarP(std::string* target, std::string_view name, std::string_view shorthand,
                         std::string_view value, std::string_view usage) {
  // `value` may view `*target` itself (a default taken from the target), so
  // it is copied before the target changes.
  std::string default_value(value);
  *target = default_value;
  // The braces fill Flag in member order, so reordering the struct's members means changing each
  // of these calls.
  Add({std::string(name), std::string(shorthand), std::string(usage), FlagKind::kString,
       std::move(default_value), "", false, target});
}

void FlagSet::BoolVarP(bool* target, std::string_view name, std::string_view shorthand, bool value,
                       std::string_view usage) {
  *target = value;
  // The bare value "true" lets -J stand alone: the parse methods use a non-empty no_opt_default
  // before they would take the next argument. The other VarP methods leave it empty.
  Add({std::string(name), std::string(shorthand), std::string(usage), FlagKind::kBool,
       value ? "true" : "false", "true", false, target});
}

void FlagSet::IntVarP(int64_t* target, std::string_view name, std::string_view shorthand,
                      int64_t value, std::string_view usage) {
  *target = value;
  Add({std::string(name), std::string(shorthand), std::string(usage), FlagKind::kInt,
       absl::StrCat(value), "", false, target});
}

void FlagSet::Int64VarP(int64_t* target, std::string_view name, std::string_view shorthand,
                        int64_t value, std::string_view usage) {
  *target = value;
  Add({std::string(name), std::string(shorthand), std::string(usage), FlagKind::kInt64,
       absl::StrCat(value), "", false, target});
}

void FlagSet::DurationVarP(absl::Duration* target, std::string_view name,
                           std::string_view shorthand, absl::Duration value,
                           std::string_view usage) {
  *target = value;
  Add({std::string(name), std::string(shorthand), std::string(usage), FlagKind::kDuration,
       gotext::DurationString(value), "", false, target});
}

void FlagSet::StringSliceVarP(std::vector<std::string>* target, std::string_view name,
                              std::string_view shorthand, std::vector<std::string> value,
                              std::string_view usage) {
  // Built before value is moved into the target. {"x"} becomes "[x]", and an empty list becomes
  // "[]", the text DefaultIsZero looks for.
  std::string shown = absl::StrCat("[", absl::StrJoin(value, ","), "]");
  *target = std::move(value);
  Add({std::string(name), std::string(shorthand), std::string(usage), FlagKind::kStringSlice,
       std::move(shown), "", false, target});
}

// Wraps the kind's own message with the quoted value and flag, so the converters need not know
// which flag they serve.
absl::Status FlagSet::SetFlag(Flag& flag, std::string_view value) {
  absl::Status st = flag.Set(value);
  if (!st.ok()) {
    return Failf(absl::StrCat("invalid argument ", base::Quote(value), " for ",
                              base::Quote(DisplayName(flag)), " flag: ", st.message()));
  }
  return absl::OkStatus();
}

// A null output skips the text but still gives the help error.
absl::Status FlagSet::HelpRequested() {
  if (out_ != nullptr) *out_ << Usage();
  return ErrHelp();
}

// next is Parse's own iterator, already past arg. Stepping it here keeps Parse from reading a
// consumed value again as an argument.
absl::Status FlagSet::ParseLong(std::string_view arg,
                                std::vector<std::string>::const_iterator& next,
                                std::vector<std::string>::const_iterator end) {
  std::string_view name = arg.substr(2);
  // Catches "---x" and "--=x". A bare "--" does not get here, because Parse handles it first.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Failf(absl::StrCat("bad flag syntax: ", base::ToAbsl(arg)));
  }
  // The optional keeps "--name=" (an empty value was given) apart from "--name" (no value yet).
  // The split is at the first '=', so "--name=a=b" gives the value "a=b".
  std::optional<std::string_view> value;
  if (size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  auto it = by_name_.find(name);
  if (it == by_name_.end()) {
    // Tested only after the lookup fails, so a set that declares its own "help" flag gets the
    // normal handling.
    if (name == "help") return HelpRequested();
    return Failf(absl::StrCat("unknown flag: --", base::ToAbsl(name)));
  }
  Flag& flag = *it->second;
  if (!value) {
    // A bare boolean stops here, which leaves the "false" of "--json false" as a plain argument. A
    // flag without a bare value takes the next argument whatever it looks like, even "--json".
    if (!flag.no_opt_default.empty()) {
      value = flag.no_opt_default;
    } else if (next != end) {
      value = *next++;
    } else {
      return Failf(absl::StrCat("flag needs an argument: ", base::ToAbsl(arg)));
    }
  }
  return SetFlag(flag, *value);
}

absl::Status FlagSet::ParseShorts(std::string_view arg,
                                  std::vector<std::string>::const_iterator& next,
                                  std::vector<std::string>::const_iterator end) {
  // Each round handles the first letter and keeps the remainder in shorts. For "-JVW200", J and V
  // take "true", then W takes "200" and the loop ends. A flag that needs a value therefore uses up
  // the rest of its cluster.
  std::string_view shorts = arg.substr(1);
  while (!shorts.empty()) {
    char c = shorts[0];
    auto it = by_shorthand_.find(c);
    if (it == by_shorthand_.end()) {
      if (c == 'h') return HelpRequested();
      return Failf(
          absl::StrCat("unknown shorthand flag: ", QuoteByte(c), " in -", base::ToAbsl(shorts)));
    }
    Flag& flag = *it->second;
    std::string_view value;
    std::string_view rest = shorts.substr(1);
    // Comes before the bare-value test so that "-J=false" can clear a boolean. The size check
    // requires at least one character after the '='.
    if (shorts.size() > 2 && shorts[1] == '=') {
      value = shorts.substr(2);
      rest = {};
    } else if (!flag.no_opt_default.empty()) {
      value = flag.no_opt_default;
    } else if (shorts.size() > 1) {
      value = rest;
      rest = {};
    } else if (next != end) {
      value = *next++;
    } else {
      return Failf(
          absl::StrCat("flag needs an argument: ", QuoteByte(c), " in -", base::ToAbsl(shorts)));
    }
    // Letters handled earlier keep their effect when a later one fails: "-Jx" sets J and then
    // reports x.
    if (absl::Status st = SetFlag(flag, value); !st.ok()) return st;
    shorts = rest;
  }
  return absl::OkStatus();
}

absl::Status FlagSet::Parse(const std::vector<std::string>& args) {
  // Set before any argument is read, so Parsed() is true after a failed parse too.
  parsed_ = true;
  for (auto it = args.begin(); it != args.end();) {
    // The iterator moves on before the dispatch, so the parse methods receive it at the argument
    // that may be this flag's value.
    const std::string& arg = *it++;
    // An empty string and a lone "-" count as plain arguments.
    if (arg.size() < 2 || arg[0] != '-') {
      args_.push_back(arg);
      continue;
    }
    absl::Status st;
    if (arg[1] == '-') {
      if (arg.size() == 2) {
        // The count is taken before the remainder is added, so "- -J -- -V" records 1. What
        // follows "--" is copied unread, even if it looks like a flag.
        args_len_at_dash_ = static_cast<int>(args_.size());
        args_.insert(args_.end(), it, args.end());
        break;
      }
      st = ParseLong(arg, it, args.end());
    } else {
      st = ParseShorts(arg, it, args.end());
    }
    if (!st.ok()) return st;
  }
  return absl::OkStatus();
}

// Gives null for an undeclared name. The Flag belongs to the set, so the pointer must not outlive
// it.
const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

const Flag* FlagSet::ShorthandLookup(char c) const {
  auto it = by_shorthand_.find(c);
  return it == by_shorthand_.end() ? nullptr : it->second;
}

// An undeclared name counts as not changed.
bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->changed;
}

std::vector<const Flag*> FlagSet::Flags() const {
  std::vector<const Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  return out;
}

std::vector<const Flag*> FlagSet::SortedFlags() const {
  std::vector<const Flag*> out;
  // The map already iterates in name order. The comparison is by bytes, so upper case sorts before
  // lower case.
  for (const auto& [name, f] : by_name_) out.push_back(f);
  return out;
}

std::string FlagSet::FlagUsages() const {
  struct Line {
    std::string head, tail;
  };
  std::vector<Line> lines;
  // The first loop finds the widest head and the second pads to it plus three spaces. If "  -W,
  // --max-table-width int" (27 characters) is the widest, "  -J, --json" (12) is followed by 18
  // spaces.
  size_t width = 0;
  for (const Flag* f : SortedFlags()) {
    Line line;
    // Six spaces take the place of "  -W, ", so the long names line up with or without a
    // shorthand.
    line.head = f->shorthand.empty() ? absl::StrCat("      --", f->name)
                                     : absl::StrCat("  -", f->shorthand, ", --", f->name);
    if (std::string_view var = VarName(f->kind); !var.empty()) {
      absl::StrAppend(&line.head, " ", base::ToAbsl(var));
    }
    width = std::max(width, line.head.size());
    line.tail = f->usage;
    if (!DefaultIsZero(*f)) {
      // Only string defaults are quoted; the other kinds show their text as it is.
      absl::StrAppend(&line.tail, " (default ",
                      f->kind == FlagKind::kString ? base::Quote(f->default_text) : f->default_text,
                      ")");
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const Line& line : lines) {
    absl::StrAppend(&out, line.head, std::string(width - line.head.size() + 3, ' '), line.tail,
                    "\n");
  }
  return out;
}

std::string FlagSet::Usage() const { return absl::StrCat("Usage of ", name_, ":\n", FlagUsages()); }

}  // namespace qv::cmds
