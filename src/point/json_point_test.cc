/*
 * Checks the JSON forms of points by encoding built points to exact text and decoding bodies back
 * to values or exact error messages. The plain form comes first, then the protobuf mapping, which
 * FlagProtobuf on a point selects, then arrays that mix the two. Two tests pin the nesting limit
 * and show that brackets inside strings do not count towards it. The last test sets environment
 * switches before LoadEnvs and looks at the outcome in child processes.
 */
#include "point/json_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "absl/time/clock.h"
#include "point/array.h"
#include "point/errors.h"
#include "point/startup.h"

namespace qv::point {
namespace {

// The measurement and time are fixed by the caller, so the encoded text can be compared byte for
// byte.
PointRef Make(KVs kvs, int64_t time) {
  return NewPoint("cpu", std::move(kvs), {WithTimestamp(time)});
}

TEST(JSONPoint, PlainFormTexts) {
  struct Case {
    const char* name;
    PointRef pt;
    const char* want;
  } cases[] = {
      {"members in order", Make(KVs().AddTag("host", "a").Add("n", int64_t{1}), 5),
       R"({"measurement":"cpu","tags":{"host":"a"},"fields":{"n":1},"time":5})"},
      {"no tags, time 0", Make(KVs().Add("n", int64_t{1}), 0),
       R"({"measurement":"cpu","fields":{"n":1}})"},
      {"keys in byte order, bytes as base64, arrays",
       Make(KVs().Add("z", Bytes{"hi"}).Add("a", std::vector<int64_t>{1, 2}).Add("m", 0.5), 0),
       R"({"measurement":"cpu","fields":{"a":[1,2],"m":0.5,"z":"aGk="}})"},
      {"escapes", Make(KVs().Add("s", "<&>"), 0),
       R"({"measurement":"cpu","fields":{"s":"\u003c\u0026\u003e"}})"},
  };
  for (const auto& c : cases) {
    auto got = c.pt->MarshalJSON();
    // Stops on a failed encoding, because reading the value of a non-ok result would abort the
    // whole test program.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.status();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(JSONPoint, NaNFailsTheEncoding) {
  auto p = Make(KVs().Add("f", std::nan("")), 0);
  auto got = p->MarshalJSON();
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "json: unsupported value: NaN");
}

TEST(JSONPoint, UnmarshalPlainForm) {
  Point p;
  ASSERT_TRUE(p.UnmarshalJSON(R"({"measurement":"cpu","tags":{"h":"a"},"fields":{"n":1}})").ok());
  EXPECT_EQ(p.Name(), "cpu");
  // The text has no time member, and the point then reads as time 0.
  EXPECT_EQ(p.UnixNano(), 0);
  EXPECT_EQ(p.GetF("n"), 1.0);  // integers come back as floats
  EXPECT_EQ(p.GetTag("h"), "a");
  EXPECT_FALSE(p.HasFlag(FlagProtobuf));

  auto jp = ParseJSONPoint(R"({"measurement":"cpu","fields":{"n":1},"time":0})");
  ASSERT_TRUE(jp.ok());
  auto made = jp->Point();
  ASSERT_TRUE(made.ok());
  // A time of 0 leaves the choice to the options, and none are given, so the clock is used. The
  // lower bound is one minute back, which tolerates a slow run.
  EXPECT_GT((*made)->UnixNano(), absl::GetCurrentTimeNanos() - 60'000'000'000);
  jp->time = 7;
  // The member's 7 beats the option's 99.
  EXPECT_EQ((*jp->Point({WithTimestamp(99)}))->UnixNano(), 7);
  jp->fields.reset();
  EXPECT_TRUE(IsNoFields(jp->Point().status()));
}

TEST(JSONPoint, UnmarshalErrorsLeaveThePoint) {
  Point p;
  p.SetName("kept");
  // In turn: no text, a cut object, a wrongly typed measurement, a fractional time and an array in
  // place of an object. The same point takes them all, so a decoder that cleared it before failing
  // would show.
  for (const char* bad : {"", "{", R"({"measurement":1})", R"({"time":1.5,"x":1})", "[1]"}) {
    EXPECT_FALSE(p.UnmarshalJSON(bad).ok()) << bad;
    EXPECT_EQ(p.Name(), "kept");
  }
}

TEST(JSONPoint, PBJsonRoundTripCarriesTheFlag) {
  auto p = NewPoint("cpu",
                    KVs()
                        .AddTag("host", "a")
                        .Add("i", int64_t{-3})
                        .Add("d", Bytes{"hi"})
                        .Add("arr", std::vector<int64_t>{1, 2}),
                    {WithTimestamp(5)});
  // From here MarshalJSON picks the protobuf mapping, hence the equality with PBJson below.
  p->SetFlag(FlagProtobuf);
  auto text = p->MarshalJSON();
  ASSERT_TRUE(text.ok()) << text.status();
  EXPECT_EQ(*text, *p->PBJson());
  // The protobuf JSON mapping writes 64-bit integers as strings, so the time is "5" where the
  // plain form has a bare 5.
  EXPECT_NE(text->find(R"("time":"5")"), std::string::npos) << *text;

  Point back;
  ASSERT_TRUE(back.UnmarshalJSON(*text).ok());
  EXPECT_TRUE(back.HasFlag(FlagProtobuf));
  EXPECT_TRUE(back.Equal(p.get())) << back.EqualWithReason(p.get()).second;
  EXPECT_EQ(*back.MarshalJSON(), *text);

  auto pretty = p->PBJsonPretty();
  ASSERT_TRUE(pretty.ok());
  // The prefix is 12 characters: brace, newline, two spaces, six for the quoted name, colon and
  // space.
  EXPECT_EQ(pretty->substr(0, 12), "{\n  \"name\": ");
}

TEST(JSONPoint, BodiesOfPoints) {
  std::vector<PointRef> pts = {Make(KVs().Add("n", int64_t{1}), 5),
                               Make(KVs().Add("n", int64_t{2}), 6)};
  // Only the second point is flagged, so the body holds one element in each form.
  pts[1]->SetFlag(FlagProtobuf);
  auto body = MarshalJSONPoints(pts);
  ASSERT_TRUE(body.ok());
  auto back = UnmarshalJSONPoints(*body);
  ASSERT_TRUE(back.ok()) << back.status();
  ASSERT_EQ(back->size(), 2u);
  // The plain form turns the integer 1 into a float, while the protobuf form below keeps 2 as an
  // integer.
  EXPECT_EQ((*back)[0]->GetF("n"), 1.0);
  EXPECT_EQ((*back)[1]->GetI("n"), 2);
  EXPECT_TRUE((*back)[1]->HasFlag(FlagProtobuf));
  EXPECT_FALSE(UnmarshalJSONPoints("{}").ok());
}

// A hostile body nested far deeper than any point is refused with an error,
// in fields, tags and the protobuf form alike, instead of exhausting the stack;
// brackets inside strings do not count.
TEST(JSONPoint, DeeplyNestedBodiesAreRefused) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const struct {
    std::string body, want;
  } cases[] = {
      {R"([{"measurement":"m","fields":{"f":)" + deep + "}}]", "exceeded max depth"},
      {R"([{"name":"m","fields":{"f":)" + deep + "}}]", "exceeded max depth"},
      {"[" + deep + "]", "exceeded max depth"},
      {R"([{"measurement":"m","tags":{"t":)" + deep + R"(},"fields":{"f":1}}])",
       "exceeded max depth"},
      {R"([{"measurement":"m","fields":{"f":1},"x":)" + deep + "}]", "exceeded max depth"},
      {R"({"a":)" + deep + "}", "exceeded max depth"},
      // Too deep wins over what is wrong before it.
      {"[1,x," + deep + "]", "exceeded max depth"},
      {R"([{"measurement":1,"fields":{"f":1}},)" + deep + "]", "exceeded max depth"},
      {"[" + std::string(1001, '[') + "x", "exceeded max depth"},
  };
  // The last case opens 1002 levels and closes none, so the limit has to trip on the way in.
  // Bodies are cut to 40 bytes in messages because some exceed 400000.
  for (const auto& c : cases) {
    auto got = UnmarshalJSONPoints(c.body);
    ASSERT_FALSE(got.ok()) << c.body.substr(0, 40);
    EXPECT_EQ(std::string(got.status().message()), c.want) << c.body.substr(0, 40);
  }
  // The escaped quote comes just before 5000 brackets; a scan that took it for the end of the
  // string would count them and refuse the body.
  const std::string brackets(5000, '[');
  auto text = UnmarshalJSONPoints(R"([{"measurement":"m","fields":{"f":"\")" + brackets +
                                  R"("}}])");
  ASSERT_TRUE(text.ok()) << text.status();
  EXPECT_EQ((*text)[0]->GetS("f"), "\"" + brackets);
}

