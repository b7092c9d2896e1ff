/*
 * Table tests for white-list items: which form a text is read into, which patterns are refused,
 * what each form matches and how a list combines its items.
 */
#include "base/white_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv::base {
namespace {

TEST(WhiteListItem, ReadsExactAndRegexForms) {
  struct Case {
    const char* text;
    bool regex;
    const char* s;
  };
  // Outer white space goes before the prefix is looked for, while the space in "reg: cpu" stays
  // part of the pattern. "reg" lacks the colon and "REG:cpu" the lower case, so both are exact
  // texts.
  const Case cases[] = {
      {"  reg:^cpu_ \t", true, "^cpu_"},
      {"reg: cpu", true, " cpu"},
      {"reg:", true, ""},
      {"reg", false, "reg"},
      {" cpu\n", false, "cpu"},
      {"REG:cpu", false, "REG:cpu"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    absl::StatusOr<WhiteListItem> item = NewWhiteListItem(c.text);
    ASSERT_TRUE(item.ok()) << c.text << ": " << item.status();
    EXPECT_EQ(item->IsRegex(), c.regex) << c.text;
    EXPECT_EQ(item->Text(), c.s) << c.text;
  }
}

TEST(WhiteListItem, BadPatternIsAnError) {
  // An unclosed group, an unclosed class, a repeat with nothing before it, and a byte that is not
  // valid UTF-8, RE2's default encoding.
  for (const char* text : {"reg:(", "reg:a[", "reg:*x", "reg:\xff"}) {
    absl::StatusOr<WhiteListItem> item = NewWhiteListItem(text);
    EXPECT_FALSE(item.ok()) << text;
    EXPECT_EQ(item.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_FALSE(item.status().message().empty());
  }
}

TEST(WhiteListItem, Matches) {
  struct Case {
    const char* item;
    const char* text;
    bool want;
  };
  // An empty pattern is found in any text, whereas an empty exact item matches only the empty
  // text. Case counts in both forms unless the pattern itself says (?i).
  const Case cases[] = {
      {"cpu", "cpu", true},
      {"cpu", "CPU", false},
      {"cpu", "cpu_total", false},
      {"reg:cpu", "my_cpu_total", true},
      {"reg:cpu", "CPU", false},
      {"reg:^cpu_", "cpu_total", true},
      {"reg:^cpu_", "my_cpu_total", false},
      {"reg:^cpu$", "cpu", true},
      {"reg:^cpu$", "cpu2", false},
      {"reg:", "", true},
      {"reg:", "anything", true},
      {"reg:(?i)cpu", "CPU", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    absl::StatusOr<WhiteListItem> item = NewWhiteListItem(c.item);
    ASSERT_TRUE(item.ok()) << c.item;
    EXPECT_EQ(item->Match(c.text), c.want) << c.item << " ~ " << c.text;
  }
}

TEST(WhiteListMatched, AnyItemInOrder) {
  std::vector<WhiteListItem> items;
  for (const char* text : {"mem", "reg:^disk", "reg:io$"}) items.push_back(*NewWhiteListItem(text));
  EXPECT_TRUE(WhiteListMatched(items, "mem"));
  // Both patterns fit "diskio", and one match is enough.
  EXPECT_TRUE(WhiteListMatched(items, "diskio"));
  EXPECT_TRUE(WhiteListMatched(items, "netio"));
  // "memory" contains "mem", but that item is exact and compares the whole text.
  EXPECT_FALSE(WhiteListMatched(items, "memory"));
  EXPECT_FALSE(WhiteListMatched({}, "mem"));
}

}  // namespace
}  // namespace qv::base
