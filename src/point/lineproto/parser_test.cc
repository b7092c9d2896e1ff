#include "point/lineproto/parser.h"

#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "base/strview.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "point/lineproto/errors.h"

namespace qv::point::lineproto {
namespace {

using ::testing::ElementsAre;

class ParserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnableUintSupport(); }

  // The error text of a body that holds one bad line, without the frame.
  static std::string LineError(std::string_view line) {
    std::vector<Point> points;
    absl::Status s = ParsePointsWithPrecision(line, Time::FromUnixNanos(0), "ns", &points);
    if (s.ok()) return "ok";
    std::string text(s.message());
    std::string prefix = "unable to parse '" + std::string(line) + "'(pos: 1): ";
    std::string suffix = "\nwith 0 point parse ok, 1 points failed";
    if (text.rfind(prefix, 0) != 0 || text.size() < prefix.size() + suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return "unexpected frame: " + text;
    }
    return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  }

  static std::vector<Point> ParseOk(std::string_view body, std::string_view precision = "ns") {
    std::vector<Point> points;
    absl::Status s = ParsePointsWithPrecision(body, Time::FromUnixNanos(0), precision, &points);
    EXPECT_TRUE(s.ok()) << s;
    return points;
  }
};

struct ErrorCase {
  std::string line;
  std::string error;
};

TEST_F(ParserTest, EveryFailureMessage) {
  const std::string long_key(65536, 'k');
  const std::string long_field_key(65535 - 4, 'f');  // "m" + it + 4 is one too many
  const std::vector<ErrorCase> cases = {
      {",t=1 f=1", "missing measurement"},
      {"m,=1 f=1", "missing tag key"},
      {"m, f=1", "missing tag key"},
      {"m,t", "missing tag value"},
      {"m,t f=1", "missing tag value"},
      {"m,t= f=1", "missing tag value"},
      {"m,t=a=b f=1", "invalid tag format"},
      {"cpu", "missing fields"},
      {"m,t=1", "missing fields"},
      {"m,a=1,a=2 f=1", "duplicate tags"},
      {"m,a=1,b=0,a=2 f=1", "duplicate tags"},
      {long_key + " f=1", "max key length exceeded: 65536 > 65535"},
      {"m " + long_field_key + "=1", "max key length exceeded: 65536 > 65535"},
      {"m f=1,=2", "missing field key"},
      {"m =2", "missing field key"},
      {"m \t=2", "missing field key"},
      {std::string("m \0=2", 5), "missing field key"},
      {"m f=", "missing field value"},
      {"m f=,g=1", "missing field value"},
      {"m f=\"abc", "unbalanced quotes"},
      {"m f=\"a\"\"", "unbalanced quotes"},
      {"m f=\"a\"c", "invalid string, got tail char `c'"},
      {"m f=[1i,2i", "missing closing bracket"},
      {"m f=1.0i", "invalid number"},
      {"m f=1i2", "invalid number"},
      {"m f=-1u", "invalid number"},
      {"m f=NaN", "invalid number"},
      {"m f=-Inf", "invalid number"},
      {"m f=1..2", "invalid number"},
      {"m f=-", "invalid number"},
      {"m f=9223372036854775808i",
       "unable to parse integer 9223372036854775808: strconv.ParseInt: parsing "
       "\"9223372036854775808\": value out of range"},
      {"m f=18446744073709551616u",
       "unable to parse unsigned 18446744073709551616: strconv.ParseUint: parsing "
       "\"18446744073709551616\": value out of range"},
      {"m f=1e", "invalid float"},
      {"m f=1e999", "invalid float"},
      {"m f=tru", "invalid boolean"},
      {"m f=+1", "invalid boolean"},
      {"m f=+Inf", "invalid boolean"},
      {"cpu ", "invalid field format"},
      {"m f=1,", "invalid field format"},
      {"m a,b=\"s\"=2", "invalid field format"},
      {"m a,b=\"s\"=2i,c=1i", "invalid field format"},
      {"m f", "invalid field format"},
      {"m f\\=1", "invalid field format"},
      {"m f=1 12a", "bad timestamp"},
      {"m f=1 99999999999999999999",
       "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {"m f=1 -", "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"m f=1 -9223372036854775807",
       "time outside range -9223372036854775806 - 9223372036854775806"},
      {"m f=1 1 2", "point is invalid"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(LineError(c.line), c.error) << c.line.substr(0, 80);
  }
}

TEST_F(ParserTest, SharedErrorsAreFixedValues) {
  std::vector<Point> points;
  absl::Status s = ParsePointsWithPrecision("m f=1 1 2", Time(), "ns", &points);
  EXPECT_THAT(std::string(s.message()), ::testing::HasSubstr(ErrInvalidPoint().message()));
  EXPECT_TRUE(base::IsError(ErrTimeOutOfRange(), ErrTimeOutOfRange()));
}

TEST_F(ParserTest, BadMiddleLineKeepsTheOthers) {
  const std::string body = "m f=1i 1\nm f=tru 2\nm f=3i 3";
  std::vector<Point> points;
  absl::Status s = ParsePointsWithPrecision(body, Time(), "ns", &points);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].String(), "m f=1i 1");
  EXPECT_EQ(points[1].String(), "m f=3i 3");
  EXPECT_EQ(std::string(s.message()),
            "unable to parse 'm f=tru 2'(pos: 10): invalid boolean\n"
            "with 2 point parse ok, 1 points failed");
}

