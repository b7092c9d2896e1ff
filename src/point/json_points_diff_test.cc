// Decoding a JSON body against decoding each of its elements from its own
// text, as Point::UnmarshalJSON reads it: the same points (or the same error)
// for generated bodies of plain points, protobuf-form points and the awkward
// members (wrong types, nulls, duplicates, numbers out of range, unknown
// members).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "absl/strings/str_cat.h"
#include "point/json_point.h"
#include "point/startup.h"

namespace qv::point {
namespace {

absl::StatusOr<std::vector<PointRef>> ElementByElement(std::string_view body) {
  auto j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded() || !j.is_array()) return UnmarshalJSONPoints(body);
  std::vector<PointRef> out;
  for (const auto& e : j) {
    if (e.is_null()) continue;
    auto pt = std::make_shared<Point>();
    if (absl::Status s = pt->UnmarshalJSON(e.dump()); !s.ok()) return s;
    out.push_back(std::move(pt));
  }
  return out;
}

std::string Pick(std::mt19937& rng, const std::vector<std::string>& from) {
  return from[rng() % from.size()];
}

std::string Member(std::mt19937& rng) {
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
  switch (rng() % 12) {
    case 0:
      return R"("measurement":)" + Pick(rng, {"\"cpu\"", "\"a b\"", "1", "null", "[]"});
    case 1:
      return R"("tags":)" + Pick(rng, {R"({"h":"a"})", R"({"h":"a","h":"b"})", R"({"h":1})",
                                       R"({"h":null})", "null", "[]", R"({})"});
    case 2:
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
        absl::StrAppend(&f, "\"", Pick(rng, {"a", "b", "a", "", "k k"}), "\":", Pick(rng, kValues));
      }
      return f + "}";
    }
  }
}

std::string Element(std::mt19937& rng) {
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
      const int n = static_cast<int>(rng() % 6);
      for (int i = 0; i < n; ++i) {
        if (i > 0) e += ',';
        e += Member(rng);
      }
      return e + "}";
    }
  }
}

void ExpectSame(const absl::StatusOr<std::vector<PointRef>>& got,
                const absl::StatusOr<std::vector<PointRef>>& want, const std::string& body) {
  ASSERT_EQ(got.ok(), want.ok()) << body << "\n" << got.status() << " / " << want.status();
  if (!got.ok()) {
    EXPECT_EQ(got.status(), want.status()) << body;
    return;
  }
  ASSERT_EQ(got->size(), want->size()) << body;
  for (size_t i = 0; i < got->size(); ++i) {
    const Point& a = *(*got)[i];
    const Point& b = *(*want)[i];
    // A point without a time takes the current one: two reads differ there.
    auto [same, why] = a.EqualWithReason(&b, {EqualExcludeKeys({"time"})});
    EXPECT_TRUE(same) << body << "\npoint " << i << ": " << why;
    EXPECT_LT(std::abs(a.UnixNano() - b.UnixNano()), int64_t{60'000'000'000}) << body;
    EXPECT_EQ(a.Flags(), b.Flags()) << body;
    EXPECT_EQ(a.Pretty().size() > 0, b.Pretty().size() > 0);
    EXPECT_EQ(a.WarnsPretty(), b.WarnsPretty()) << body;
  }
}

TEST(JSONPointsBody, MatchesElementByElementDecoding) {
  Init();
  std::mt19937 rng(32);
  int decoded = 0;
  for (int round = 0; round < 1000; ++round) {
    std::string body = "[";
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
  EXPECT_GT(decoded, 200);
  for (std::string body : {"null", "{}", "1", "[", "[1e400]", "\"x\""}) {
    ExpectSame(UnmarshalJSONPoints(body), ElementByElement(body), body);
  }
}

}  // namespace
}  // namespace qv::point
