// Generated main configurations with hostile texts, extreme numbers and
// free-form tables go through our writer and must come back with the same
// values from our own reader and from Python's tomllib.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "base/go_utf8.h"
#include "config/config.h"
#include "config/toml_reader.h"
#include "config/tomllib_oracle.h"

namespace qv::config {
namespace {

using std::string_literals::operator""s;

// Source of the random values. The seed is fixed by the caller, so a failing run can be repeated
// with the same build.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Texts made of the pieces TOML must escape or carry through: quotes,
  // backslashes, control bytes, multi-byte and edge code points, and now and
  // then a byte that is not UTF-8.
  std::string Text() {
    // The NUL piece needs the s suffix: built from a plain C string it would be empty. The last
    // two pieces are never completed by a following one, because no piece starts with a
    // continuation byte, so they stay invalid UTF-8 wherever they land.
    static const std::vector<std::string> pieces = {"a",
                                                    "Z",
                                                    " ",
                                                    "\"",
                                                    "\\",
                                                    "'",
                                                    "\t",
                                                    "\n",
                                                    "\r",
                                                    "\x01",
                                                    "\x1f",
                                                    "\x7f",
                                                    "\xc3\xa9",
                                                    "\xe4\xb8\xad",
                                                    "\xf0\x9f\x98\x80",
                                                    "=",
                                                    "#",
                                                    "[",
                                                    "]",
                                                    "\xef\xbf\xbd",
                                                    "\xe2\x80\xa8",
                                                    "\xef\xbf\xbf",
                                                    "\x00"s,
                                                    "\"\"\"",
                                                    "'''",
                                                    "\xff",
                                                    "\xc3"};
    std::string s;
    // Zero to seven pieces, so about one text in eight is empty; that covers empty values and
    // empty tag keys.
    for (int n = static_cast<int>(rng_() % 8); n > 0; --n) s += pieces[rng_() % pieces.size()];
    return s;
  }

  // Half of the results are picked from the edge values, the rest spread over the exponent range.
  // Infinity and NaN are never produced, so the equality checks below can hold.
  double Float() {
    static const double extremes[] = {0.0,     -0.0,    1e127,       -1e127, 1e-127, 5e-324,
                                      DBL_MAX, DBL_MIN, -DBL_MAX,    1e21,   1e-7,   0.1,
                                      1e300,   1e-300,  123456789.0, 2.5e15, 9.5e-5};
    if (rng_() % 2 == 0) return extremes[rng_() % std::size(extremes)];
    // Dividing by 2^32 and adding 1 gives a mantissa from 1 up to but not including 2. With
    // exponents from -300 to 299 the product stays well inside the range of a double.
    const double mantissa = static_cast<double>(rng_()) / 4294967296.0 + 1;
    return (rng_() % 2 ? -1 : 1) * mantissa * std::pow(10.0, static_cast<int>(rng_() % 600) - 300);
  }

  int64_t Int() {
    static const int64_t extremes[] = {0, -1, std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max()};
    if (rng_() % 2 == 0) return extremes[rng_() % std::size(extremes)];
    // Widened before the shift, since the generator's result type may have only 32 bits and the
    // upper half would be lost.
    return static_cast<int64_t>((static_cast<uint64_t>(rng_()) << 32) | rng_());
  }

  // A value from 0 to n - 1; n must not be 0.
  uint32_t Below(uint32_t n) { return rng_() % n; }

