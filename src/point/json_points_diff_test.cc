// Decoding a JSON body against decoding each of its elements from its own
// text, as Point::UnmarshalJSON reads it: the same points (or the same error)
// for generated bodies of plain points, protobuf-form points and the awkward
// members (wrong types, nulls, duplicates, numbers out of range, unknown
// members), and for hostile bodies (bad UTF-8, escapes, numbers at the edges
// of their types, deep nesting, stray bytes, every truncation).

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>

#include "absl/strings/str_cat.h"
#include "absl/strings/escaping.h"
#include "base/json_kind.h"
#include "point/json_point.h"
#include "point/new_kv.h"
#include "point/startup.h"

namespace qv::point {
namespace {

// The body read whole by the tree parser, then each element from its own text.
absl::StatusOr<std::vector<PointRef>> ElementByElement(std::string_view body) {
  // The last argument turns exceptions off, so bad syntax gives a discarded value instead of a
  // throw. A number beyond a double's range, such as 1e400, is refused here too, and takes the
  // whole body with it.
  auto j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return absl::InvalidArgumentError("invalid character in JSON input");
  std::vector<PointRef> out;
  // A null body is a success with no points, not an error.
  if (j.is_null()) return out;
  if (!j.is_array()) {
    // The wording matters, since ExpectSame compares whole statuses and not just success.
    return absl::InvalidArgumentError(absl::StrCat(
        "json: cannot unmarshal ", base::JsonKindName(j), " into Go value of type []*point.Point"));
  }
  for (const auto& e : j) {
    // Null elements are dropped, so the result can be shorter than the array and its indexes need
    // not match.
    if (e.is_null()) continue;
    auto pt = std::make_shared<Point>();
    // Dumping the tree gives each element its own text, in which a repeated member has already
    // collapsed to its last value. The first element that fails ends the decoding, and the points
    // before it are not returned.
    if (absl::Status s = pt->UnmarshalJSON(e.dump()); !s.ok()) return s;
    out.push_back(std::move(pt));
  }
  return out;
}

std::string Pick(std::mt19937& rng, const std::vector<std::string>& from) {
  // The list must not be empty, as the remainder would then divide by zero.
  return from[rng() % from.size()];
}

std::string Member(std::mt19937& rng) {
  // The large integers are one past the unsigned and one past the signed 64-bit maximum, and 1e400
  // overflows a double, also when buried inside nested values.
  static const std::vector<std::string> kValues = {"1",
                                                   "-2",
                                                   "0.5",
                                                   "1e400",
                                                   "-1e400",
                                                   "18446744073709551616",
                                                   "9223372036854775808",
                                                   "\"s\"",
                                                   "\"\\u00e9\\n\"",
                                                   "true",
                                                   "false",
                                                   "null",
                                                   "[1,2.5,\"x\"]",
                                                   "[]",
                                                   "{}",
                                                   "{\"a\":{\"b\":[1e400]}}",
                                                   "[null,true]"};
  // Cases 0 to 5 take one draw in twelve each, so half of all members are a fields object.
  switch (rng() % 12) {
    case 0:
      return R"("measurement":)" + Pick(rng, {"\"cpu\"", "\"a b\"", "1", "null", "[]"});
    case 1:
      return R"("tags":)" + Pick(rng, {R"({"h":"a"})", R"({"h":"a","h":"b"})", R"({"h":1})",
                                       R"({"h":null})", "null", "[]", R"({})"});
    case 2:
      // 1.0 and 1e3 are whole numbers written as floats, and the twenty nines are more than 64
      // bits can hold.
      return R"("time":)" + Pick(rng, {"5", "1700000000000000000", "1.0", "1e3", "-3", "\"7\"",
                                       "null", "1e400", "99999999999999999999"});
    case 3:
      return R"("unknown":)" + Pick(rng, kValues);
    case 4:
      return R"("fields":null)";
    case 5:
      return R"("fields":)" + Pick(rng, {"1", "[]", "\"x\""});
    default: {
      std::string f = R"("fields":{)";
      const int n = static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) {
        if (i > 0) f += ',';
        // "a" is listed twice and so comes up two times in five, which makes repeated keys within
        // one object common.
        absl::StrAppend(&f, "\"", Pick(rng, {"a", "b", "a", "", "k k"}), "\":", Pick(rng, kValues));
      }
      return f + "}";
    }
  }
}

std::string Element(std::mt19937& rng) {
  // Seven draws in ten make a plain object; null, a value of the wrong type and the protobuf form
  // get one each.
  switch (rng() % 10) {
    case 0:
      return "null";
    case 1:
      return Pick(rng, {"1", "\"p\"", "[]", "true"});
    case 2:  // protobuf form
      return Pick(rng, {R"({"name":"pb","fields":[{"key":"f","i":"3"}],"time":"9"})",
                        R"({"name":"pb","fields":[{"key":"f","d":"aGk="}]})",
                        R"({"name":"pb","time":"9","extra":1})", R"({"name":"pb"})"});
    default: {
      std::string e = "{";
      // The zero to five members are drawn independently, so an object may lack its measurement or
      // fields, or hold the same member twice with different values.
      const int n = static_cast<int>(rng() % 6);
      for (int i = 0; i < n; ++i) {
        if (i > 0) e += ',';
        e += Member(rng);
      }
      return e + "}";
    }
  }
}

// A failed ASSERT returns from this helper only, so the calling loop still goes on to the next
// body. The body is passed for the failure messages alone.
void ExpectSame(const absl::StatusOr<std::vector<PointRef>>& got,
                const absl::StatusOr<std::vector<PointRef>>& want, const std::string& body) {
  ASSERT_EQ(got.ok(), want.ok()) << body << "\n" << got.status() << " / " << want.status();
  if (!got.ok()) {
    // Code and message must both agree, so when a body has several errors the decoder has to
    // report the same one as the reference.
    EXPECT_EQ(got.status(), want.status()) << body;
    return;
  }
  // Checked before the loop, which indexes both lists by the position in the first.
  ASSERT_EQ(got->size(), want->size()) << body;
  for (size_t i = 0; i < got->size(); ++i) {
    const Point& a = *(*got)[i];
    const Point& b = *(*want)[i];
    // A point without a time takes the current one: two reads differ there.
    auto [same, why] = a.EqualWithReason(&b, {EqualExcludeKeys({"time"})});
    EXPECT_TRUE(same) << body << "\npoint " << i << ": " << why;
    // Time is left out of the comparison above, so this bounds it instead: a time of 5 on one side
    // and the current time on the other would be far more than a minute apart.
    EXPECT_LT(std::abs(a.UnixNano() - b.UnixNano()), int64_t{60'000'000'000}) << body;
    // The flags show which form an element was taken for, so a protobuf element read as a plain
    // one is caught here.
    EXPECT_EQ(a.Flags(), b.Flags()) << body;
    EXPECT_EQ(a.Pretty().size() > 0, b.Pretty().size() > 0);
    // Warnings gathered while a point is built are part of the result, even where the points
    // themselves are equal.
    EXPECT_EQ(a.WarnsPretty(), b.WarnsPretty()) << body;
  }
}

TEST(JSONPointsBody, MatchesElementByElementDecoding) {
  // Start-up switches hold for the whole process, so they are settled before either side decodes
  // anything.
  Init();
  std::mt19937 rng(32);
  int decoded = 0;
  for (int round = 0; round < 1000; ++round) {
    std::string body = "[";
    // Zero is a possible count, so the empty array is among the bodies.
    const int n = static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) {
      if (i > 0) body += ',';
      body += Element(rng);
    }
    body += "]";
    auto want = ElementByElement(body);
    ExpectSame(UnmarshalJSONPoints(body), want, body);
    if (want.ok()) decoded += static_cast<int>(want->size());
  }
  // Guards the generator: if nearly every body were refused, the loop would compare little more
  // than errors.
  EXPECT_GT(decoded, 200);
  // Bodies that are not arrays, an array that never closes and one holding an overflowing number.
  for (std::string body : {"null", "{}", "1", "[", "[1e400]", "\"x\""}) {
    ExpectSame(UnmarshalJSONPoints(body), ElementByElement(body), body);
  }
}

// Strings, numbers and shapes at the edges of what the parser takes.
const std::vector<std::string>& HostileValues() {
  // The strings cover paired and lone surrogate escapes, overlong UTF-8, encoded surrogates and
  // code points past the Unicode maximum, next to the last valid sequences on either side. The one
  // with a zero byte needs its length of 8, or it would end at that byte. Among the numbers,
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold.
  static const std::vector<std::string> kValues = {
      "\"\\u00e9\\u00E9\"", "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ude00\"",
      "\"\\ud83dx\"", "\"\\ud83d\\u0041\"", "\"\\u0000\"", "\"\\uZZZZ\"", "\"\\u12\"",
      "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"\\x\"", "\"\\'\"",
      "\"\xc3\xa9\"", "\"\xf0\x9f\x98\x80\"", "\"\xe2\x82\xac\"", "\"\xff\"",
      "\"\xc3\"", "\"\xc0\xaf\"", "\"\xc1\xbf\"", "\"\xe0\x80\xaf\"", "\"\xed\xa0\x80\"",
      "\"\xed\x9f\xbf\"", "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xf0\x8f\xbf\xbf\"",
      "\"\xf5\x80\x80\x80\"", "\"\x80\"", "\"a\x01b\"", "\"\x7f\"", "\"tab\there\"",
      std::string("\"nul\0in\"", 8),
      "0", "-0", "01", "1.", ".5", "1e", "1E+2", "2.5E-3", "-", "+1", "1.5e+", "0x10",
      "9223372036854775807", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "1e308", "1e309", "-1e309",
      "4.9e-324", "1e-400", "123456789012345678901234567890", "9007199254740993",
      "true", "false", "null", "nul", "True", "nulll", "tru", "[", "]", "{", "}",
      "[1,]", "[,1]", "{\"a\":1,}", "{\"a\"}", "{\"a\" 1}", "{1:2}", "[1 2]",
      "{\"a\":{\"a\":1,\"a\":null}}", "[[],[[]],{}]", "\f1", "\v1", " \t\r\n1",
  };
  return kValues;
}

// For example, depth 2 with "[", "1" and "]" gives [[1]].
std::string Nested(int depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

std::string HostileElement(std::mt19937& rng) {
  // One value is drawn and then put in a single place, so a mismatch points at how that place is
  // read.
  const std::string v = Pick(rng, HostileValues());
  switch (rng() % 9) {
    case 0:
      return R"({"measurement":)" + v + R"(,"fields":{"f":1}})";
    case 1:
      return R"({"measurement":"m","tags":{"t":)" + v + R"(},"fields":{"f":1}})";
    case 2:
      // Used as a key, any value that is not a string breaks the syntax, and with it the whole
      // body.
      return R"({"measurement":"m","tags":{)" + v + R"(:"x"},"fields":{"f":1}})";
    case 3:
      return R"({"measurement":"m","fields":{"f":)" + v + "}}";
    case 4:
      return R"({"measurement":"m","fields":{)" + v + R"(:1}})";
    case 5:
      return R"({"measurement":"m","time":)" + v + R"(,"fields":{"f":1}})";
    case 6:
      return R"({"measurement":"m","fields":{"f":1},"other":)" + v + "}";
    case 7:
      return R"({"name":"pb","fields":[{"key":"f","s":)" + v + "}]}";
    default:
      // Standing alone, a value such as "]" can close the array early and leave the rest as stray
      // text.
      return v;
  }
}

TEST(JSONPointsBody, HostileBodiesDecodeAsTheTreeReadsThem) {
  Init();
  // The fixed list holds what the generator is unlikely to build: byte order marks whole and cut,
  // text after the array, members of another case, repeats whose first or last value is bad, and
  // two faults in one body, where the order of checking decides the error. The nests of 200 and
  // 300 levels stay under the depth limit and the one of 2000 goes past it.
  std::vector<std::string> bodies = {
      "", " ", "[]", " [ ] ", "[] x", "[]]", "[][]", "\xef\xbb\xbf[]", "\xef\xbb[]", "[\"a\"",
      "[{}]", "[{\"fields\":{\"f\":1}}]", "[{\"Measurement\":\"m\",\"fields\":{\"f\":1}}]",
      "[{\"measurement\":\"m\",\"fields\":{\"f\":1},\"measurement\":null}]",
      "[{\"measurement\":\"m\",\"time\":\"x\",\"time\":5,\"fields\":{\"f\":1}}]",
      "[{\"measurement\":\"m\",\"fields\":{\"f\":1},\"fields\":{\"g\":true}}]",
      "[{\"tags\":{\"b\":1,\"a\":2},\"measurement\":3,\"fields\":4,\"time\":1.5}]",
      "[{\"time\":1.5},{\"measurement\":1}]", "[{\"measurement\":1}, {\"a\":]",
      // Tags of a field's key take the field's place.
      "[{\"measurement\":\"m\",\"tags\":{\"a\":\"t\",\"c\":\"\",\"z\":\"u\"},"
      "\"fields\":{\"z\":1,\"a\":true,\"b\":\"s\"}}]",
      "[{\"measurement\":\"m\",\"tags\":{\"a\":\"t\",\"a\":\"v\"},\"fields\":{\"a\":1}}]",
      "\n[\r\n\t{ \"measurement\" : \"m\" , \"fields\" : { \"f\" : 1 } } ]\n",
      "[{\"measurement\":\"m\",\"fields\":{\"f\":" + Nested(200, "[", "1", "]") + "}}]",
      "[{\"measurement\":\"m\",\"fields\":{\"f\":" + Nested(200, "{\"a\":", "1", "}") + "}}]",
      "[{\"measurement\":\"m\",\"fields\":{\"f\":1},\"x\":" + Nested(2000, "[", "", "]") + "}]",
      Nested(300, "[", "", "]"), "[" + Nested(300, "[", "", "]") + "]",
      "[{\"measurement\":\"m\",\"fields\":{\"f\":" + Nested(200, "[", "1", "") + "}}]",
  };
  for (const auto& v : HostileValues()) {
    // Each value is tried both as the whole body and as the only element.
    bodies.push_back(v);
    bodies.push_back("[" + v + "]");
  }
  std::mt19937 rng(17);
  for (int round = 0; round < 3000; ++round) {
    std::string body = "[";
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) {
      if (i > 0) body += rng() % 8 == 0 ? ", \n" : ",";
      // A third of the elements come from the milder generator, so hostile ones also stand beside
      // ordinary points.
      body += rng() % 3 == 0 ? Element(rng) : HostileElement(rng);
    }
    bodies.push_back(body + "]");
  }
  // Every cut of a few valid bodies.
  for (const std::string& whole :
       {std::string(R"([{"measurement":"cpu","tags":{"h":"a\u00e9"},"fields":{"n":1.5e3,)"
                    R"("s":"x","b":true,"l":[1,null,{"k":false}]},"time":17},null,)"
                    R"({"name":"pb","fields":[{"key":"f","i":"3"}],"time":"9"}])")}) {
    // The bound is inclusive: cut 0 is the empty body and the last cut is the whole valid one.
    for (size_t cut = 0; cut <= whole.size(); ++cut) bodies.push_back(whole.substr(0, cut));
  }
  int decoded = 0, refused = 0;
  for (const auto& body : bodies) {
    auto want = ElementByElement(body);
    // The escaped copy keeps control and broken bytes readable in a failure message.
    ExpectSame(UnmarshalJSONPoints(body), want, absl::CHexEscape(body));
    if (want.ok()) {
      decoded += static_cast<int>(want->size());
    } else {
      ++refused;
    }
  }
  // Both outcomes need a good share of the bodies, or one half of the comparison would go nearly
  // untested.
  EXPECT_GT(decoded, 500);
  EXPECT_GT(refused, 500);
}

// Decimals of every length about the 15 digits read in one division, the
// point anywhere, signs and leading zeros, with and without an exponent.
TEST(JSONPointsBody, DecimalsDecodeAsTheTreeReadsThem) {
  Init();
  std::mt19937 rng(5);
  for (int n = 0; n < 1500; ++n) {
    // Lengths run from 1 to 18 to fall on both sides of 15. Whole numbers of up to 15 digits and
    // powers of ten up to 10^22 are exact in a double, so dividing one by the other rounds once;
    // longer digit strings lose that guarantee.
    const size_t digits = 1 + rng() % 18;
    std::string number(digits, '0');
    for (char& c : number) c = static_cast<char>('0' + rng() % 10);
    if (number.size() > 1 && rng() % 2 == 0) number[0] = '0';
    // JSON allows no digit straight after a leading zero, so the point goes there: 0123 becomes
    // 0.123. Otherwise it may fall after any digit, as in 512.3, and after the last one it is left
    // out, which gives an integer.
    const size_t point = number[0] == '0' ? 1 : 1 + rng() % digits;
    if (point < number.size()) number.insert(point, ".");
    // The sign goes in after the point, whose position is counted from the first digit.
    if (rng() % 3 == 0) number.insert(0, "-");
    // Exponents run from e-0 to e-29, which takes the total scale beyond the powers of ten that
    // are exact.
    if (rng() % 5 == 0) number += "e-" + std::to_string(rng() % 30);
    const std::string body = R"([{"measurement":"m","fields":{"f":)" + number + "}}]";
    ExpectSame(UnmarshalJSONPoints(body), ElementByElement(body), body);
  }
}

// Every byte that ends a run of plain string bytes (escapes, multi-byte and
// broken sequences, control bytes, the closing quote) at every place across
// the first blocks of a string, in each of the strings a plain point holds.
TEST(JSONPointsBody, StringsWithSpecialBytesAnywhereDecodeAsTheTreeReadsThem) {
  Init();
  const std::vector<std::string> specials = {
      "\\\"", "\\\\", "\\n", "\\u00e9", "\\ud83d\\ude00", "\\ud83d", "\xc3\xa9",
      "\xf0\x9f\x98\x80", "\xff", "\xc3", "\x01", "\x1f", "\x7f", "\"", "\\", "\\x"};
  int decoded = 0;
  for (const auto& special : specials) {
    // The tail of zero to six letters changes what follows the special bytes. A lone backslash
    // escapes the closing quote at lead 7, where the tail is empty, and turns into the valid
    // escape \b at lead 8.
    for (int lead = 0; lead < 36; ++lead) {
      const std::string text = std::string(lead, 'a') + special + std::string(lead % 7, 'b');
      // In turn the text is a measurement, a tag value, a tag key, a string field, a field key and
      // a string within an array.
      for (const std::string& body : {
               R"([{"measurement":")" + text + R"(","fields":{"f":1}}])",
               R"([{"measurement":"m","tags":{"t":")" + text + R"("},"fields":{"f":1}}])",
               R"([{"measurement":"m","tags":{")" + text + R"(":"v"},"fields":{"f":1}}])",
               R"([{"measurement":"m","fields":{"f":")" + text + R"("}}])",
               R"([{"measurement":"m","fields":{")" + text + R"(":true}}])",
               R"([{"measurement":"m","fields":{"f":["x",")" + text + R"("]}}])",
           }) {
        auto want = ElementByElement(body);
        ExpectSame(UnmarshalJSONPoints(body), want, absl::CHexEscape(body));
        if (want.ok()) decoded += static_cast<int>(want->size());
      }
    }
  }
  // Several of the specials make a body invalid, so this makes sure that plenty of the 3456 bodies
  // still yield points.
  EXPECT_GT(decoded, 1000);
}

// Bodies the encoder writes from points shaped as the write path sees them:
// several tags (escaped spaces and commas among them), fields of every kind
// in and out of key order, repeated keys of tags and fields, and times.
TEST(JSONPointsBody, EncodedBodiesDecodeAsTheTreeReadsThem) {
  Init();
  std::mt19937 rng(70);
  std::vector<PointRef> pts;
  for (int i = 0; i < 400; ++i) {
    KVs kvs;
    kvs.AddTag("host", "web-" + std::to_string(rng() % 50) + ".prod.example.com")
        .AddTag("region", Pick(rng, {"us-east-2", "eu central", "ap,south", "x=y"}))
        .AddTag(Pick(rng, {"service", "method", "zone"}), Pick(rng, {"search", "", "GET"}));
    // One point in five has latency both as a tag and as a field.
    if (rng() % 5 == 0) kvs.AddTag("latency", "as a tag");
    // Sevenths rarely have a short decimal form, so latency needs many digits. bytes_in spans
    // -2^31 to 2^31 - 1, bytes_out can pass the signed 64-bit maximum, and ratio is scaled down by
    // up to 2^79 to reach small exponents.
    kvs.Add("latency", static_cast<double>(rng() % 100000) / 7.0)
        .Add("bytes_in", static_cast<int64_t>(rng()) - (int64_t{1} << 31))
        .Add("bytes_out", uint64_t{rng()} << (rng() % 33))
        .Add("cached", rng() % 2 == 0)
        .Add("path", Pick(rng, {"/index.html", "/a \"b\"", "/\u00e9\n", "/\\", "<&>"}))
        .Add("ratio", std::ldexp(static_cast<double>(rng()), -static_cast<int>(rng() % 80)))
        .Add("status", int64_t{200 + static_cast<int>(rng() % 304)});
    // Added last although its name sorts first, so the fields do not arrive in key order.
    if (rng() % 4 == 0) kvs.Add("aaa_first", "out of order");
    pts.push_back(NewPoint("http_requests", std::move(kvs),
                           {WithTimestamp(1700000000000000000 + int64_t{i} * 1000000)}));
  }
  // The 400 points divide evenly into batches of 100; with another total the last slice would run
  // past the end.
  for (size_t from = 0; from < pts.size(); from += 100) {
    const std::vector<PointRef> batch(pts.begin() + from, pts.begin() + from + 100);
    auto body = MarshalJSONPoints(batch);
    ASSERT_TRUE(body.ok()) << body.status();
    auto got = UnmarshalJSONPoints(*body);
    // The reference is the encoded text and not the original batch, because the plain form brings
    // integers back as floats.
    ExpectSame(got, ElementByElement(*body), body->substr(0, 200));
    // ExpectSame is content when both sides fail alike, but text from the encoder has to decode.
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->size(), batch.size());
  }
}

}  // namespace
}  // namespace qv::point
