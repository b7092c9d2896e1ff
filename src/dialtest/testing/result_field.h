#pragma once
// For tests: one field of a task's result, of the expected kind; a missing
// field fails the test and gives the kind's empty value.

#include <string>
#include <variant>

#include "dialtest/task.h"
#include "gtest/gtest.h"

namespace qv::dialtest::testing {

template <typename T>
T ResultField(const Result& r, const std::string& key) {
  auto it = r.fields.find(key);
  if (it == r.fields.end()) {
    ADD_FAILURE() << "no field " << key;
    return T{};
  }
  return std::get<T>(it->second);
}

}  // namespace qv::dialtest::testing
