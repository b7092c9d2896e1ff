/*
 * Runs ReadGoJson and ValidGoJson over tables of inputs, each with the decoded text or the error
 * message it must give. A Recorder acts as the handler and turns the parts it receives back into
 * compact text, so one string comparison covers both the values and their order. Both tables also
 * go through ValidGoJson, which parts from the reader only in the float range check.
 */
#include "gotext/go_json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "absl/strings/str_cat.h"
#include "base/go_float.h"
#include "base/strview.h"

namespace qv::gotext {
namespace {

// Writes the parts back as a compact text: numbers in %v form, strings
// between quotes as decoded.
class Recorder : public GoJsonHandler {
 public:
  void Null() override { Value("null"); }
  void Bool(bool v) override { Value(v ? "true" : "false"); }
  void Number(double v) override { Value(base::FormatFloat(v, 'g', -1)); }
  void String(std::string v) override { Value(absl::StrCat("\"", v, "\"")); }
  void BeginObject() override { Value("{"), first_ = true; }
  // A key goes through Value to get the comma after the member before it, then sets first_ again
  // so that its own value follows the colon without one.
  void Key(std::string key) override {
    Value(absl::StrCat("\"", key, "\":"));
    first_ = true;
  }
  // Written straight to out, since Value could put a comma before the bracket. Clearing first_
  // matters after an empty object, where BeginObject left it set: the next sibling still needs its
  // comma.
  void EndObject() override { out += "}", first_ = false; }
  void BeginArray() override { Value("["), first_ = true; }
  void EndArray() override { out += "]", first_ = false; }

  std::string out;

 private:
  void Value(std::string_view v) {
    if (!first_ && !out.empty()) out += ",";
    out += v;
    first_ = false;
  }
  bool first_ = true;
};

TEST(GoJsonReaderTest, DecodesLikeEncodingJson) {
  // Some literals are split in two because a \x escape takes in every hex digit that follows it,
  // so "\xBD" and "A" can't share one.
  const std::pair<std::string, std::string> cases[] = {
      {R"( {"a": [1, 2.5, -0, 1e3], "b": {"c": null}, "d": true} )",
       R"({"a":[1,2.5,-0,1000],"b":{"c":null},"d":true})"},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"("\u00e9\ud83d\ude00\n\/")", "\"\xC3\xA9\xF0\x9F\x98\x80\n/\""},
      {R"("\ud800x")", "\"\xEF\xBF\xBDx\""},
      {R"("\ud800\u0041")",
       "\"\xEF\xBF\xBD"
       "A\""},
      {"\"a\xff"
       "b\"",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"12345678901234567890", "1.2345678901234567e+19"},
      {"1e-400", "0"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    Recorder r;
    absl::Status st = ReadGoJson(in, &r);
    ASSERT_TRUE(st.ok()) << st;
    EXPECT_EQ(r.out, want);
    EXPECT_TRUE(ValidGoJson(in));
  }
}

TEST(GoJsonReaderTest, RefusesWhatGoRefuses) {
  // In "01" the 0 is already a whole number, so the 1 is reported as text after the top-level
  // value.
  const std::pair<std::string, std::string> cases[] = {
      {"", "unexpected end of JSON input"},
      {"[1, 2", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{1: 2}", "invalid character '1' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {"01", "invalid character '1' after top-level value"},
      {"1.", "unexpected end of JSON input"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"tru", "unexpected end of JSON input"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"garbage{}", "invalid character 'g' looking for beginning of value"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    Recorder r;
    absl::Status st = ReadGoJson(in, &r);
    EXPECT_EQ(base::ToStd(st.message()), want);
    EXPECT_FALSE(ValidGoJson(in));
  }
}

TEST(GoJsonReaderTest, NumberRangeAndDepthLimits) {
  Recorder r;
  EXPECT_EQ(base::ToStd(ReadGoJson("[1e400]", &r).message()),
            "json: cannot unmarshal number 1e400 into Go value of type float64");
  EXPECT_TRUE(ValidGoJson("[1e400]"));

  std::string deep_ok(kMaxJsonDepth, '[');
  deep_ok += std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(ValidGoJson(deep_ok));
  // None of the 2^20 brackets is closed, yet the depth error must win over the one for the end of
  // input.
  std::string too_deep(1 << 20, '[');
  EXPECT_EQ(base::ToStd(ReadGoJson(too_deep, &r).message()), "exceeded max depth");
}

}  // namespace
}  // namespace qv::gotext
