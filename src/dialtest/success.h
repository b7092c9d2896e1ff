#pragma once
// The success rules every dial-test kind judges a run with.
//
// SuccessOption is a text rule: the first set of is / is_not decides alone;
// otherwise match_regex, not_match_regex, contains and not_contains are tried
// in that order and the first that fails is reported. The expressions are
// tried only once genReg has compiled them (RE2 syntax, searched anywhere in
// the text). ValueSuccess compares a measured number with a target by "eq",
// "gt", "lt", "geq" or "leq" (exact case); any other operator always holds.
// Failures are errors whose texts users know, typos included.

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace re2 {
class RE2;
}

namespace qv::dialtest {

struct SuccessOption {
  std::string Is;             // "is"
  std::string IsNot;          // "is_not"
  std::string MatchRegex;     // "match_regex"
  std::string NotMatchRegex;  // "not_match_regex"
  std::string Contains;       // "contains"
  std::string NotContains;    // "not_contains"

  // Compiled by genReg; never encoded.
  std::shared_ptr<const re2::RE2> matchRe;
  std::shared_ptr<const re2::RE2> notMatchRe;

  // Judges `text`; `subject` heads the failure text ("response body", ...).
  absl::Status check(std::string_view text, std::string_view subject) const;
};

// Compiles the rule's two expressions; a failure is the compiler's error and
// leaves the compiled expression that was there.
absl::Status genReg(SuccessOption& opt);

struct ValueSuccess {
  std::string Op;     // "op"
  double Target = 0;  // "target"

  absl::Status check(double value) const;
};

}  // namespace qv::dialtest
