// Random and mutated bodies through the parser and every read of the points
// it returns: no crash, no sanitizer report, and the invariants that callers
// rely on (one failure line per bad line, points that keep their text).

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "point/lineproto/parser.h"
#include "point/lineproto/test_round_trip.h"

namespace qv::point::lineproto {
namespace {

// The values read are thrown away, because what counts is that no read crashes or trips a
// sanitizer; only the text size and the binary round trip are compared. The ASSERT inside returns
// from this helper alone, so the caller's loop still goes on to the next point.
void ReadEverything(Point& p) {
  (void)p.Name();
  (void)p.Tags();
  (void)p.HasTag("a");
  (void)p.Fields();
  FieldIterator& it = p.FieldIterator();
  // Each reader runs on each field whatever its kind, so calls that do not fit the value are
  // exercised along with the one that does.
  while (it.Next()) {
    (void)it.FieldKey();
    (void)it.StringValue();
    (void)it.IntegerValue();
    (void)it.UnsignedValue();
    (void)it.FloatValue();
    (void)it.BooleanValue();
    (void)it.BinaryValue();
    (void)it.IntegerArrayValue();
    (void)it.UnsignedArrayValue();
    (void)it.FloatArrayValue();
    (void)it.BooleanArrayValue();
    (void)it.StringArrayValue();
    (void)it.BinaryArrayValue();
  }
  EXPECT_EQ(p.StringSize(), static_cast<int64_t>(p.String().size()));
  for (const Point& part : p.Split(24)) (void)part.String();
  absl::StatusOr<std::string> bytes = p.MarshalBinary();
  if (bytes.ok()) {
    Point back;
    ASSERT_TRUE(back.UnmarshalBinary(*bytes).ok());
    EXPECT_EQ(back.String(), p.String());
  }
}

TEST(RobustnessTest, RandomBodies) {
  EnableUintSupport();
  // The seed is fixed and mt19937 yields the same sequence on every platform, so a failing round
  // comes back on the next run.
  std::mt19937 rng(42);
  // Drawn from separators, quotes, brackets, the backslash, line ends and the letters and digits
  // of values, so random text runs into the syntax far more often than arbitrary bytes would.
  const std::string alphabet = "ab01i-u.eE+ ,=\"\\[]\ntfTF#b\r\t";
  const std::vector<std::string> seeds = {
      "m,t=1 f=1i,g=\"s\",h=[1u,2u],w=\"aGk=\"b 5",
      "cpu,host=a,b=c usage=0.5,n=3i,ok=t,s=[\"a,b\",\"c\"] -1",
      "m f=[t,f],g=[1.5,2e3],h=[\"aGk=\"b,\"\"b]",
  };
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    if (round % 2 == 0) {
      body.resize(rng() % 80);
      for (char& c : body) c = alphabet[rng() % alphabet.size()];
    } else {
      body = seeds[rng() % seeds.size()];
      for (int k = 0, edits = 1 + rng() % 4; k < edits; ++k) {
        // The offset may equal the size, which lets an insert append at the end. Erasing and
        // overwriting need an existing byte, so at that offset they do nothing.
        size_t at = rng() % (body.size() + 1);
        char c = alphabet[rng() % alphabet.size()];
        switch (rng() % 3) {
          case 0:
            body.insert(body.begin() + at, c);
            break;
          case 1:
            if (at < body.size()) body.erase(at, 1);
            break;
          default:
            if (at < body.size()) body[at] = c;
        }
      }
    }
    // Declared after body and so destroyed before it, since parsed points can hold slices that
    // refer into the parsed text.
    std::vector<Point> points;
    absl::Status s = ParsePointsWithPrecision(body, Time::FromUnixNanos(1), "ns", &points);
    for (Point& p : points) ReadEverything(p);
    if (!s.ok()) {
      std::string text(s.message());
      const std::string tail = " point parse ok, ";
      // With two points delivered the message must contain "2 point parse ok, ", so the reported
      // count and the output vector agree.
      ASSERT_NE(text.find(std::to_string(points.size()) + tail), std::string::npos) << text;
    }
  }
}

// Lines put together from awkward pieces (escapes in every position, every
// value kind, values that must be refused), then changed a little: whatever
// the parser accepts must read, write and read back as the same point.
TEST(RobustnessTest, AcceptedLinesRoundTrip) {
  EnableUintSupport();
  const std::vector<std::string> names = {"m",    "cpu",      "a\\ b", "a\\,b", "a=b",
                                          "a\"b", "\xc3\xa9", "#x",    "a\\=b"};
  const std::vector<std::string> tag_parts = {"t", "a\\=b", "a\\ b", "a\\,b", "\xff", "\"q\"", "b"};
  // In line text the last key is three backslashes and an equals sign: the first backslash escapes
  // the second and the third escapes the sign, so the key ends only at the next equals sign.
  const std::vector<std::string> field_keys = {"f",    "a\\ b", "a\\,b",    "a\\=b", "a\\\"b",
                                               "\\\\", "f\\\\", "\xc3\xa9", "g\"h",  "\\\\\\="};
  // The integers include the lowest int64_t and the highest uint64_t. Two of the strings end in a
  // pair of backslashes before the closing quote, which must still close them because the pair is
  // one escaped backslash.
  const std::vector<std::string> values = {"1i",
                                           "-9223372036854775808i",
                                           "18446744073709551615u",
                                           "0u",
                                           "1.5",
                                           "-0",
                                           "1e-300",
                                           "1e308",
                                           ".5",
                                           "5.",
                                           "t",
                                           "FALSE",
                                           "\"\"",
                                           "\"a,b c=d\"",
                                           "\"q\\\"x\\\\\"",
                                           "\"\\\\\"",
                                           "\"line\nbreak\"",
                                           "\"aGk=\"b",
                                           "\"\"b",
                                           "[1i,-2i]",
                                           "[1u]",
                                           "[1.5,2e10,-0]",
                                           "[t,F,1,0]",
                                           "[\"a\",\"b,c\"]",
                                           "[\"a]\",\"\\\"\"]",
                                           "[\"aGk=\"b,\"\"b]",
                                           "[]",
                                           "\"x\"b",
                                           "[NaN]",
                                           "[1i,2u]",
                                           "[\"a\",1i]",
                                           "\"\\x\"",
                                           "[0x10]",
                                           "[+1i]"};
  std::mt19937 rng(7);
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  const std::string alphabet = "ab01iu.e+-, =\"\\[]tfb\n";
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string line = pick(names);
    // One draw per statement: the order of the operands of "+" is the
    // compiler's choice, and the lines must not depend on it.
    for (int t = 0, n = static_cast<int>(rng() % 3); t < n; ++t) {
      const std::string value = pick(tag_parts);
      // The loop index at the end of the key keeps the tag keys of a line distinct: two draws of b
      // give b0 and b1. Field keys get no such suffix, so a field can occur twice.
      line += "," + pick(tag_parts) + std::to_string(t) + "=" + value;
    }
    line += ' ';
    for (int f = 0, n = 1 + static_cast<int>(rng() % 3); f < n; ++f) {
      if (f > 0) line += ',';
      const std::string value = pick(values);
      line += pick(field_keys) + "=" + value;
    }
    // About half of the lines get a timestamp, from -1073741824 to 3221225471, so times before the
    // epoch occur as well.
    if (rng() % 2 == 0) line += " " + std::to_string(static_cast<int64_t>(rng()) - (1 << 30));
    if (round % 4 == 3) {  // one small change
      size_t at = rng() % (line.size() + 1);
      line.insert(line.begin() + at, alphabet[rng() % alphabet.size()]);
    }
    std::vector<Point> points;
    (void)ParsePointsWithPrecision(line, Time::FromUnixNanos(1700000000000000000), "ns", &points);
    for (Point& p : points) {
      ++accepted;
      absl::Status s = CheckRoundTrip(p);
      ASSERT_TRUE(s.ok()) << s.message() << "\nline: " << line;
    }
  }
  // Without this floor the test would pass even if the parser refused everything.
  EXPECT_GT(accepted, 1000);  // the pieces make mostly good lines
}

}  // namespace
}  // namespace qv::point::lineproto
