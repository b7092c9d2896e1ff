/*
 * Applies the script's operators to values whose type is known only at run time. The operand types
 * choose the path first and the operator second: strings, floats and ints have separate
 * arithmetic, and a bool counts as 0 or 1 in arithmetic, comparisons and signs. *out is written
 * just before a successful return, so after an error message it still has its former value. The
 * type tag of a Value must match the member its variant holds, since std::get throws on a
 * mismatch.
 */
#include "script/ops.h"

#include <cstdint>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"

namespace qv::script {
namespace {

// Bool is included because it takes part in arithmetic: true + 1 is the int 2.
bool IsNumeric(DType t) { return t == DType::kBool || t == DType::kInt || t == DType::kFloat; }

// The value must be numeric; the default branch is meant for floats and would throw for a string.
double AsFloat(const Value& v) {
  switch (v.type) {
    case DType::kBool: return std::get<bool>(v.v) ? 1 : 0;
    case DType::kInt: return static_cast<double>(std::get<int64_t>(v.v));
    default: return std::get<double>(v.v);
  }
}

// Takes a bool or an int. Callers send floats down another path first, as std::get would throw on
// a double.
int64_t AsInt(const Value& v) {
  return v.type == DType::kBool ? (std::get<bool>(v.v) ? 1 : 0) : std::get<int64_t>(v.v);
}

std::string Mismatch(std::string_view op, const Value& l, const Value& r) {
  return absl::StrFormat("unsupported operand type(s) for %s: %s and %s", op, String(l.type),
                         String(r.type));
}

// Go's integer arithmetic: wrap-around done on unsigned values.
std::string IntOp(std::string_view op, int64_t a, int64_t b, Value* out) {
  // Signed overflow is undefined in C++ but unsigned arithmetic wraps, so INT64_MAX + 1 becomes
  // INT64_MIN here.
  uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  int64_t r;
  // The first character alone decides, so op must not be empty.
  switch (op[0]) {
    case '+': r = static_cast<int64_t>(ua + ub); break;
    case '-': r = static_cast<int64_t>(ua - ub); break;
    case '*': r = static_cast<int64_t>(ua * ub); break;
    case '/':
      if (b == 0) return "integer division by zero";
      // INT64_MIN / -1 does not fit in 64 bits, so dividing by -1 is a wrapping negation that
      // leaves INT64_MIN as it is. Other quotients truncate toward zero: -7 / 2 is -3.
      r = (b == -1) ? static_cast<int64_t>(0 - ua) : a / b;
      break;
    case '%':
      if (b == 0) return "integer modulo by zero";
      // The remainder by -1 is 0 without dividing, since INT64_MIN % -1 is undefined. Otherwise
      // the sign follows the left operand: -7 % 2 is -1.
      r = (b == -1) ? 0 : a % b;
      break;
    default: return "unsupported op";
  }
  *out = {r, DType::kInt};
  return {};
}

std::string FloatOp(std::string_view op, double a, double b, Value* out) {
  double r;
  switch (op[0]) {
    case '+': r = a + b; break;
    case '-': r = a - b; break;
    case '*': r = a * b; break;
    case '/':
      // Also catches -0.0, which compares equal to 0, so a zero divisor gives a message and not an
      // infinity or NaN.
      if (b == 0) return "float division by zero";
      r = a / b;
      break;
    case '%': return "float does not support modulo operations";
    default: return "unsupported op";
  }
  *out = {r, DType::kFloat};
  return {};
}

// Has no error case: values of unrelated types are simply unequal, while bool, int and float
// compare by number, so true equals 1.0.
bool Equal(const Value& l, const Value& r) {
  switch (l.type) {
    case DType::kNil: return r.type == DType::kNil;
    case DType::kStr:
      return r.type == DType::kStr && std::get<std::string>(l.v) == std::get<std::string>(r.v);
    case DType::kBool:
    case DType::kInt:
    case DType::kFloat: return IsNumeric(r.type) && AsFloat(l) == AsFloat(r);
    default: return DeepEqual(l.v, r.v);
  }
}

}  // namespace

std::string ArithOp(std::string_view op, const Value& l, const Value& r, Value* out) {
  auto arith_type = [](DType t) { return IsNumeric(t) || t == DType::kStr; };
  // The left side is checked first, so when both are unfit the message names the left one.
  if (!arith_type(l.type)) return absl::StrFormat("unsupported lhs data type: %s", String(l.type));
  if (!arith_type(r.type)) return absl::StrFormat("unsupported rhs data type: %s", String(r.type));
  if (l.type == DType::kStr || r.type == DType::kStr) {
    // Strings know only +, and nothing is converted to a string: "a" + 1 is a mismatch.
    if (op != "+" || l.type != r.type) return Mismatch(op, l, r);
    const auto& a = std::get<std::string>(l.v);
    const auto& b = std::get<std::string>(r.v);
    // Checked before the new string is built, so an oversized result is never allocated; exactly
    // kMaxStringLen bytes still pass.
    if (a.size() + b.size() > kMaxStringLen) return "string too long";
    *out = {absl::StrCat(a, b), DType::kStr};
    return {};
  }
  // One float operand makes the operation a float one: 7 / 2.0 is 3.5, while 7 / 2 stays with ints
  // and gives 3.
  if (l.type == DType::kFloat || r.type == DType::kFloat) {
    return FloatOp(op, AsFloat(l), AsFloat(r), out);
  }
  return IntOp(op, AsInt(l), AsInt(r), out);
}

std::string CondOp(std::string_view op, const Value& l, const Value& r, Value* out) {
  bool res;
  if (op == "==" || op == "!=") {
    // Compares two truths: unequal values give true for != because both sides are then false.
    res = Equal(l, r) == (op == "==");
  } else if (op == "<" || op == "<=" || op == ">" || op == ">=") {
    if (!IsNumeric(l.type) || !IsNumeric(r.type)) return "not compareable";
    // A three-way result, -1, 0 or 1, serves the four order operators below.
    int c;
    if (l.type == DType::kFloat || r.type == DType::kFloat) {
      // NaN must leave early: c would come out as 0 and make <= and >= true.
      double a = AsFloat(l), b = AsFloat(r);
      // NaN is neither smaller nor larger, nor equal.
      if (!(a < b) && !(a > b) && !(a == b)) {
        *out = {false, DType::kBool};
        return {};
      }
      c = a < b ? -1 : (a > b ? 1 : 0);
    } else {
      int64_t a = AsInt(l), b = AsInt(r);
      c = a < b ? -1 : (a > b ? 1 : 0);
    }
    if (op == "<") res = c < 0;
    else if (op == "<=") res = c <= 0;
    else if (op == ">") res = c > 0;
    else res = c >= 0;
  } else if (op == "&&" || op == "||") {
    if (!IsNumeric(l.type) || !IsNumeric(r.type)) return "not compareable";
    // Numbers are not read as truth values here: 1 && true is a mismatch, and a string operand
    // already failed above.
    if (l.type != DType::kBool || r.type != DType::kBool) return Mismatch(op, l, r);
    bool a = std::get<bool>(l.v), b = std::get<bool>(r.v);
    res = op == "&&" ? (a && b) : (a || b);
  } else {
    return "op error";
  }
  *out = {res, DType::kBool};
  return {};
}

// The operator ! takes a value of any type and tells whether it is empty: false, 0, "", a list or
// map that is null or has no items, and nil give true. A sign needs a number and turns a bool into
// an int, so -true is -1.
std::string UnaryOp(std::string_view op, const Value& v, Value* out) {
  if (op == "!") {
    bool empty;
    switch (v.type) {
      case DType::kBool: empty = !std::get<bool>(v.v); break;
      case DType::kInt: empty = std::get<int64_t>(v.v) == 0; break;
      case DType::kFloat: empty = std::get<double>(v.v) == 0; break;
      case DType::kStr: empty = std::get<std::string>(v.v).empty(); break;
      case DType::kList: {
        const auto& l = std::get<ListPtr>(v.v);
        empty = l == nullptr || l->items.empty();
        break;
      }
      case DType::kMap: {
        const auto& m = std::get<MapPtr>(v.v);
        empty = m == nullptr || m->items.empty();
        break;
      }
      default: empty = true;
    }
    *out = {empty, DType::kBool};
    return {};
  }
  if (op != "-" && op != "+") return absl::StrFormat("unsupported op for unary expr: %s", op);
  bool neg = op == "-";
  switch (v.type) {
    case DType::kBool: {
      int64_t b = std::get<bool>(v.v) ? 1 : 0;
      *out = {neg ? -b : b, DType::kInt};
      return {};
    }
    case DType::kInt: {
      // Negated as unsigned, so INT64_MIN wraps to itself instead of overflowing.
      uint64_t u = static_cast<uint64_t>(std::get<int64_t>(v.v));
      *out = {static_cast<int64_t>(neg ? 0 - u : u), DType::kInt};
      return {};
    }
    case DType::kFloat: {
      double f = std::get<double>(v.v);
      *out = {neg ? -f : f, DType::kFloat};
      return {};
    }
    default:
      return absl::StrFormat("unsuppored operand type for unary op %s: %s", op, String(v.type));
  }
}

// The right side picks the meaning: substring of a string, element of a list or key of a map. An
// empty string is found in any string.
std::string InOp(const Value& x, const Value& v, Value* out) {
  bool res = false;
  switch (v.type) {
    case DType::kStr:
      if (x.type != DType::kStr) return absl::StrFormat("unsupported lhs data type: %s", String(x.type));
      res = std::get<std::string>(v.v).find(std::get<std::string>(x.v)) != std::string::npos;
      break;
    case DType::kList:
      // A null list holds nothing, so the result stays false.
      if (const auto& l = std::get<ListPtr>(v.v)) {
        for (const Elem& e : l->items) {
          if (DeepEqual(e, x.v)) {
            res = true;
            break;
          }
        }
      }
      break;
    case DType::kMap:
      if (x.type != DType::kStr) return absl::StrFormat("unsupported lhs data type: %s", String(x.type));
      if (const auto& m = std::get<MapPtr>(v.v)) res = m->items.contains(std::get<std::string>(x.v));
      break;
    default: return absl::StrFormat("unsupported rhs data type: %s", String(v.type));
  }
  *out = {res, DType::kBool};
  return {};
}

// The result is a view into op and lives no longer than it. For == and <= it is empty, because =
// and < are not in the set.
std::string_view AssignToArithOp(std::string_view op) {
  if (op.size() == 2 && op[1] == '=' && std::string_view("+-*/%").find(op[0]) != std::string_view::npos) {
    return op.substr(0, 1);
  }
  return {};
}

}  // namespace qv::script
