// The built agent hands each main-configuration setting to the component
// that reads it, as a user sees it: the protect-mode clamp on scrape counts,
// the agent facts in the HOST object, the http_request switches, an
// ENC[aes://...] input token decrypted with ENV_CRYPTO_AES_KEY (and never
// logged), a script of the git repository's workspace, aggregation rules of
// conf.d/aggr with the default [aggregator], recorder files of the traces
// tail sampling takes, and dial-test dates in the host's zone.
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "absl/time/clock.h"
#include "agent/e2e_fixture.h"
#include "base/base64.h"
#include "base/test_scoped_env.h"
#include "nlohmann/json.hpp"

namespace qv::agent {
namespace settings_e2e {

using testing::AgentProcess;
using testing::Eventually;
using testing::GatewayPoints;

// Sets a variable for the agents started while it lives.
// The fixture's main file with `top` as top-level keys and `tables` after
// its [logging] table.
void WriteConfIn(AgentProcess& agent, const std::string& gateway, const std::string& top,
                 const std::string& tables) {
  // The fixture writes the whole file first, so `tables` lands right after its [logging] table;
  // keys given there before a new header still belong to [logging].
  agent.WriteConf(gateway, "", tables);
  // The text is read back in full before the next line opens the same file for writing, which
  // truncates it.
  const std::string body = testing::ReadAll(agent.MainConf());
  // `top` has to go in front of everything: in TOML a bare key after a table header belongs to
  // that table, so protect_mode appended at the end would not be a top-level key. The temporary
  // stream closes at the end of the statement, so the file is complete before an agent starts.
  std::ofstream(agent.MainConf()) << top << body;
}

// gtest builds a new fixture for each test, so the directory and the gateway's recorded requests
// start empty. Tests that loop over cases make their own directory for each case, so one agent's
// files do not reach the next.
class SettingsE2E : public ::testing::Test {
 protected:
  void WriteConf(AgentProcess& agent, const std::string& top, const std::string& tables = "") {
    WriteConfIn(agent, gw_.URL(), top, tables);
  }
  // Creates the parent directories first, because an ofstream does not make them and would fail
  // without a word. The stream is a temporary, so the text is on disk when the call returns and a
  // following Start can read it.
  void WriteFile(const std::string& rel, const std::string& text) {
    const std::filesystem::path p = dir_.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // Takes a line without a timestamp and appends the current time in nanoseconds. A call repeated
  // inside Eventually therefore sends a new point with a new time, not the same one again.
  absl::StatusOr<net::Response> WriteLine(AgentProcess& agent, const std::string& route,
                                          const std::string& line) {
    return agent.Post(route, absl::StrFormat("%s %d\n", line, absl::ToUnixNanos(absl::Now())), "");
  }
  // Counts requests whose path equals `path` exactly; each comparison adds 0 or 1. The query is
  // kept apart in raw_query, so a request for /d?zone=x counts under /d.
  size_t Requests(const net::testing::StandInServer& s, const std::string& path) {
    size_t n = 0;
    for (const auto& r : s.Requests()) n += r.path == path;
    return n;
  }

  // The agents are locals of the test bodies, so they are destroyed before these two members: the
  // directory and the gateway outlast the processes that use them.
  base::TestTempDir dir_;
  net::testing::StandInServer gw_;
};

// Both cases ask for a scrape every 100 ms, and only protect_mode differs. The unclamped case
// shows that the low count of the other comes from the clamp and not from a slow agent.
TEST_F(SettingsE2E, ProtectModeClampsTheScrapeInterval) {
  struct Case {
    const char* top;
    bool clamped;
  };
  for (const Case& c : {Case{"protect_mode = true\n", true}, Case{"protect_mode = false\n", false}}) {
    base::TestTempDir dir;
    net::testing::StandInServer target;
    target.SetDefaultReply({.body = "up_metric 1\n"});
    AgentProcess agent(dir);
    WriteConfIn(agent, gw_.URL(), c.top, "");
    std::ofstream(dir.At("conf.d/prom.conf"))
        << "[[inputs.prom]]\n  urls = [\"" << target.URL() << "/metrics\"]\n"
        << "  interval = \"100ms\"\n";
    agent.Start();
    const absl::Time start = absl::Now();
    ASSERT_TRUE(Eventually([&] { return Requests(target, "/metrics") >= 1; })) << agent.Log();
    if (c.clamped) {
      // At most one scrape a second once clamped; ten a second otherwise.
      absl::SleepFor(absl::Seconds(3));
      // The real elapsed time is used, since waiting for the first scrape adds to the three
      // seconds slept. With 3.4 s the cast gives 3 and the limit is 5 scrapes, where an unclamped
      // agent would make about 34.
      const double seconds = absl::ToDoubleSeconds(absl::Now() - start);
      EXPECT_LE(Requests(target, "/metrics"), static_cast<size_t>(seconds) + 2) << c.top;
    } else {
      EXPECT_TRUE(Eventually([&] { return Requests(target, "/metrics") >= 15; })) << c.top;
    }
    EXPECT_EQ(agent.Stop(), 0);
  }
}

TEST_F(SettingsE2E, TheHostObjectCarriesTheAgentFacts) {
  AgentProcess agent(dir_);
  // The level line has no header of its own because it continues the fixture's [logging] table;
  // [zcx] then opens a new one. Swapping them would put level into [zcx].
  WriteConf(agent, "", "  level = \"debug\"\n[zcx]\n  enable = true\n");
  WriteFile("conf.d/hostobject.conf",
            "[inputs.hostobject]\n  interval = \"1s\"\n  disable_cloud_provider_sync = true\n");
  agent.Start();
  ASSERT_TRUE(WriteLine(agent, "/v1/write/metric", "probe v=1i").ok());
  ASSERT_TRUE(Eventually([&] { return !GatewayPoints(gw_, "/v1/write/object").empty(); }))
      << agent.Log();
  point::PointRef host = GatewayPoints(gw_, "/v1/write/object").front();
  EXPECT_EQ(host->GetS("logging_level"), "debug");
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // fails the is_object check below and prints the message instead of throwing.
  auto msg = nlohmann::json::parse(host->GetS("message").value_or("{}"), nullptr, false);
  ASSERT_TRUE(msg.is_object()) << host->GetS("message").value_or("");
  // `msg` is deliberately usable as non-const here: operator[] then adds null for a missing key,
  // so an absent setting shows up as a failed comparison.
  EXPECT_EQ(msg["config"]["http_listen"], absl::StrCat("127.0.0.1:", agent.port()));
  EXPECT_EQ(msg["config"]["zcx_config"]["enable"], true) << msg["config"].dump();
  EXPECT_EQ(agent.Stop(), 0);
}

TEST_F(SettingsE2E, HTTPRequestFollowsThePipelineSwitches) {
  struct Case {
    const char* label;
    std::string pipeline;
    bool reached;
  };
  // The last case keeps the host on the allow-list, so it proves that the off switch wins over the
  // list.
  const Case cases[] = {
      {"loopback refused by default", "", false},
      {"allow-listed loopback host", "  http_request_host_whitelist = [\"127.0.0.1\"]\n", true},
      {"switched off", "  disable_http_request_func = true\n"
                       "  http_request_host_whitelist = [\"127.0.0.1\"]\n", false},
  };
  for (const Case& c : cases) {
    base::TestTempDir dir;
    net::testing::StandInServer target;
    net::testing::StandInServer gw;
    AgentProcess agent(dir);
    WriteConfIn(agent, gw.URL(), "", "[pipeline]\n" + c.pipeline);
    std::filesystem::create_directories(dir.path() / "pipeline/logging");
    // The script is named after the measurement, app, so the point written below runs it. It sets
    // `reached` in both branches, and the point arrives either way: a refusal is read from the
    // field, not from a point that never comes.
    std::ofstream(dir.At("pipeline/logging/app.p"))
        << "r = http_request(\"GET\", \"" << target.URL() << "/probe\")\n"
        << "if r == nil { add_key(reached, \"no\") } else { add_key(reached, \"yes\") }\n";
    agent.Start();
    ASSERT_TRUE(WriteLine(agent, "/v1/write/logging", "app message=\"m\"").ok());
    ASSERT_TRUE(Eventually([&] { return !GatewayPoints(gw, "/v1/write/logging").empty(); }))
        << c.label << agent.Log();
    point::PointRef got = GatewayPoints(gw, "/v1/write/logging").front();
    EXPECT_EQ(got->GetS("reached"), c.reached ? "yes" : "no") << c.label;
    // The field alone would also say "no" for a request that was sent and failed. Zero requests at
    // the target shows that a refused call never got there, and exactly one shows that the script
    // ran once for the one point.
    EXPECT_EQ(Requests(target, "/probe"), c.reached ? 1u : 0u) << c.label;
    EXPECT_EQ(agent.Stop(), 0);
  }
}

// AES-CBC with PKCS#7 padding, the IV first, base64: the form ENC[aes://...] takes.
std::string Encrypt(const std::string& key, const std::string& plain) {
  // CBC needs an IV of one AES block, 16 bytes. It is put in front of the ciphertext below, so the
  // reader takes it from there.
  const std::string iv = "0123456789abcdef";
  // PKCS#7 adds 1 to 16 bytes, so 32 spare bytes are enough. The 17-byte token of the test below
  // gets a 49-byte buffer, of which 32 are used: Update writes 16 and Final the padded last 16.
  std::string out(plain.size() + 32, '\0');
  int n = 0, tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // OpenSSL reads 16 bytes from the key pointer and is told no length, so `key` must hold at least
  // that many for AES-128.
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + tail);
  std::string b64;
  base::base64::Append(b64, iv + out);
  return b64;
}

TEST_F(SettingsE2E, AnEncryptedInputTokenIsDecryptedAndNeverLogged) {
  const std::string key = "k0123456789abcde", plain = "s3cret-token-7f1e";
  // Must be set before Start, because the agent takes its environment from this process when it is
  // launched.
  base::ScopedEnv env("ENV_CRYPTO_AES_KEY", key.c_str());
  net::testing::StandInServer target;
  target.SetDefaultReply({.body = "up_metric 1\n"});
  AgentProcess agent(dir_);
  // Debug level makes the log as talkative as this test can ask for, which gives the search for
  // the token at the end more to look through.
  WriteConf(agent, "", "  level = \"debug\"\n");
  WriteFile("conf.d/prom.conf",
            absl::StrFormat("[[inputs.prom]]\n  urls = [\"%s/metrics\"]\n  interval = \"1s\"\n"
                            "  [inputs.prom.auth]\n    type = \"bearer_token\"\n"
                            "    token = \"ENC[aes://%s]\"\n",
                            target.URL(), Encrypt(key, plain)));
  agent.Start();
  ASSERT_TRUE(Eventually([&] { return Requests(target, "/metrics") >= 1; })) << agent.Log();
  const auto scrapes = target.Requests();
  EXPECT_EQ(net::HeaderValue(scrapes.front().headers, "Authorization").value_or(""),
            "Bearer " + plain);
  EXPECT_EQ(agent.Stop(), 0);
  // Searched after Stop, so that lines written during the shutdown count too.
  EXPECT_FALSE(absl::StrContains(agent.Log() + testing::ReadAll(dir_.At("error.log")), plain));
}

TEST_F(SettingsE2E, AScriptOfTheGitRepositoryRuns) {
  AgentProcess agent(dir_);
  WriteConf(agent, "",
            "[git_repos]\n  [[git_repos.repo]]\n    enable = true\n"
            "    url = \"http://127.0.0.1/group/conf-repo.git\"\n");
  // The test fills the repository's directory itself, so the script is there without a fetch. The
  // directory's name is the last part of the URL without .git.
  WriteFile("gitrepos/conf-repo/pipeline/logging/app.p", "add_key(from_repo, \"yes\")\n");
  agent.Start();
  ASSERT_TRUE(WriteLine(agent, "/v1/write/logging", "app message=\"m\"").ok());
  ASSERT_TRUE(Eventually([&] { return !GatewayPoints(gw_, "/v1/write/logging").empty(); }))
      << agent.Log();
  EXPECT_EQ(GatewayPoints(gw_, "/v1/write/logging").front()->GetS("from_repo"), "yes");
  EXPECT_EQ(agent.Stop(), 0);
}

TEST_F(SettingsE2E, AggregationRulesOfConfdUploadWithTheDefaultAggregator) {
  AgentProcess agent(dir_);
  WriteConf(agent, "");
  WriteFile("conf.d/aggr/aggr.toml",
            "[[aggregate_rules]]\nname = \"latency\"\ngroup_by = [\"host\"]\n"
            "[aggregate_rules.select]\ncategory = \"metric\"\nmeasurements = [\"http\"]\n"
            "metric_name = [\"latency\"]\n[aggregate_rules.algorithms.avg_latency]\n"
            "method = \"avg\"\nsource_field = \"latency\"\n");
  agent.Start();
  // The point is sent again on each try, so one that arrives before the rules are in force does
  // not fail the test.
  ASSERT_TRUE(Eventually([&] {
    auto r = WriteLine(agent, "/v1/write/metric", "http,host=a latency=10");
    return r.ok() && Requests(gw_, "/v1/aggregate") >= 1;
  })) << agent.Log();
  EXPECT_EQ(agent.Stop(), 0);
}

// The feed records the points the aggregator takes: traces under tail sampling.
TEST_F(SettingsE2E, TheRecorderWritesTheTracesTailSamplingTakes) {
  AgentProcess agent(dir_);
  WriteConf(agent, "",
            absl::StrFormat("[recorder]\n  enabled = true\n  path = \"%s\"\n  encoding = \"v1\"\n",
                            dir_.At("rec")));
  // The rule keeps errors, while the span fed below has status ok. The test is about the recording
  // of what the sampler takes in, not about its verdict.
  WriteFile("conf.d/aggr/tail-sampling.toml",
            "version = 5\n[trace]\n[[trace.sampling_pipeline]]\nname = \"errors\"\n"
            "type = \"condition\"\ncondition = \"{ status = 'error' }\"\naction = \"keep\"\n");
  agent.Start();
  auto recorded = [&] {
    std::error_code ec;
    // Until something is recorded the directory may not exist; with the error code the iterator is
    // then simply at its end, and the next try looks again.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.At("rec"), ec)) {
      if (e.is_regular_file() && absl::StrContains(testing::ReadAll(e.path().string()), "span")) {
        return true;
      }
    }
    return false;
  };
  // The rules load in the background: spans fed before are not taken.
  EXPECT_TRUE(Eventually([&] {
    auto r = WriteLine(agent, "/v1/write/tracing",
                       "span,status=ok trace_id=\"t1\",start_time=10i,duration=5i");
    return r.ok() && recorded();
  }, 300)) << agent.Log();
  EXPECT_TRUE(std::filesystem::exists(dir_.At("rec/tracing")));
  EXPECT_EQ(agent.Stop(), 0);
}

TEST_F(SettingsE2E, ADialTestDateRendersInTheHostZone) {
  base::ScopedEnv tz("TZ", "Asia/Kolkata");
  base::ScopedEnv debug("ENV_INPUT_DIALTESTING_ENABLE_DEBUG_API", "true");
  // The target listens on loopback, so tasks to internal addresses have to be let through.
  base::ScopedEnv internal("ENV_INPUT_DIALTESTING_DISABLE_INTERNAL_NETWORK_TASK", "false");
  net::testing::StandInServer target;
  AgentProcess agent(dir_);
  WriteConf(agent, "");
  agent.Start();
  // In nlohmann's brace lists, pairs that start with a string form an object, and one more pair of
  // braces wraps it in an array: status_code becomes [{"is": "200"}]. Dropping a brace changes the
  // shape of the task.
  nlohmann::json task = {
      {"task_type", "http"},
      {"task",
       {{"name", "t"},
        {"status", "OK"},
        {"url", target.URL() + "/d?zone={{date \"-0700\"}}"},
        {"success_when", {{{"status_code", {{{"is", "200"}}}}}}}}}};
  auto r = agent.Post("/v1/dialtesting/debug", task.dump(), "application/json");
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->status_code, 200) << r->body;
  // Checked without polling: the request must already have been made when the debug call answers.
  ASSERT_EQ(Requests(target, "/d"), 1u) << r->body;
  // Kolkata is at +05:30 all year, so the date of the run does not matter. The sign is left out of
  // the search because a plus may be escaped in a query.
  EXPECT_TRUE(absl::StrContains(target.Requests().front().raw_query, "0530"))
      << target.Requests().front().raw_query;
  EXPECT_EQ(agent.Stop(), 0);
}

}  // namespace settings_e2e
}  // namespace qv::agent
