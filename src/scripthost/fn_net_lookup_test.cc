/*
 * Runs cidr, geoip and user_agent through small scripts and checks the keys left in the point
 * together with the exact debug lines. Since these functions do not fail a run on bad input, the
 * log is often the only sign of why a value is false or a key absent. FuncsLogCapture is therefore
 * created before each run whose log is compared. CompileError covers mistakes found before a
 * script runs, and FakeIPdb supplies a single known address in place of a real database. The
 * record, provider name and logger helpers are tested directly, without a script.
 */
#include <map>

#include "base/logger.h"
#include "gtest/gtest.h"
#include "scripthost/fn_net_builtins.h"
#include "scripthost/fn_net_testing.h"
#include "scripthost/ipdb.h"
#include "scripthost/refer_tables.h"

namespace qv::scripthost::netfn {
namespace {

using testing::CompileError;
using testing::Field;
using testing::FuncsLogCapture;
using testing::NewPoint;
using testing::RunScript;

TEST(NetCIDR, Answers) {
  struct Row {
    std::string script;
    bool in;
    std::string log;  // the debug line, or "" for none
  };
  const Row rows[] = {
      {R"(r = cidr("192.0.2.233", "192.0.2.1/24"))", true, ""},
      {R"(r = cidr("192.0.3.1", "192.0.2.1/24"))", false, ""},
      {R"(ip = "::ffff:10.1.2.3"
r = cidr(ip, "10.0.0.0/8"))",
       false, ""},
      {R"(ip = "192.0.2.1"
r = cidr(ip, "2001:db8::/32"))",
       false, ""},
      {R"(r = cidr("192.0.2.1", "192.0.2.0/33"))", false,
       "netip.ParsePrefix(\"192.0.2.0/33\"): prefix length out of range"},
      {R"(r = cidr("192.0.02.1", "192.0.2.0/24"))", false,
       "ParseAddr(\"192.0.02.1\"): IPv4 field has octet with leading zero"},
      // The prefix is read first: its error wins.
      {R"(r = cidr("bad", "bad"))", false, "netip.ParsePrefix(\"bad\"): no '/'"},
      // An int reads as the empty text.
      {R"(x = 10
r = cidr(x, "10.0.0.0/8"))",
       false, "ParseAddr(\"\"): unable to parse IP"},
      // The inner call is not evaluated (it would fail the run): its key name fails.
      {R"(r = cidr(fail(), "10.0.0.0/8"))", false,
       "expect StringLiteral or Identifier or AttrExpr, got CallExpr"},
      {R"(r = cidr(client, "10.0.0.0/8"))", true, ""},  // a point key
      {R"(r = cidr(missing, "10.0.0.0/8"))", false, "key not found"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    FuncsLogCapture log;
    auto pt = NewPoint({{"client", std::string("10.9.8.7")}});
    // The added put copies the script variable r into a point key of the same name, which Field
    // reads below.
    ASSERT_EQ(RunScript(r.script + "\nput(r, r)", *pt), "");
    EXPECT_EQ(Field(*pt, "r"), r.in ? "bool:true" : "bool:false");
    // The whole list is compared, so a row with an empty log also proves that nothing was logged.
    EXPECT_EQ(log.Lines(),
              r.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.log});
  }
}

TEST(NetCIDR, CheckErrors) {
  // A wrong count is reported at the call, 1:1, and a wrong type at the argument: `cidr(` takes
  // five columns, so the first one stands at 1:6. The last row passes because attribute and call
  // expressions are accepted by the check.
  const std::pair<std::string, std::string> rows[] = {
      {R"(cidr("1.2.3.4"))", "1:1: func cidr expects 2 args"},
      {R"(cidr("1.2.3.4", "1.0.0.0/8", 1))", "1:1: func cidr expects 2 args"},
      {R"(cidr(1, "1.0.0.0/8"))",
       "1:6: expect StringLiteral, Identifier or AttrExpr, got IntLiteral"},
      {R"(cidr(a, ["x"]))", "1:9: expect StringLiteral, Identifier or AttrExpr, got ListLiteral"},
      {R"(cidr(a.b, fail()))", ""},
  };
  for (const auto& [text, err] : rows) EXPECT_EQ(CompileError(text), err) << text;
}

// Knows one address and fails for the rest. The fields are given in the order country, region,
// city, provider, with the provider left empty on purpose: geoip must write that key too.
class FakeIPdb : public IPdb {
 public:
  absl::StatusOr<IPdbRecord> Geo(std::string_view ip) const override {
    if (ip == "1.2.3.4") return IPdbRecord{"CN", "Zhejiang", "Hangzhou", ""};
    return absl::NotFoundError("no record");
  }
};