TEST_F(ParserTest, PositionsSkipBlankAndCommentLines) {
  // The position is where the scan resumed after the last parsed line, so
  // skipped lines before a failure do not move it.
  const std::string body = "m f=1\n\n# note\n  \nm f=x\nbad\n";
  std::vector<Point> points;
  absl::Status s = ParsePointsWithPrecision(body, Time(), "ns", &points);
  EXPECT_EQ(points.size(), 1u);
  EXPECT_EQ(std::string(s.message()),
            "unable to parse 'm f=x'(pos: 7): invalid boolean\n"
            "unable to parse 'bad'(pos: 24): missing fields\n"
            "with 1 point parse ok, 2 points failed");
}

TEST_F(ParserTest, EmptyAndCommentBodies) {
  EXPECT_TRUE(ParseOk("").empty());
  EXPECT_TRUE(ParseOk("\n\n  \t\n# just a comment\n   # indented\n").empty());
}

TEST_F(ParserTest, BodyOfEmptyLinesReservesLittle) {
  const std::string body(1 << 20, '\n');
  std::vector<Point> points;
  ASSERT_TRUE(ParsePointsWithPrecision(body, Time(), "ns", &points).ok());
  EXPECT_TRUE(points.empty());
  EXPECT_LE(points.capacity(), body.size() / 6 + 1);
}

// Values the scan lets through are read before the line is accepted: a line
// whose fields do not read is passed over and costs its body nothing else; a
// line without any usable field fails.
TEST_F(ParserTest, LinesWhoseValuesDoNotReadArePassedOver) {
  const std::vector<std::string> unreadable = {
      "m f=\"x\"b,g=1i",
      "m f=[\"aGk=\"b,\"!\"b]",
      "m f=[99999999999999999999i]",
      "m f=[18446744073709551616u]",
      "m f=[1i,\"a\"]",
      "m f=[1i, 2i]",
      "m f=[1i,2u]",
      "m f=[1u,2i]",
      "m f=[\"a\",1i]",
      "m f=[\"aGk=\"b,\"aGk=\"]",
      "m f=[1i]x",
      "m f=[1.5,NaN]",
      "m f=[1.5,+Inf]",
      "m f=[-inf]",
  };
  for (const std::string& line : unreadable) {
    const std::string body = "before f=1i\n" + line + "\nafter f=2i 7";
    std::vector<Point> points = ParseOk(body);
    ASSERT_EQ(points.size(), 2u) << line;
    EXPECT_EQ(points[0].Name(), "before") << line;
    EXPECT_EQ(points[1].Name(), "after") << line;
    EXPECT_TRUE(points[1].Fields().ok()) << line;
  }
  const std::vector<ErrorCase> failing = {
      {"m f=\"a\"bc", "invalid binary string, got tail char `c'"},
      {"m f=[]", "no field with a usable value"},
      {"m f=[],g=[]", "no field with a usable value"},
  };
  for (const ErrorCase& c : failing) EXPECT_EQ(LineError(c.line), c.error) << c.line;
}

