#pragma once
// Test support: a point held in a map and a few stand-in built-ins
// (add_key, len, ret, exit, use, add_pattern, grok) registered the way the
// script host registers its own.

#include <map>
#include <memory>
#include <string>

#include "script/engine.h"
#include "script/script.h"

namespace qv::script::testing {

class TestPoint : public Input {
 public:
  bool Get(std::string_view key, Value* out) const override {
    auto it = keys.find(std::string(key));
    if (it == keys.end()) return false;
    *out = it->second;
    return true;
  }
  // "k=v k2=v2" in key order, values in their text form.
  std::string Dump() const;

  mutable std::map<std::string, Value> keys;  // built-ins write through a const Input
};

std::shared_ptr<const FuncCallTable> TestCalls();
std::shared_ptr<const FuncCheckTable> TestChecks();

// Compiles scripts with the test built-ins; fails the test on errors.
std::shared_ptr<const Script> MustCompile(const std::string& text, const std::string& name = "t.p");

}  // namespace qv::script::testing
