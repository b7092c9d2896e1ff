#include "point/lineproto/escape_write.h"

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "point/lineproto/escape.h"

namespace qv::point::lineproto::escape {
namespace {

// One position of a line: its writer, its appender and the bytes it escapes.
struct EscapePosition {
  const char* name;
  char* (*write)(char*, std::string_view);
  void (*append)(std::string&, std::string_view);
  std::string_view special;
};

const EscapePosition kEscapePositions[] = {
    {"measurement", WriteEscapedMeasurement, AppendEscapedMeasurement, ", "},
    {"tag", WriteEscapedTag, AppendEscapedTag, ", ="},
    {"field key", WriteEscapedFieldKey, AppendString, ",\" ="},
    {"string value", WriteEscapedStringField, AppendEscapedStringField, "\"\\"},
};

// A backslash before each special byte, one byte at a time.
std::string EscapedOneByOne(std::string_view s, std::string_view special) {
  std::string out;
  for (char c : s) {
    if (special.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Writes into exactly 2 * s.size() bytes of room between guard bytes, which
// must stay as they were.
std::string WriteGuarded(const EscapePosition& pos, std::string_view s) {
  std::vector<char> buf(2 * s.size() + 16, '#');
  char* room = buf.data() + 8;
  char* end = pos.write(room, s);
  EXPECT_LE(end - room, static_cast<std::ptrdiff_t>(2 * s.size()));
  EXPECT_EQ(std::string(buf.data(), 8), "########");
  EXPECT_EQ(std::string(room + 2 * s.size(), 8), "########");
  return std::string(room, end);
}

// Every byte that needs a backslash, and the backslash and quote that some
// positions leave alone, at every offset of views from empty to three
// blocks: the byte walk of short views, the block scan, the re-read last
// block and the copies of the runs between all give the byte-by-byte text.
TEST(EscapeWrite, EverySpecialByteAtEveryOffset) {
  for (const EscapePosition& pos : kEscapePositions) {
    for (char special : std::string_view(",\" =\\")) {
      for (size_t len = 1; len <= 48; ++len) {
        for (size_t at = 0; at < len; ++at) {
          std::string s(len, 'a');
          for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>('a' + i % 26);
          s[at] = special;
          const std::string want = EscapedOneByOne(s, pos.special);
          ASSERT_EQ(WriteGuarded(pos, s), want) << pos.name << " len " << len << " at " << at;
          std::string appended = "x";
          pos.append(appended, s);
          ASSERT_EQ(appended, "x" + want) << pos.name << " len " << len << " at " << at;
        }
      }
    }
  }
}

// Runs of special bytes, pairs across the 16-byte boundaries, views made of
// special bytes only (the room's worst case), bytes above 127 and a NUL.
TEST(EscapeWrite, RunsAndBoundaries) {
  std::vector<std::string> inputs = {"",
                                     ",",
                                     "\\",
                                     std::string(15, ','),
                                     std::string(16, '='),
                                     std::string(17, ' '),
                                     std::string(33, '"'),
                                     std::string(40, '\\'),
                                     "host=web-09.prod,region=eu central",
                                     std::string("a\0b,c", 5),
                                     "\xc3\xa9t\xc3\xa9 \xff\x80,=\"\\"};
  for (size_t split : {14u, 15u, 16u, 17u, 31u, 32u}) {
    std::string s(40, 'p');
    s[split] = ',';
    s[split + 1] = '"';
    inputs.push_back(s);
    inputs.push_back(s.substr(0, split + 1));
    inputs.push_back(s.substr(0, split + 2));
  }
  for (const EscapePosition& pos : kEscapePositions) {
    for (const std::string& s : inputs) {
      EXPECT_EQ(WriteGuarded(pos, s), EscapedOneByOne(s, pos.special)) << pos.name << " " << s;
    }
  }
}

// One position's reader: the bytes whose backslash it takes out.
struct UnescapePosition {
  const char* name;
  std::string (*unescape)(std::string_view);
  std::string_view special;
};

std::string AppendUnescapedFieldKey(std::string_view s) {
  std::string out;
  AppendUnescaped(out, s);
  return out;
}

std::string AppendUnescapedString(std::string_view s) {
  std::string out = "x";
  AppendUnescapedStringField(out, s);
  return out.substr(1);
}

const UnescapePosition kUnescapePositions[] = {
    {"measurement", UnescapeMeasurement, ", "},
    {"tag", UnescapeTag, ", ="},
    {"field key", Unescape, ",\" ="},
    {"field key appended", AppendUnescapedFieldKey, ",\" ="},
    {"string value", UnescapeStringField, "\"\\"},
    {"string value appended", AppendUnescapedString, "\"\\"},
};

// A backslash before a special byte goes, the byte kept; one byte at a time.
std::string UnescapedOneByOne(std::string_view s, std::string_view special) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && special.find(s[i + 1]) != std::string_view::npos) {
      ++i;
    }
    out.push_back(s[i]);
  }
  return out;
}

// Generated texts thick with backslashes (runs of them, before special
// bytes and plain ones, at the end) read as the byte-by-byte reading does.
TEST(Unescape, GeneratedTextsReadAsOneByOne) {
  static constexpr std::string_view kBytes = "ab\\\\\\,\" =";
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    std::string s(rng() % 40, ' ');
    for (char& c : s) c = kBytes[rng() % kBytes.size()];
    for (const UnescapePosition& pos : kUnescapePositions) {
      ASSERT_EQ(pos.unescape(s), UnescapedOneByOne(s, pos.special)) << pos.name << " " << s;
    }
  }
}

}  // namespace
}  // namespace qv::point::lineproto::escape
