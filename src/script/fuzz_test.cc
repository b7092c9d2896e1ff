// Random and mutated input must never crash the parser, and every failure is
// one positioned error inside the text.

#include <random>
#include <string>

#include "gtest/gtest.h"
#include "script/parser.h"

namespace qv::script {
namespace {

// The starting point for mutation; it has to parse, which MutatedScript asserts before its first
// edit.
constexpr std::string_view kSeed = R"(# seed
a = [1, 2.5, "s", 'x', `q`, {"k": nil}]
if a[0] > 1 && !b || c in d { e = f(x, y = -2,) } elif g { break } else { continue }
for i = 0; i < 10; i += 1 { s = s[1:2:3] + .[0].b }
for k in m { m["k"] -= 1 / z % 3 }
t = """multi
line"""
)";

constexpr std::string_view kAlphabet = "()[]{}.,;:+-*/%=!<>&|\"'`#\\\n\t ab1_0x.e";

// A failing ASSERT leaves this helper but not the calling loop, so later rounds still run.
void CheckOne(const std::string& text) {
  ParseResult r = ParsePipeline("f.p", text);
  // Exactly one of error and tree must be set.
  ASSERT_NE(r.err == nullptr, r.tree == nullptr);
  if (r.err != nullptr) {
    ASSERT_EQ(r.err->PosChain.size(), 1u);
    const Position& p = r.err->PosChain[0];
    ASSERT_GE(p.Pos, 0) << text;
    // The upper bound is inclusive, since an error at the end of input sits at the text's size.
    ASSERT_LE(p.Pos, static_cast<int64_t>(text.size())) << text;
    ASSERT_FALSE(r.err->Err.empty());
  } else {
    // Printing walks the whole tree.
    (void)String(r.tree->stmts());
  }
}

TEST(ParserFuzzTest, RandomBytes) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 64, '\0');
    for (char& c : text) c = static_cast<char>(rng());
    CheckOne(text);
  }
}

TEST(ParserFuzzTest, RandomTokensFromTheAlphabet) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 47, so empty text is tried too.
    std::string text(rng() % 48, '\0');
    for (char& c : text) c = kAlphabet[rng() % kAlphabet.size()];
    CheckOne(text);
  }
}

TEST(ParserFuzzTest, MutatedScript) {
  ASSERT_EQ(ParsePipeline("f.p", kSeed).err, nullptr);
  std::mt19937 rng(13);
  for (int round = 0; round < 3000; ++round) {
    std::string text(kSeed);
    // Makes one to four edits per round, each of them an erase, an insert or an overwrite.
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
      const size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          // Near the end this removes fewer characters, because erase stops at the end of the
          // string.
          text.erase(at, 1 + rng() % 3);
          break;
        case 1:
          text.insert(at, 1, kAlphabet[rng() % kAlphabet.size()]);
          break;
        default:
          text[at] = static_cast<char>(rng());
          break;
      }
      // Keeps the next modulo by the size from dividing by zero.
      if (text.empty()) text = "x";
    }
    CheckOne(text);
  }
}

}  // namespace
}  // namespace qv::script
