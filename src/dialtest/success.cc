/*
 * Judges a text or a number against a rule and returns OK or a FailedPrecondition error whose
 * message names what was expected and found. genReg has to run before SuccessOption::check for the
 * expressions to count, since check passes over a compiled pointer that is null. Texts are
 * compared byte for byte and numbers as exact doubles, without a tolerance.
 */
#include "dialtest/success.h"

#include "absl/strings/str_format.h"
#include "base/go_float.h"
#include "re2/re2.h"

namespace qv::dialtest {

namespace {

absl::Status Fail(std::string msg) { return absl::FailedPreconditionError(std::move(msg)); }

absl::Status Compile(const std::string& pattern, std::shared_ptr<const re2::RE2>* out) {
  if (pattern.empty()) return absl::OkStatus();
  // Quiet: a rendered pattern may hold a secret, and RE2 would log it.
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(pattern, options);
  if (!re->ok()) return absl::InvalidArgumentError(re->error());
  *out = std::move(re);
  return absl::OkStatus();
}

}  // namespace

absl::Status SuccessOption::check(std::string_view text, std::string_view subject) const {
  // Both paths return, so with Is set nothing further down is read, IsNot included.
  if (!Is.empty()) {
    if (text == Is) return absl::OkStatus();
    return Fail(absl::StrFormat("%s: expect to be `%s', got `%s'", subject, Is, text));
  }
  if (!IsNot.empty()) {
    if (text == IsNot) return Fail(absl::StrFormat("%s: shoud not be %s", subject, IsNot));
    return absl::OkStatus();
  }
  const re2::StringPiece piece(text.data(), text.size());
  if (matchRe != nullptr && !re2::RE2::PartialMatch(piece, *matchRe)) {
    return Fail(absl::StrFormat("%s: regex `%s` match `%s' failed", subject, MatchRegex, text));
  }
  if (notMatchRe != nullptr && re2::RE2::PartialMatch(piece, *notMatchRe)) {
    return Fail(
        absl::StrFormat("%s: regex `%s' should not match `%s'", subject, NotMatchRegex, text));
  }
  if (!Contains.empty() && text.find(Contains) == std::string_view::npos) {
    return Fail(absl::StrFormat("%s: do not contains `%s', got `%s'", subject, Contains, text));
  }
  if (!NotContains.empty() && text.find(NotContains) != std::string_view::npos) {
    return Fail(
        absl::StrFormat("%s: should not contains `%s', got `%s'", subject, NotContains, text));
  }
  return absl::OkStatus();
}

// The expressions are compiled in turn, so when the second one fails the first has already been
// replaced.
absl::Status genReg(SuccessOption& opt) {
  if (absl::Status s = Compile(opt.MatchRegex, &opt.matchRe); !s.ok()) return s;
  return Compile(opt.NotMatchRegex, &opt.notMatchRe);
}

absl::Status ValueSuccess::check(double v) const {
  // The texts serve the messages only; the comparisons below use the doubles themselves.
  const std::string a = base::FormatFloatV(v), b = base::FormatFloatV(Target);
  if (Op == "eq") {
    if (v != Target) return Fail(absl::StrFormat("%s is not equal to target %s", a, b));
  } else if (Op == "gt") {
    // Equality fails here too, so 3 against a target of 3 reads "3 is less than target 3".
    if (!(v > Target)) return Fail(absl::StrFormat("%s is less than target %s", a, b));
  } else if (Op == "lt") {
    if (!(v < Target)) return Fail(absl::StrFormat("%s is greater equal than target %s", a, b));
  } else if (Op == "geq") {
    if (v < Target) return Fail(absl::StrFormat("%s is less equal than target %s", a, b));
  } else if (Op == "leq") {
    if (v > Target) return Fail(absl::StrFormat("%s is greater than target %s", a, b));
  }
  return absl::OkStatus();
}

}  // namespace qv::dialtest