// The field reader takes a backslash before any byte as an escape, as the
// scan does, so the two agree on where a key ends.
TEST_F(ParserTest, FieldsOfAcceptedLinesAllRead) {
  struct Case {
    std::string line;
    Fields fields;
  };
  const std::vector<Case> cases = {
      {"m f\\\\=\"=\"", {{"f\\\\", "="}}},
      {"m a\\\\=1", {{"a\\\\", 1.0}}},
      {"m a\\\\\\==1i", {{"a\\\\=", int64_t{1}}}},
      {"m f=[],g=1i", {{"g", int64_t{1}}}},
      {"m f=[\"a\",\"b\",]", {{"f", std::vector<std::string>{"a", "b"}}}},
      {"m f=[1i,2i,]", {{"f", std::vector<int64_t>{1, 2}}}},
  };
  for (const Case& c : cases) {
    std::vector<Point> points = ParseOk(c.line);
    ASSERT_EQ(points.size(), 1u) << c.line;
    absl::StatusOr<Fields*> fields = points[0].Fields();
    ASSERT_TRUE(fields.ok()) << c.line << ": " << fields.status();
    EXPECT_EQ(**fields, c.fields) << c.line;
  }
}

TEST_F(ParserTest, AcceptedValues) {
  for (std::string v :
       {"1i", "-1i", "1u", "1", "-.5", "1e-3", "t", "FALSE", "\"a, b\"", "\"aGk=\"b", "[1i,2i]",
        "9223372036854775807i", "-9223372036854775808i", "18446744073709551615u", "1e-400", "\"\"",
        "\"\"b", "[\"a]\",\"b\"]", "\"line\nbreak\""}) {
    const std::string body = "m f=" + v;
    std::vector<Point> points = ParseOk(body);
    ASSERT_EQ(points.size(), 1u) << v;
    EXPECT_EQ(points[0].FieldsText(), "f=" + v);
  }
}

TEST_F(ParserTest, TagsAreSortedIntoTheKey) {
  std::vector<Point> points = ParseOk("m,b=2,a=1,c=3 f=1");
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].Key(), "m,a=1,b=2,c=3");
  // Sorted tags keep referring into the body.
  const std::string body = "m,a=1,b=2 f=1";
  points = ParseOk(body);
  EXPECT_EQ(points[0].Key().data(), body.data());
  // A prefix sorts first; bytes compare unsigned.
  points = ParseOk("m,ab=1,a=2,\xc3\xa9=3,z=4 f=1");
  EXPECT_EQ(points[0].Key(), "m,a=2,ab=1,z=4,\xc3\xa9=3");
}

// A sink that reads only the scans of the points that come with one: their
// tags still come in key order, a repeated tag still fails the line, and a
// point that comes without its scan (a byte string needs reading) still has its
// key in key order.
class ScanOnlySink final : public PointSink {
 public:
  void Take(Point& p, const ScannedLine* scan) override {
    if (scan == nullptr) {
      taken.push_back(absl::StrCat("key ", base::ToAbsl(p.Key())));
      return;
    }
    std::string s = absl::StrCat("scan ", base::ToAbsl(scan->measurement));
    for (const auto& [k, v] : scan->tags) {
      absl::StrAppend(&s, ",", base::ToAbsl(k), "=", base::ToAbsl(v));
    }
    taken.push_back(std::move(s));
  }
  bool ReadsKeyWithScan() const override { return false; }

  std::vector<std::string> taken;
};

