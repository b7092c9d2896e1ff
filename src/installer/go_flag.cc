/*
 * Binds command-line flags to caller-owned variables and parses arguments into them the way Go's
 * flag package does. The typed declarers store the default in the variable at once, then pass a
 * kind, an untyped pointer and the default's text to Declare, which files them by name in flags_.
 * Parse looks names up there and has Set convert the text and write through the pointer, while
 * Usage prints the same entries. Flags must be declared before Parse runs, since a name not in
 * flags_ stops the parse.
 */
#include "installer/go_flag.h"

#include <stdexcept>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "base/go_float.h"
#include "gotext/go_literal_number.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"
#include "base/strview.h"

namespace qv::installer {

// The kind must match the type that field points to, because Set casts the untyped pointer by kind
// alone.
void FlagSet::Declare(std::string_view name, Kind kind, void* field, std::string_view help,
                      std::string def_text) {
  auto [it, added] =
      flags_.emplace(std::string(name), Flag{kind, field, std::string(help), std::move(def_text)});
  // A second declaration is a programming error, as Go's flag package panics.
  if (!added) throw std::logic_error(absl::StrCat("flag redefined: ", base::ToAbsl(name)));
}

void FlagSet::Bool(std::string_view name, bool* field, bool def, std::string_view help) {
  *field = def;
  Declare(name, Kind::kBool, field, help, def ? "true" : "false");
}

void FlagSet::Int(std::string_view name, int64_t* field, int64_t def, std::string_view help) {
  *field = def;
  Declare(name, Kind::kInt, field, help, absl::StrCat(def));
}

void FlagSet::Float(std::string_view name, double* field, double def, std::string_view help) {
  *field = def;
  // Usage takes the text "0" for a zero default, so zero has to format as exactly that.
  Declare(name, Kind::kFloat, field, help, base::FormatFloat(def, 'g', -1));
}

void FlagSet::String(std::string_view name, std::string* field, std::string_view def,
                     std::string_view help) {
  *field = std::string(def);
  Declare(name, Kind::kString, field, help, std::string(def));
}

// Returns an empty text on success. The field is written only after the value has parsed, so a
// rejected value leaves it as it was.
std::string FlagSet::Set(const Flag& flag, std::string_view value) {
  auto why = [](const absl::Status& s) {
    return std::string(gotext::IsRangeError(s) ? "value out of range" : "parse error");
  };
  switch (flag.kind) {
    case Kind::kBool: {
      absl::StatusOr<bool> v = gotext::ParseBool(value);
      if (!v.ok()) return "parse error";
      *static_cast<bool*>(flag.field) = *v;
      return "";
    }
    case Kind::kInt: {
      absl::StatusOr<int64_t> v = gotext::ParseIntLiteral(value);
      if (!v.ok()) return why(v.status());
      *static_cast<int64_t*>(flag.field) = *v;
      return "";
    }
    case Kind::kFloat: {
      absl::StatusOr<double> v = gotext::ParseFloatLiteral(value);
      if (!v.ok()) return why(v.status());
      *static_cast<double*>(flag.field) = *v;
      return "";
    }
    case Kind::kString:
      *static_cast<std::string*>(flag.field) = std::string(value);
      return "";
  }
  return "parse error";
}

// Flags take effect as they are read, so those before a bad argument keep their new values:
// "-upgrade -nope" fails with the upgrade variable already true. On kError and kHelp, rest stays
// empty.
FlagSet::Result FlagSet::Parse(std::span<const std::string> args) {
  Result result;
  auto fail = [&result](std::string error) {
    result.outcome = Outcome::kError;
    result.error = std::move(error);
    return result;
  };
  size_t i = 0;
  while (i < args.size()) {
    std::string_view s = args[i];
    // The size test stops at an empty argument as well as at a lone "-". Neither is consumed, so
    // it becomes the first entry of rest.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {
        ++i;
        break;
      }
    }
    std::string_view name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(absl::StrCat("bad flag syntax: ", base::ToAbsl(s)));
    }
    ++i;
    bool has_value = false;
    std::string_view value;
    // The first "=" splits, so "-lite=a=b" gives the value "a=b". "-lite=" counts as having an
    // empty value and does not take the next argument.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      has_value = true;
      name = name.substr(0, eq);
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Reached only when the lookup has failed, so a declared "h" or "help" is treated as an
      // ordinary flag.
      if (name == "help" || name == "h") {
        result.outcome = Outcome::kHelp;
        return result;
      }
      return fail(absl::StrCat("flag provided but not defined: -", base::ToAbsl(name)));
    }
    const Flag& flag = it->second;
    if (flag.kind == Kind::kBool) {
      if (!has_value) value = "true";
      if (std::string why = Set(flag, value); !why.empty()) {
        return fail(absl::StrCat("invalid boolean value ", base::Quote(value), " for -",
                                 base::ToAbsl(name), ": ", why));
      }
      continue;
    }
    if (!has_value && i < args.size()) {
      value = args[i++];
      has_value = true;
    }
    if (!has_value) return fail(absl::StrCat("flag needs an argument: -", base::ToAbsl(name)));
    if (std::string why = Set(flag, value); !why.empty()) {
      return fail(absl::StrCat("invalid value ", base::Quote(value), " for flag -",
                               base::ToAbsl(name), ": ", why));
    }
  }
  result.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

std::string FlagSet::Usage(std::string_view program) const {
  std::string out = absl::StrCat("Usage of ", base::ToAbsl(program), ":\n");
  for (const auto& [name, flag] : flags_) {
    std::string line = absl::StrCat("  -", name);
    switch (flag.kind) {
      case Kind::kBool:
        break;
      case Kind::kInt:
        line += " int";
        break;
      case Kind::kFloat:
        line += " float";
        break;
      case Kind::kString:
        line += " string";
        break;
    }
    std::string tail =
        flag.help.empty() ? "" : absl::StrReplaceAll(flag.help, {{"\n", "\n    \t"}});
    // Judged on the stored default text, not on the bound variable, which Parse may have changed
    // since.
    bool zero = flag.kind == Kind::kString ? flag.def_text.empty()
                : flag.kind == Kind::kBool ? flag.def_text == "false"
                                           : flag.def_text == "0";
    if (!zero) {
      absl::StrAppend(&tail, " (default ",
                      flag.kind == Kind::kString ? base::Quote(flag.def_text) : flag.def_text, ")");
    }
    // "  -x" is four characters and keeps its help beside it; "  -n int" is eight, so its help
    // moves to the next line.
    if (!tail.empty()) {
      // One-letter booleans keep their help on the same line, as Go prints them.
      absl::StrAppend(&line, line.size() <= 4 ? "\t" : "\n    \t", tail);
    }
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace qv::installer
