#pragma once
// The form a condition set is evaluated in, built once from its tree when the
// text is parsed: every comparison has its right-hand values, its key and its
// shape resolved, every key read by the set has a slot, so that evaluating a
// point walks small flat records and reads each key from the source once.
// Whatever evaluation would report about a malformed tree is kept as the text
// it logs each time it meets it. Values view strings and patterns of the
// tree, which must outlive the program.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "filter/kvs.h"
#include "filter/token.h"

namespace qv::filter {

struct WhereConditions;

// A line evaluation writes, at error or warning level, each time it runs.
struct Fault {
  bool error = true;
  std::string text;
};

struct Compare {
  // Comparisons of a key with text or integer literals of one kind, which
  // need no more than an equality test when the key's value is of that kind
  // too; any other value goes the general way, with what it logs.
  enum class Fast : uint8_t { kNone, kEq, kNe, kIn, kNotIn };
  enum class Form : uint8_t {
    kFault,    // logs `fault`, false
    kFalse,    // false, silently (a list where one value belongs, or the reverse)
    kLiteral,  // `literal` against the first right value
    kKey,      // the value of key `slot` against the right values
  };
  // What every evaluation reads first.
  ItemType op = EQ;
  Fast fast = Fast::kNone;
  Form form = Form::kFalse;
  Value::Kind fastKind = Value::Kind::kNil;
  int slot = 0;
  std::string_view key;
  std::vector<Value> rights;
  // The right values as a set, for long lists of the fast kind.
  absl::flat_hash_set<std::string_view> texts;
  absl::flat_hash_set<int64_t> ints;

  Fault fault;
  // Warnings about list elements no value stands for, logged before anything
  // else on each evaluation.
  std::vector<std::string> listWarnings;
  Value literal;
};

struct Step {
  enum class Kind : uint8_t { kAnd, kOr, kCompare, kFault, kFalse };
  Kind kind = Kind::kFalse;
  // kAnd, kOr: the two operand steps; kCompare: the comparison; kFault: the fault.
  int a = 0;
  int b = 0;
};

struct Program {
  // Per condition of the set, the steps that must all hold, in order ("and"
  // of two evaluable operands and parentheses around one are laid out as
  // their operands); a missing condition never holds.
  struct Condition {
    bool present = true;
    std::vector<int> steps;
  };
  std::vector<Condition> conditions;
  // A run of two or more conditions that each begin by comparing the same
  // key with texts (= or in): a point whose value of the key is text can pass
  // only those conditions whose texts it is among, and the others fail at
  // that first comparison without a word, so evaluation looks up the
  // candidates and skips the rest of the run.
  struct Group {
    int begin = 0;  // conditions [begin, end)
    int end = 0;
    int slot = 0;
    std::string_view key;
    // Text value to the conditions of the run it passes the first comparison
    // of, in order.
    absl::flat_hash_map<std::string_view, std::vector<int>> candidates;
  };
  // Ascending and disjoint.
  std::vector<Group> groups;
  std::vector<Step> steps;
  std::vector<Compare> compares;
  std::vector<Fault> faults;
  // The distinct keys the set reads, by slot.
  std::vector<std::string_view> keys;
};

std::unique_ptr<const Program> BuildProgram(const WhereConditions& conds);

}  // namespace qv::filter