TEST(NetGeoIP, WritesFourKeysOrNothing) {
  auto db = std::make_shared<FakeIPdb>();
  struct Row {
    std::string ip;
    bool with_db;
    std::string city;  // Field text of "city"
    std::string log;
  };
  const Row rows[] = {
      {"1.2.3.4", true, "str:Hangzhou", ""},
      {"5.6.7.8", true, "absent", "GeoIPHandle: no record, ignored"},
      {"1.2.3.4", false, "absent", ""},  // no database: nothing, silently
  };
  for (const Row& r : rows) {
    FuncsLogCapture log;
    auto pt = NewPoint({{"ip", r.ip}});
    // Without this call the point has no database, which is the silent case of the third row.
    if (r.with_db) pt->SetIPDB(db);
    ASSERT_EQ(RunScript("geoip(ip)", *pt), "");
    EXPECT_EQ(Field(*pt, "city"), r.city) << r.ip;
    if (r.city != "absent") {
      EXPECT_EQ(Field(*pt, "province"), "str:Zhejiang");
      EXPECT_EQ(Field(*pt, "country"), "str:CN");
      EXPECT_EQ(Field(*pt, "isp"), "str:");  // written even when empty
    }
    EXPECT_EQ(log.Lines(),
              r.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.log});
  }
  FuncsLogCapture log;
  // The database is set here, so the only thing missing is the key; the log names the key and
  // nothing comes from the lookup.
  auto pt = NewPoint();
  pt->SetIPDB(db);
  ASSERT_EQ(RunScript("geoip(nokey)", *pt), "");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"key `nokey' not exist, ignored"});
  EXPECT_EQ(CompileError("geoip()"), "1:1: func `geoip' expected 1 args");
  EXPECT_EQ(CompileError("geoip(1)"),
            "1:7: expect StringLiteral or Identifier or AttrExpr, got IntLiteral");
}

TEST(NetIPdbRecord, CheckData) {
  const std::vector<std::array<std::string, 4>> rows = {
      // country, region in; country, region out
      {"HK", "", "CN", "Hong Kong"}, {"MO", "x", "CN", "Macao"}, {"TW", "", "CN", "Taiwan"},
      {"hk", "", "hk", ""},          {"HKG", "", "HKG", ""},     {"US", "CA", "US", "CA"},
  };
  // The codes HK, MO and TW become the country CN with a region name, which replaces a region
  // already present, as "x" in the MO row. The match is exact: "hk" and "HKG" stay as they are.
  for (const auto& r : rows) {
    IPdbRecord rec{r[0], r[1], "City"};
    rec.CheckData();
    EXPECT_EQ(rec.Country, r[2]);
    EXPECT_EQ(rec.Region, r[3]);
    EXPECT_EQ(rec.City, "City");
  }
  FakeIPdb db;
  // The checker gets the record that Geo found, and what it returns is the result: the country is
  // set to HK, and CheckData then turns that into the region Hong Kong.
  auto rec = db.GeoWithChecker("1.2.3.4", [](IPdbRecord r) {
    r.Country = "HK";
    return r.CheckData();
  });
  EXPECT_EQ(rec->Region, "Hong Kong");
}

TEST(NetIPdb, IspNamesAndLoggers) {
  EXPECT_EQ(IspName("chinanet"), "中国电信");
  EXPECT_EQ(IspName("googlecn"), "谷歌中国");
  // The names are matched with their case, and an unknown name gives empty text.
  EXPECT_EQ(IspName("Chinanet"), "");
  EXPECT_EQ(IspName(""), "");
  EXPECT_EQ(GeoipLogger().Name(), "geoip");
  EXPECT_EQ(IplocLogger().Name(), "iploc");
  EXPECT_EQ(ReferTableLogger().Name(), "refer-table");
}

TEST(NetUserAgent, WritesEightKeys) {
  auto pt = NewPoint({{"ua", std::string("Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 "
                                         "(KHTML, like Gecko) Chrome/36.0.1985.125 Safari/537.36")},
                      {"empty", std::string("")}});
  ASSERT_EQ(RunScript("user_agent(ua)", *pt), "");
  // The key `ua` appears among the results although it also held the input: the platform replaces
  // the User-Agent text.
  const std::map<std::string, std::string> want = {
      {"ua", "str:Windows"},         {"os", "str:Windows 7"},
      {"browser", "str:Chrome"},     {"browserVer", "str:36.0.1985.125"},
      {"engine", "str:AppleWebKit"}, {"engineVer", "str:537.36"},
      {"isMobile", "bool:false"},    {"isBot", "bool:false"},
  };
  for (const auto& [k, v] : want) EXPECT_EQ(Field(*pt, k), v) << k;

  auto blank = NewPoint({{"empty", std::string("")}});
  ASSERT_EQ(RunScript("user_agent(empty)", *blank), "");
  // Reuses the table above for the key names and types only: a bool is expected to be false and a
  // string empty, but the keys must be there.
  for (const auto& [k, v] : want) {
    EXPECT_EQ(Field(*blank, k), v.starts_with("bool") ? "bool:false" : "str:") << k;
  }
  // A missing key differs from an empty one: nothing is written and one line is logged.
  FuncsLogCapture log;
  auto none = NewPoint();
  ASSERT_EQ(RunScript("user_agent(nokey)", *none), "");
  EXPECT_EQ(Field(*none, "ua"), "absent");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"key `nokey' not exist, ignored"});
  EXPECT_EQ(CompileError("user_agent(a, b)"), "1:1: func `user_agent' expects 1 args");

  // 100000 opening brackets that are never closed: the run has to finish without an error on such
  // input; the resulting keys are not compared.
  auto huge = NewPoint({{"ua", std::string(100000, '(')}});
  EXPECT_EQ(RunScript("user_agent(ua)", *huge), "");
}

}  // namespace
}  // namespace qv::scripthost::netfn