TEST_F(ParserTest, ScanOnlySinkGetsTagsInKeyOrder) {
  const std::string body =
      "m,b=2,a=1,c=3 f=1\n"
      "m,a=1,b=2 f=1\n"
      "m,z=1,a=2 s=\"text\",d=\"aGk=\"b\n"
      "m,b=1,a=2,b=3 f=1\n"
      "n,y=1,x=2 f=2i 5\n";
  ScanOnlySink sink;
  absl::Status s = ParsePointsWithPrecision(body, Time::FromUnixNanos(0), "ns", sink);
  EXPECT_TRUE(absl::StrContains(s.message(), "duplicate tags")) << s;
  std::vector<std::string> want;
  for (const Point& p : ParseOk("m,b=2,a=1,c=3 f=1\nm,a=1,b=2 f=1\nm,z=1,a=2 s=\"text\",d=\"aGk=\"b\n"
                                "n,y=1,x=2 f=2i 5\n")) {
    want.push_back(std::string(p.Key()));
  }
  ASSERT_EQ(sink.taken.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string_view got = sink.taken[i];
    if (got.rfind("key ", 0) == 0) {
      EXPECT_EQ(got.substr(4), want[i]) << i;
    } else {
      EXPECT_EQ(got.substr(5), want[i]) << i;
    }
  }
}

// The rewritten keys of one body share a buffer; every point keeps its own
// key, also when copied out and kept after the others are gone.
TEST_F(ParserTest, RewrittenKeysOfManyLines) {
  std::string body;
  std::vector<std::string> want;
  for (int i = 0; i < 300; ++i) {
    body += "m,z=" + std::to_string(i) + ",a=x" + (i % 3 == 0 ? ",b=y" : "") + " f=1\n";
    want.push_back("m,a=x" + std::string(i % 3 == 0 ? ",b=y" : "") + ",z=" + std::to_string(i));
  }
  body += "m,a=1,b=2 f=1\n";
  want.push_back("m,a=1,b=2");
  std::vector<Point> points = ParseOk(body);
  ASSERT_EQ(points.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(points[i].Key(), want[i]) << i;
  Point kept = points[150];
  points.clear();
  EXPECT_EQ(kept.Key(), want[150]);
}

TEST_F(ParserTest, DuplicateFieldKeysStay) {
  std::vector<Point> points = ParseOk("m f=1,f=2");
  EXPECT_EQ(points[0].FieldsText(), "f=1,f=2");
}

TEST_F(ParserTest, CarriageReturnIsAnOrdinaryByte) {
  EXPECT_EQ(LineError("m f=1i 123\r"), "bad timestamp");
  EXPECT_EQ(LineError("m f=1i\r"), "invalid number");
  EXPECT_EQ(LineError("m f=\"x\"\r"), "invalid string, got tail char `\r'");
}

TEST_F(ParserTest, TimestampsAndPrecision) {
  std::vector<Point> points = ParseOk("m f=1 -9223372036854775806\nm f=1 9223372036854775806  ");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].UnixNano(), kMinTimeNanos);
  EXPECT_EQ(points[1].UnixNano(), kMaxTimeNanos);
  EXPECT_EQ(points[1].Timestamp(), "9223372036854775806");

  // Seconds: the largest timestamp below the bound works, one more overflows.
  points = ParseOk("m f=1 9223372036", "s");
  EXPECT_EQ(points[0].UnixNano(), 9223372036000000000);
  std::vector<Point> none;
  absl::Status s = ParsePointsWithPrecision("m f=1 9223372037", Time(), "s", &none);
  EXPECT_THAT(std::string(s.message()), ::testing::HasSubstr("time outside range"));
  for (auto [precision, mult] : std::vector<std::pair<std::string, int64_t>>{
           {"u", 1000}, {"ms", 1000000}, {"m", 60000000000}, {"h", 3600000000000}, {"n", 1}}) {
    points = ParseOk("m f=1 2", precision);
    EXPECT_EQ(points[0].UnixNano(), 2 * mult) << precision;
  }
}

