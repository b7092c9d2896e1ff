#include "point/line_names.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qv::point {
namespace {

constexpr LineSection kAll[] = {LineSection::kMeasurement, LineSection::kTagKey,
                                LineSection::kTagValue, LineSection::kFieldKey};

void Expect(std::string_view in, LineSection where, std::string_view want) {
  const std::string got = AdjustKV(in, where);
  EXPECT_EQ(got, want) << static_cast<int>(where) << ": " << in;
  EXPECT_EQ(NeedsAdjustKV(in, where), in != want) << static_cast<int>(where) << ": " << in;
  EXPECT_FALSE(NeedsAdjustKV(got, where)) << static_cast<int>(where) << ": " << in;
}

// Newlines become blanks and trailing backslashes go, in every section.
TEST(LineNames, NewlinesAndTrailingBackslashes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"x\\\\", "x"}, {"a\\b", "a\\b"}, {"a\nb\n", "a b "}, {"a\n\\", "a "},
      {"", ""},       {"\\", ""},       {"\n", " "},        {"plain", "plain"},
  };
  for (LineSection where : kAll) {
    for (const auto& [in, want] : cases) Expect(in, where, want);
  }
}

TEST(LineNames, WhatEachSectionCannotCarry) {
  struct Case {
    LineSection where;
    std::string_view in, want;
  };
  using enum LineSection;
  const Case cases[] = {
      // Backslashes before a byte whose escape the reader removes go.
      {kMeasurement, "a\\,b", "a,b"},
      {kMeasurement, "a\\ b", "a b"},
      {kMeasurement, "a\\\\,b", "a,b"},
      {kMeasurement, "a\\=b", "a=b"},
      {kMeasurement, "a\\\"", "a\""},
      {kMeasurement, "a\\x", "a\\x"},
      {kMeasurement, "a\\\n", "a "},
      {kTagKey, "a\\=b", "a=b"},
      {kTagValue, "a\\\\,", "a,"},
      {kFieldKey, "a\\\"b", "a\"b"},
      {kTagKey, "a\\\"b", "a\\\"b"},
      // First bytes a reader skips or takes for a comment.
      {kMeasurement, "#m", "_m"},
      {kMeasurement, "\tm", "_m"},
      {kMeasurement, std::string_view("\0m", 2), "_m"},
      {kMeasurement, "m#", "m#"},
      {kMeasurement, " m", " m"},
      {kFieldKey, "\tf", "_f"},
      {kFieldKey, "#f", "#f"},
      {kTagKey, "\tt", "\tt"},
      // The line cut counts brackets in field keys.
      {kFieldKey, "a]b[", "a_b_"},
      {kTagKey, "a]b[", "a]b["},
      {kMeasurement, "m[1]", "m[1]"},
  };
  for (const Case& c : cases) Expect(c.in, c.where, c.want);
}

// The quick test agrees with the change itself on generated texts crowded
// with the bytes that matter (escapes before each kind of byte, line feeds,
// brackets, blanks and '#' first, backslashes last).
TEST(LineNames, NeedsAdjustAgreesWithAdjustOnGeneratedTexts) {
  static constexpr char kBytes[] = "ab \\\n[]=,\"#\t\0.x";
  std::mt19937 rng(93);
  std::uniform_int_distribution<size_t> len(0, 12), pick(0, sizeof(kBytes) - 2);
  for (int n = 0; n < 20000; ++n) {
    std::string s(len(rng), ' ');
    for (char& c : s) c = kBytes[pick(rng)];
    for (LineSection where : kAll) {
      EXPECT_EQ(NeedsAdjustKV(s, where), AdjustKV(s, where) != s)
          << static_cast<int>(where) << ": " << s;
    }
  }
}

}  // namespace
}  // namespace qv::point
