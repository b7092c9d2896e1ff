#pragma once
// Helpers every built-in uses: the key name an argument node stands for, and
// access to the point the script runs on (the run's input, usable when it is
// a PlInputPt). The point helpers read the key "_" as "message"; getKeyName,
// setPtName and getPtName do not (the latter two take a measurement name).
// None of them stops a script: they return the error and the built-in
// decides.

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "script/ast.h"
#include "script/task.h"
#include "scripthost/input.h"

namespace qv::scripthost {

// "_" as "message"; every other key as it is.
inline std::string_view KeyAlias(std::string_view key) { return script::AliasName(key); }

// Identifier: its name; string literal: its text; attribute expression: its
// text form (a.b, a.b[0]); else "expect StringLiteral or Identifier or
// AttrExpr, got %s" with the node kind's name.
absl::StatusOr<std::string> getKeyName(const script::Node* node);

// "nil ptr: input" or "typeof input is not Point".
absl::StatusOr<PlInputPt*> getPoint(const script::Input* input);

absl::StatusOr<script::Value> getPtKey(const script::Input* input, std::string_view key);
absl::StatusOr<script::Value> getPtKeyRaw(const script::Input* input, std::string_view key);
void deletePtKey(const script::Input* input, std::string_view key);
// The point's time in Unix ns; the current time without a point or when the
// point's time is unset (the zero time, which is not the epoch).
int64_t pointTime(const script::Input* input);
// write_kind 1 writes a tag, any other value a field; false without a point.
bool addKey2PtWithVal(const script::Input* input, std::string_view key, script::Elem value,
                      script::DType kind, int write_kind);
absl::Status renamePtKey(const script::Input* input, std::string_view to, std::string_view from);
absl::Status setPtName(const script::Input* input, std::string name);
std::string getPtName(const script::Input* input);
absl::Status markPtDrop(const script::Input* input);
// A string literal's text, else the str value of the key the node names (a
// script variable first, then the point); a value of another kind gives "".
absl::StatusOr<std::string> getStr(script::Task& task, const script::Node* node);

}  // namespace qv::scripthost