TEST_F(ParserTest, DefaultTimeIsTruncatedAndKeepsItsZone) {
  Time now{absl::FromUnixNanos(1'700'000'123'456'789'123), 8 * 3600};
  std::vector<Point> points;
  ASSERT_TRUE(ParsePointsWithPrecision("m f=1", now, "ms", &points).ok());
  EXPECT_EQ(points[0].UnixNano(), 1'700'000'123'456'000'000);
  EXPECT_EQ(points[0].Time().zone_offset, 8 * 3600);
  points.clear();
  Time before_epoch = Time::FromUnixNanos(-1'500'000'000);
  ASSERT_TRUE(ParsePointsWithPrecision("m f=1", before_epoch, "s", &points).ok());
  EXPECT_EQ(points[0].UnixNano(), -2'000'000'000);
  points.clear();
  ASSERT_TRUE(ParsePointsWithPrecision("m f=1", now, "ns", &points).ok());
  EXPECT_EQ(points[0].Time(), now);
}

// The cut skips the byte after the second "[", so the rest starts at "i".
TEST_F(ParserTest, NestedArrayCutsTheLine) {
  std::vector<Point> points;
  absl::Status s = ParsePointsWithPrecision("m f=[1i,[2i]],g=1", Time(), "ns", &points);
  EXPECT_TRUE(points.empty());
  EXPECT_EQ(std::string(s.message()),
            "unable to parse 'm f=[1i,['(pos: 1): missing closing bracket\n"
            "unable to parse 'i]],g=1'(pos: 11): missing fields\n"
            "with 0 point parse ok, 2 points failed");
}

// Leading blanks are not the space before the fields, so a quote in the key
// cannot hide the LF that ends the line.
TEST_F(ParserTest, LeadingBlanksDoNotStartTheFields) {
  for (const std::string& lead :
       std::vector<std::string>{" ", "\t", std::string(1, '\0'), " \t "}) {
    std::vector<Point> points;
    const std::string body = lead + "=\"x\nm f=1i";  // the points refer into it
    absl::Status s = ParsePointsWithPrecision(body, Time(), "ns", &points);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].String(), "m f=1i");
    EXPECT_EQ(std::string(s.message()),
              "unable to parse '=\"x'(pos: 1): missing fields\n"
              "with 1 point parse ok, 1 points failed");
  }
}

TEST_F(ParserTest, EscapedNewlineInMeasurementDoesNotEndTheLine) {
  std::vector<Point> points = ParseOk("a\\\nb f=1\nc f=2");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].Key(), "a\\\nb");
}

TEST_F(ParserTest, WhitespaceAroundSections) {
  std::vector<Point> points = ParseOk("  \tm,t=1 \t f=1 \t 5   ");
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].Key(), "m,t=1");
  EXPECT_EQ(points[0].FieldsText(), "f=1");
  EXPECT_EQ(points[0].UnixNano(), 5);
}

