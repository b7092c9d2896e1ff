#pragma once
// The declarations of the time built-ins, one maker per built-in, that
// RegisterTimeBuiltins adds to the registry.

#include "scripthost/registry.h"

namespace qv::scripthost::timefn {

Builtin DefaultTimeBuiltin();
Builtin DefaultTimeWithFmtBuiltin();
Builtin ParseDateBuiltin();
Builtin DateTimeBuiltin();
Builtin TimestampBuiltin();
Builtin AdjustTimezoneBuiltin();
Builtin DurationPrecisionBuiltin();
Builtin ParseDurationBuiltin();

}  // namespace qv::scripthost::timefn
