#pragma once
// The operators' type rules. Each gives the result in *out, or the error
// message (positioned by the caller at the operator); an empty text is success.

#include <string>
#include <string_view>

#include "script/value.h"

namespace qv::script {

// + - * / % with the arithmetic promotion rules; ints wrap around.
std::string ArithOp(std::string_view op, const Value& l, const Value& r, Value* out);
// == != < <= > >= && || (after the short cut of && and ||).
std::string CondOp(std::string_view op, const Value& l, const Value& r, Value* out);
// ! + -
std::string UnaryOp(std::string_view op, const Value& v, Value* out);
// x in v
std::string InOp(const Value& x, const Value& v, Value* out);

// "+=" -> "+" and so on; empty for another operator.
std::string_view AssignToArithOp(std::string_view op);

}  // namespace qv::script