// Where lines end when their fields hold quotes. A line whose fields hold
// quotes but no backslash or bracket before its LF is cut by counting
// between the quotes; the others take the full scan. Each case shows the
// points (key|fields|timestamp) and the error of one body.
TEST_F(ParserTest, LineCutsAroundQuotes) {
  struct CutCase {
    std::string body;
    std::vector<std::string> points;
    std::string error;  // empty when every line parsed
  };
  const std::vector<CutCase> cases = {
      // A string that runs on past an LF keeps it.
      {"m f=\"a\nb\" 1\nm g=1 2", {"m|f=\"a\nb\"|1", "m|g=1|2"}, ""},
      // Escapes in the key, quotes in the fields.
      {"m,t=a\\ b f=\"x\",g=1 1\nm h=2", {"m,t=a\\ b|f=\"x\",g=1|1", "m|h=2|"}, ""},
      {"m\\ x,t=\\,y f=\"a b\" 1\nm h=2", {"m\\ x,t=\\,y|f=\"a b\"|1", "m|h=2|"}, ""},
      // A backslash or a bracket in the fields.
      {"m,t=a\\ b f=\"x\\\"y\" 1\nm h=2", {"m,t=a\\ b|f=\"x\\\"y\"|1", "m|h=2|"}, ""},
      {"m f=\"x\",g=[1,2] 1\nm h=2", {"m|f=\"x\",g=[1,2]|1", "m|h=2|"}, ""},
      {"m f=1,s=\"x\"]\nm g=1",
       {"m|g=1|"},
       "unable to parse 'm f=1,s=\"x\"]'(pos: 1): invalid string, got tail char `]'\n"
       "with 1 point parse ok, 1 points failed"},
      // Quotes before the fields open nothing.
      {"m\"q f=\"x\" 1\nm h=2", {"m\"q|f=\"x\"|1", "m|h=2|"}, ""},
      {"m,t=\"a f=1\nm g=\"b\" 2", {"m,t=\"a|f=1|", "m|g=\"b\"|2"}, ""},
      // Nor does one where the fields have no more "=" than ",".
      {"m a,b=\"x\ny\" 1\nm h=2",
       {"m|h=2|"},
       "unable to parse 'm a,b=\"x'(pos: 1): invalid field format\n"
       "unable to parse 'y\" 1'(pos: 10): invalid field format\n"
       "with 1 point parse ok, 2 points failed"},
      // Only a space starts the fields.
      {"m\tf=\"a\nb\" 3",
       {},
       "unable to parse 'm\tf=\"a'(pos: 1): missing fields\n"
       "unable to parse 'b\" 3'(pos: 8): invalid field format\n"
       "with 0 point parse ok, 2 points failed"},
      // Several strings, with commas and "=" inside.
      {"m a=\"x\",b=\"y,z\",c=1 5\nm d=1", {"m|a=\"x\",b=\"y,z\",c=1|5", "m|d=1|"}, ""},
      {"m f=\"a=b\",g=2 3\nm h=2\n", {"m|f=\"a=b\",g=2|3", "m|h=2|"}, ""},
      {"m f=\"a\" 1\n\"\nm g=1",
       {"m|f=\"a\"|1", "m|g=1|"},
       "unable to parse '\"'(pos: 11): missing fields\nwith 2 point parse ok, 1 points failed"},
      // A string open at the end of the body, after an LF or not.
      {"m f=\"a\nm g=1",
       {},
       "unable to parse 'm f=\"a\nm g=1'(pos: 1): unbalanced quotes\n"
       "with 0 point parse ok, 1 points failed"},
      {"m f=\"open",
       {},
       "unable to parse 'm f=\"open'(pos: 1): unbalanced quotes\n"
       "with 0 point parse ok, 1 points failed"},
      // A backslash at or next to the end of the body.
      {"m,t=\\",
       {},
       "unable to parse 'm,t=\\'(pos: 1): missing fields\nwith 0 point parse ok, 1 points failed"},
      {"m\\x",
       {},
       "unable to parse 'm\\x'(pos: 1): missing fields\nwith 0 point parse ok, 1 points failed"},
  };
  for (const CutCase& c : cases) {
    std::vector<Point> points;
    absl::Status s = ParsePointsWithPrecision(c.body, Time::FromUnixNanos(0), "ns", &points);
    EXPECT_EQ(s.ok() ? "" : std::string(s.message()), c.error) << c.body;
    std::vector<std::string> got;
    for (const Point& p : points) {
      got.push_back(absl::StrCat(base::ToAbsl(p.Key()), "|", base::ToAbsl(p.FieldsText()), "|",
                                 base::ToAbsl(p.Timestamp())));
    }
    EXPECT_EQ(got, c.points) << c.body;
  }
}

// The unsigned switch is process-wide and only ever turned on, so its off
// state is seen in a freshly started child that runs this test alone.
TEST(UnsignedSwitchDeathTest, OffRejectsUnsignedValues) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<Point> points;
        absl::Status s = ParsePointsWithPrecision("m f=1u", Time(), "ns", &points);
        bool rejected = s.message() ==
                        "unable to parse 'm f=1u'(pos: 1): invalid number\n"
                        "with 0 point parse ok, 1 points failed";
        std::exit(rejected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv::point::lineproto
