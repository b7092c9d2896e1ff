// Random and mutated bodies through the parser and every read of the points
// it returns: no crash, no sanitizer report, and the invariants that callers
// rely on (one failure line per bad line, points that keep their text).

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "point/lineproto/parser.h"

namespace qv::point::lineproto {
namespace {

void ReadEverything(Point& p) {
  (void)p.Name();
  (void)p.Tags();
  (void)p.HasTag("a");
  (void)p.Fields();
  FieldIterator& it = p.FieldIterator();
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
  std::mt19937 rng(42);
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
    std::vector<Point> points;
    absl::Status s = ParsePointsWithPrecision(body, Time::FromUnixNanos(1), "ns", &points);
    for (Point& p : points) ReadEverything(p);
    if (!s.ok()) {
      std::string text(s.message());
      const std::string tail = " point parse ok, ";
      ASSERT_NE(text.find(std::to_string(points.size()) + tail), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace qv::point::lineproto