// The depth limit counts brackets outside strings only, wherever a string's
// quotes, escaped quotes and backslash runs fall against the scan's blocks.
TEST(JSONPoint, DepthLimitSkipsStringsWhereverTheirEscapesFall) {
  auto body = [](const std::string& text, int depth) {
    // Two levels around the member, which holds `depth` more.
    return R"([{"measurement":"m","fields":{"f":")" + text + R"("},"x":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}]";
  };
  // The leads slide the escapes over 34 successive offsets. With two pairs the quote follows five
  // backslashes, an odd run, so it is escaped and the four openers after it are still text.
  for (int lead = 0; lead < 34; ++lead) {
    for (int pairs = 0; pairs < 4; ++pairs) {
      std::string text(lead, 'a');
      for (int i = 0; i < pairs; ++i) text += "\\\\";
      text += "\\\"[{[{";
      for (int i = 0; i < pairs; ++i) text += "\\\\";
      text += "]}";
      // 998 levels plus the outer array and object make 1000, the deepest body accepted; 999 below
      // makes 1001.
      auto at_limit = UnmarshalJSONPoints(body(text, 998));
      ASSERT_TRUE(at_limit.ok()) << lead << " " << pairs << ": " << at_limit.status();
      // Each pair of backslashes in the text decodes to a single one.
      std::string want(lead, 'a');
      want += std::string(pairs, '\\') + "\"[{[{" + std::string(pairs, '\\') + "]}";
      EXPECT_EQ((*at_limit)[0]->GetS("f"), want);
      auto over = UnmarshalJSONPoints(body(text, 999));
      ASSERT_FALSE(over.ok()) << lead << " " << pairs;
      EXPECT_EQ(over.status().message(), "exceeded max depth");
    }
  }
  // A string that never ends hides every bracket after it, escaped or not.
  for (const std::string& tail : {std::string("\""), std::string("\"\\"), std::string("\"\\\\")}) {
    // 2000 counted brackets would give the depth error, so the syntax error shows that they were
    // skipped.
    auto got = UnmarshalJSONPoints("[" + tail + std::string(2000, '['));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message(), "invalid character in JSON input");
  }
}

// Each case runs in a child, since start-up switches stay on for the process
// (and Init may already have run in this one).
TEST(StartUp, EnvironmentSwitches) {
  // The child can only report through its exit code, so the condition is folded into 0 or 1.
  EXPECT_EXIT(
      {
        setenv("ENV_ENABLE_DICT_FIELD", "", 1);
        LoadEnvs();
        std::exit(DictEnabled() && !MixedArrayEnabled() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The switch also reaches points built after it: NewPoint sets the protobuf flag with no option
  // given.
  EXPECT_EXIT(
      {
        setenv("ENV_DEFAULT_ENCODING", "V2", 1);
        LoadEnvs();
        auto p = NewPoint("m", KVs().Add("f", int64_t{1}));
        std::exit(DefaultEncoding() == Encoding::kProtobuf && p->HasFlag(FlagProtobuf) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("ENV_DEFAULT_ENCODING", "", 1);
        LoadEnvs();
        std::exit(DefaultEncoding() == Encoding::kLineProtocol ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv::point
