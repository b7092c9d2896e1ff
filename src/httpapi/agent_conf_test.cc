// The [http_api] section as the server reads it.
#include "httpapi/agent_conf.h"

#include <fstream>

#include "base/test_temp_dir.h"
#include "gtest/gtest.h"

namespace qv::httpapi {
namespace {

// Most expectations compare with a default-constructed APIOptions, so changing one of those
// defaults does not break the test. The listen address and the zero body budget are spelled out
// and must be updated along with the defaults.
TEST(AgentConf, ZeroValuesKeepTheServerDefaults) {
  config::APIConfig api;
  APIOptions o = APIOptionsFromConfig(api);
  const APIOptions defaults;
  EXPECT_EQ(o.listen, "localhost:9529");
  EXPECT_EQ(o.read_timeout, defaults.read_timeout);
  EXPECT_EQ(o.read_header_timeout, defaults.read_header_timeout);
  EXPECT_EQ(o.write_timeout, defaults.write_timeout);
  EXPECT_EQ(o.idle_timeout, defaults.idle_timeout);
  EXPECT_EQ(o.request_rate_limit_ttl, defaults.request_rate_limit_ttl);
  EXPECT_EQ(o.max_body_bytes_total, 0);
  EXPECT_FALSE(o.TLSConfigured());
}

TEST(AgentConf, SectionValuesAreCarriedOver) {
  config::APIConfig api;
  api.Listen = "0.0.0.0:9530";
  api.ListenSocket = "/run/q.sock";
  // The two timeouts differ, as do the rate and burst below, so values carried to the wrong field
  // would be noticed.
  api.ReadTimeout = absl::Seconds(3);
  api.IdleTimeout = absl::Seconds(7);
  api.PublicAPIs = config::StringList{"/v1/write/metric"};
  api.AllowedCORSOrigins = config::StringList{"https://a.example"};
  api.RequestRateLimit = 20;
  api.RequestRateLimitBurst = 40;
  api.DisableWhitelist = true;
  // 256 MiB, or 268435456 bytes; the operand is widened before the shift to match the 64-bit
  // field.
  api.MaxBodyBytesTotal = int64_t{256} << 20;
  // Missing files still count as configured: the server must not fall back
  // to serving that listener in the clear.
  api.TLSConf = config::TLSConfig{"/nonexistent/cert.pem", "/nonexistent/key.pem"};
  APIOptions o = APIOptionsFromConfig(api);
  EXPECT_EQ(o.listen, "0.0.0.0:9530");
  EXPECT_EQ(o.listen_socket, "/run/q.sock");
  EXPECT_EQ(o.read_timeout, absl::Seconds(3));
  EXPECT_EQ(o.idle_timeout, absl::Seconds(7));
  EXPECT_EQ(o.public_apis, std::vector<std::string>{"/v1/write/metric"});
  EXPECT_EQ(o.allowed_cors_origins, std::vector<std::string>{"https://a.example"});
  EXPECT_EQ(o.request_rate_limit, 20);
  EXPECT_EQ(o.request_rate_limit_burst, 40);
  EXPECT_TRUE(o.disable_whitelist);
  EXPECT_EQ(o.max_body_bytes_total, int64_t{256} << 20);
  EXPECT_TRUE(o.TLSConfigured());
}

TEST(AgentConf, ServerConfFromTheWholeRecord) {
  base::TestTempDir dir;
  // The default record must come with its logging and API sections present, since the lines below
  // dereference both.
  auto cfg = std::make_shared<config::Config>(config::DefaultConfig());
  // Set only at the top level of the record, to show that this flag alone reaches the API options.
  cfg->Disable404PageDeprecated = true;
  cfg->Logging->AccessLog = "stdout";
  // A rate of zero means no limiter is built, hence the null pointer expected below.
  cfg->HTTPAPI->RequestRateLimit = 0;
  HttpServerConf conf = ServerConfFromConfig(cfg, dir.path().string());
  EXPECT_TRUE(conf.api.disable_404page);
  EXPECT_EQ(conf.access_log, "stdout");
  EXPECT_EQ(conf.req_limiter, nullptr);
  EXPECT_EQ(conf.zcx_secret, "");  // no file: remote control stays shut
  EXPECT_EQ(conf.install_dir, dir.path().string());
}

TEST(AgentConf, ZCXSecretIsReadFromTheFile) {
  base::TestTempDir dir;
  const std::string path = dir.At("quorvel.conf");
  struct Case {
    std::string text, want;
  };
  // In order: a proper string, a section without the key, a value of the wrong type, and text that
  // does not parse. The last three all read as no secret.
  const Case cases[] = {
      {"[zcx]\nsecret = \"k1\"\n", "k1"},
      {"[zcx]\nenable = true\n", ""},
      {"[zcx]\nsecret = 5\n", ""},
      {"[zcx\n", ""},
  };
  for (const Case& c : cases) {
    // The temporary stream truncates the file left by the previous case and is closed at the end
    // of this statement, so the text is on disk before it is read back.
    std::ofstream(path) << c.text;
    EXPECT_EQ(ZCXSecretFromFile(path), c.want) << c.text;
  }
}

}  // namespace
}  // namespace qv::httpapi
