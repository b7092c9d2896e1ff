// Content sniffing of configuration files.
#include "inputs/hostobject/text_sniff.h"

#include <string>

#include "gtest/gtest.h"

namespace qv::inputs::hostobject {
namespace text_sniff_test {

TEST(IsTextFile, Cases) {
  using namespace std::string_literals;
  struct SniffCase {
    std::string content;
    bool text;
  } cases[] = {
      {"", true},
      {"[inputs]\nkey = 1\n", true},
      {"  <HtMl>\x01\x02", true},         // HTML, binary bytes or not
      {"\n<?xml version='1.0'?>", true},  // XML after blanks
      {"\xEF\xBB\xBFplain", true},        // UTF-8 byte-order mark
      {"\xFF\xFE" "a\0b\0"s, true},       // UTF-16 byte-order mark
      {"%PDF-1.7 text", false},
      {"%!PS-Adobe-3.0", false},
      {"BMP files start so", false},
      {"ID3 tags", false},
      {"RIFF1234WAVEfmt ", false},
      {"key\0value"s, false},
      {"\x1b[31mred\x1b[0m", true},  // ESC is not one of the binary bytes
      {"shift\x0eout", false},
      {"caf\xc3\xa9 \xff", true},     // non-UTF-8 bytes are not binary bytes
      {std::string(512, 'a') + "\0"s, true},  // only the first 512 bytes count
  };
  for (const auto& c : cases) EXPECT_EQ(IsTextFile(c.content), c.text) << c.content;
}

}  // namespace text_sniff_test
}  // namespace qv::inputs::hostobject
