#pragma once
// The SQL obfuscator of the masking built-in: literal values become "?"
// while the statement's structure stays as written.
//
// - Literals: quoted strings (doubled quotes and backslash escapes; E'..',
//   N'..', X'..', B'..' prefixes; Oracle q'[..]' quoting), numbers (integers,
//   decimals, exponents, 0x hexadecimal, a sign that cannot be an operator),
//   dollar-quoted texts ($$..$$, $tag$..$tag$).
// - Kept: keywords, identifiers (bare, "double", `back` or [bracket] quoted,
//   digits inside them too), operators, parameters (?, $1, :name, @var),
//   NULL, TRUE and FALSE.
// - Dropped: comments (--, # and /* */). Each run of blanks and comments
//   between tokens becomes one blank; none is added where there was none.
// - A parenthesised list of nothing but literals becomes "(?)", so that IN
//   lists and VALUES rows of any length read the same.
//
// Errors: an unterminated string, quoted identifier, dollar quote or comment.

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::textproc {

// What a caller stores in place of a statement that could not be obfuscated.
inline constexpr std::string_view kSQLUnmaskable = "?";

absl::StatusOr<std::string> ObfuscateSQL(std::string_view sql);

}  // namespace qv::textproc