 private:
  std::mt19937 rng_;
};

// What a reader gives back for a text we wrote: bytes that are not UTF-8
// come back as U+FFFD.
std::string Expected(const std::string& s) { return base::ToValidUTF8(s); }

// The table a reader gives back: keys as written, and of keys that are the
// same once written only the first.
StringMap Expected(const StringMap& m) {
  StringMap out;
  // try_emplace keeps the first value when two keys become equal. The map runs in byte order, so
  // "h\xfe" comes before "h\xff"; both turn into h followed by U+FFFD, and the value of "h\xfe"
  // stays.
  for (const auto& [k, v] : m) out.try_emplace(Expected(k), Expected(v));
  return out;
}

// Builds all the configurations first, then checks them in two passes: with our reader, and with
// tomllib, which gets all the texts in one call. Configurations, texts and results are matched by
// index, so their order must not change in between.
TEST(TomlRoundTripTest, GeneratedConfigurationsReadBack) {
  Generator gen(20240601);
  std::vector<Config> cfgs;
  std::vector<std::string> texts;
  for (int round = 0; round < 40; ++round) {
    Config cfg = DefaultConfig();
    cfg.HTTPAPI->Listen = gen.Text();
    cfg.HTTPAPI->RequestRateLimit = gen.Float();
    cfg.HTTPAPI->RequestRateLimitBurst = gen.Int();
    // Halving as unsigned keeps the value within 2^63-1, the largest integer the reader accepts:
    // -1 becomes 2^64-1 and then exactly 2^63-1.
    cfg.Ulimit = static_cast<uint64_t>(gen.Int()) >> 1;
    cfg.QuorvelUser = gen.Text();
    cfg.DefaultEnabledInputs = StringList{gen.Text(), gen.Text()};
    StringMap tags;
    // At most four tags; fewer when a generated key repeats, and possibly none, which leaves a
    // present but empty table.
    for (int n = static_cast<int>(gen.Below(5)); n > 0; --n) tags[gen.Text()] = gen.Text();
    cfg.GlobalHostTags = tags;
    texts.push_back(RenderTOML(cfg));
    cfgs.push_back(std::move(cfg));
  }

  for (size_t i = 0; i < cfgs.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const Config& cfg = cfgs[i];
    // Starts empty rather than from DefaultConfig, so a key that the writer dropped cannot be
    // hidden by a default.
    Config back;
    absl::Status s = DecodeMainTOML(texts[i], &back);
    ASSERT_TRUE(s.ok()) << s;
    ASSERT_TRUE(back.HTTPAPI.has_value());
    EXPECT_EQ(back.HTTPAPI->Listen, Expected(cfg.HTTPAPI->Listen));
    // Compared exactly, not within a tolerance: the writer has to print enough digits to restore
    // the same double.
    EXPECT_EQ(back.HTTPAPI->RequestRateLimit, cfg.HTTPAPI->RequestRateLimit);
    // -0.0 equals 0.0, so a lost minus sign would pass the comparison above.
    EXPECT_EQ(std::signbit(back.HTTPAPI->RequestRateLimit),
              std::signbit(cfg.HTTPAPI->RequestRateLimit));
    EXPECT_EQ(back.HTTPAPI->RequestRateLimitBurst, cfg.HTTPAPI->RequestRateLimitBurst);
    EXPECT_EQ(back.Ulimit, cfg.Ulimit);
    EXPECT_EQ(back.QuorvelUser, Expected(cfg.QuorvelUser));
    EXPECT_EQ(back.DefaultEnabledInputs, (StringList{Expected((*cfg.DefaultEnabledInputs)[0]),
                                                     Expected((*cfg.DefaultEnabledInputs)[1])}));
    // An absent table counts as an empty one here, so the check does not depend on whether a table
    // without tags is written.
    EXPECT_EQ(back.GlobalHostTags.value_or(StringMap{}), Expected(*cfg.GlobalHostTags));
  }

  // Skipping leaves the test at this point, after the checks with our own reader have already run.
  if (!TomllibAvailable()) GTEST_SKIP() << "python3 with tomllib is not installed";
  std::vector<TomllibResult> results = ParseManyWithTomllib(texts);
  for (size_t i = 0; i < cfgs.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const Config& cfg = cfgs[i];
    const TomllibResult& r = results[i];
    ASSERT_TRUE(r.ok) << r.error;
    // The document is const, and operator[] on a const JSON object requires the key to exist, so
    // these lines rely on the writer always emitting these keys.
    const nlohmann::json& api = r.doc["http_api"];
    EXPECT_EQ(api["listen"].get<std::string>(), Expected(cfg.HTTPAPI->Listen));
    EXPECT_EQ(api["request_rate_limit"].get<double>(), cfg.HTTPAPI->RequestRateLimit);
    EXPECT_EQ(api["request_rate_limit_burst"].get<int64_t>(), cfg.HTTPAPI->RequestRateLimitBurst);
    EXPECT_EQ(r.doc["ulimit"].get<uint64_t>(), cfg.Ulimit);
    EXPECT_EQ(r.doc["quorvel_user"].get<std::string>(), Expected(cfg.QuorvelUser));
    EXPECT_EQ(r.doc["default_enabled_inputs"].get<StringList>(),
              (StringList{Expected((*cfg.DefaultEnabledInputs)[0]),
                          Expected((*cfg.DefaultEnabledInputs)[1])}));
    StringMap from_python;
    // Tested first because the table may be missing when there are no tags; from_python then stays
    // empty and still matches.
    if (r.doc.contains("global_host_tags")) {
      for (const auto& [k, v] : r.doc["global_host_tags"].items()) {
        from_python[k] = v.get<std::string>();
      }
    }
    // Holds Python to the same rule as our reader: invalid bytes replaced, and the first of any
    // keys that become equal.
    EXPECT_EQ(from_python, Expected(*cfg.GlobalHostTags));
  }
}

// The cases the generator found, kept as rows: each wrote a file that our own
// reader refused.
TEST(TomlRoundTripTest, FilesThatDidNotLoad) {
  struct Case {
    std::string name;
    std::function<void(Config&)> set;
  };
  // The float rows lie far out in the exponent range, up to the largest double and down to the
  // smallest subnormal.
  const std::vector<Case> cases = {
      {"huge rate limit", [](Config& c) { c.HTTPAPI->RequestRateLimit = 1e127; }},
      {"tiny rate limit", [](Config& c) { c.HTTPAPI->RequestRateLimit = 1e-127; }},
      {"largest float", [](Config& c) { c.HTTPAPI->RequestRateLimit = -DBL_MAX; }},
      {"smallest float", [](Config& c) { c.HTTPAPI->RequestRateLimit = 5e-324; }},
      {"tag keys that differ in bytes that are not UTF-8",
       [](Config& c) {
         // Both keys become the same text once their last byte is replaced by U+FFFD. Written
         // twice, that key would be a duplicate, which TOML rejects, so the writer may emit it
         // only once.
         c.GlobalHostTags = StringMap{{"h\xfe", "1"}, {"h\xff", "2"}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = DefaultConfig();
    c.set(cfg);
    const std::string text = RenderTOML(cfg);
    Config back;
    absl::Status s = DecodeMainTOML(text, &back);
    // For the tag row this is the real check; the comparison below then only sees the default rate
    // limit.
    ASSERT_TRUE(s.ok()) << s;
    EXPECT_EQ(back.HTTPAPI->RequestRateLimit, cfg.HTTPAPI->RequestRateLimit);
  }
}

}  // namespace
}  // namespace qv::config
