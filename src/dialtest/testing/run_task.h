#pragma once
// For tests: drive a task through check, rendering and run, and read its
// result fields as text or as the expected kind.

#include <string>
#include <variant>

#include "base/go_float.h"
#include "dialtest/task.h"
#include "gtest/gtest.h"

namespace qv::dialtest::testing {

// CheckTask, RenderTemplateAndInit without globals, Run (each expected to
// succeed), then the results.
inline Result RunChecked(TaskChild& t) {
  EXPECT_TRUE(t.CheckTask().ok());
  absl::Status s = t.RenderTemplateAndInit(nullptr);
  EXPECT_TRUE(s.ok()) << s;
  s = t.Run();
  EXPECT_TRUE(s.ok()) << s;
  return t.GetResults();
}

// A field as text ("<absent>" when missing; floats in their shortest form).
inline std::string FieldText(const Result& r, const std::string& name) {
  auto it = r.fields.find(name);
  if (it == r.fields.end()) return "<absent>";
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  if (const auto* d = std::get_if<double>(&it->second)) return base::FormatFloat(*d, 'f', -1);
  if (const auto* b = std::get_if<bool>(&it->second)) return *b ? "true" : "false";
  return std::to_string(std::get<int64_t>(it->second));
}

// A field of the expected kind; a missing field fails the test and gives the
// kind's empty value.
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
