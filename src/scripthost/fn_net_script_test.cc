// One script using every network built-in, compiled by NewScripts and run by
// PlScript::Run on a point-model point, as the feed runs scripts.

#include "gtest/gtest.h"
#include "net/testing/stand_in_server.h"
#include "scripthost/fn_net_http.h"
#include "scripthost/fn_net_testing.h"
#include "scripthost/ipdb.h"
#include "scripthost/plscript.h"
#include "scripthost/pt.h"
#include "scripthost/refer_tables.h"

namespace qv::scripthost::netfn {
namespace {

// Gives the same record for any address, so the city and isp fields prove that geoip used this
// database and not how it searched.
class OneCityIPdb : public IPdb {
 public:
  absl::StatusOr<IPdbRecord> Geo(std::string_view) const override {
    return IPdbRecord{"CN", "Zhejiang", "Hangzhou", "chinanet"};
  }
};

class OneRowTables : public PlReferTables {
 public:
  std::optional<ReferRow> Query(std::string_view table, const std::vector<std::string>& cols,
                                const std::vector<script::Elem>& values,
                                const std::vector<std::string>&) const override {
    // The emptiness tests must precede cols[0] and values[0], which are read without a bounds
    // check.
    if (table != "hosts" || cols.empty() || values.empty() || cols[0] != "ip") return std::nullopt;
    if (values[0] != script::Elem(std::string("10.1.2.3"))) return std::nullopt;
    // The column count tells the script's two calls apart: the query by ip alone gets "owner", the
    // one by ip and dc gets "rack". Only the first column and value are compared, so "eu" is
    // passed along but not verified.
    if (cols.size() == 2) return ReferRow{{"rack", int64_t{7}}};
    return ReferRow{{"owner", std::string("team-a")}};
  }
  ReferTableStats Stats() const override { return {}; }
  absl::Status updateAll(std::vector<referTable>) override { return absl::OkStatus(); }
};

TEST(NetScript, EveryBuiltinThroughPlScriptRun) {
  net::testing::StandInServer srv;
  srv.Script("/owner", {{200, {}, "{\"on_call\":\"ann\"}"}});
  HTTPRequestSettings settings;
  // Allows the loopback range so that http_request may reach the local test server.
  settings.rules.allowed_cidrs = {"127.0.0.0/8"};
  SetHTTPRequestSettings(settings);

  const std::string text = R"(
if cidr(client, "10.0.0.0/8") {
  put(internal, true)
}
geoip(client)
user_agent(agent)
query_refer_table("hosts", "ip", client)
mquery_refer_table("hosts", ["ip", "dc"], [client, "eu"])
r = http_request("GET", url + "/owner", {"Accept": "application/json"})
put(owner_status, r["status_code"])
put(owner_body, r["body"])
)";
  // NetRegistry also carries the host tests' built-ins, which is where put comes from.
  Scripts s = NewScripts({{"net.p", text}}, {WithFnTables(testing::NetRegistry().CallTable(),
                                                          testing::NetRegistry().CheckTable())});
  ASSERT_TRUE(s.errors.empty()) << s.errors.begin()->second.Error();
  auto pt = NewPlPt(point::Category::kLogging, "access", {},
                    {{"client", std::string("10.1.2.3")},
                     {"agent", std::string("Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) "
                                           "AppleWebKit/605.1.15 (KHTML, like Gecko) "
                                           "Version/16.6 Mobile/15E148 Safari/604.1")},
                     {"url", srv.URL()}},
                    absl::FromUnixSeconds(1700000000));
  // Both sources have to be on the point before Run, because the built-ins fetch them from it
  // during the call.
  pt->SetIPDB(std::make_shared<OneCityIPdb>());
  pt->SetPlReferTables(std::make_shared<OneRowTables>());
  ASSERT_TRUE(s.scripts.at("net.p")->Run(pt.get()).ok());

  const std::map<std::string, std::string> want = {
      {"internal", "bool:true"},   {"city", "str:Hangzhou"},
      {"isp", "str:chinanet"},     {"browser", "str:Safari"},
      {"isMobile", "bool:true"},   {"ua", "str:iPhone"},
      {"owner", "str:team-a"},     {"rack", "int:7"},
      {"owner_status", "int:200"}, {"owner_body", "str:{\"on_call\":\"ann\"}"},
  };
  for (const auto& [k, v] : want) EXPECT_EQ(testing::Field(*pt, k), v) << k;
  // Checks the server's side: the header map given in the script arrived with the request.
  EXPECT_EQ(net::HeaderValue(srv.Requests().at(0).headers, "Accept").value_or(""),
            "application/json");
  // The settings are process-wide, so they are reset to keep the loopback permission from later
  // tests.
  SetHTTPRequestSettings({});
}

}  // namespace
}  // namespace qv::scripthost::netfn
