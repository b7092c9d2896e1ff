#include "config/main_conf_sample.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/tomllib_oracle.h"

namespace qv::config {
namespace {

TEST(MainConfSampleTest, FillsTheDomainOnce) {
  std::string text = MainConfSample("example.com");
  EXPECT_NE(text.find("\"https://openway.example.com?token=<your-token>\""), std::string::npos);
  EXPECT_EQ(text.find('%'), std::string::npos);
}

// The sample and DefaultConfig agree on every value they share, apart from
// the differences the sample is meant to have.
TEST(MainConfSampleTest, AgreesWithDefaultConfig) {
  if (!TomllibAvailable()) GTEST_SKIP() << "python3 with tomllib is not installed";
  TomllibResult sample = ParseWithTomllib(MainConfSample("not-set"));
  ASSERT_TRUE(sample.ok) << sample.error;
  TomllibResult defaults = ParseWithTomllib(RenderTOML(DefaultConfig()));
  ASSERT_TRUE(defaults.ok) << defaults.error;

  nlohmann::json want = defaults.doc;
  want["default_enabled_inputs"] = {"cpu", "disk", "diskio", "host_processes", "hostobject",
                                    "mem", "net",  "swap",   "system"};
  want["global_host_tags"] = {{"ip", "$quorvel_ip"}, {"host", "$quorvel_hostname"}};
  want["recorder"]["category"] = want["recorder"]["categories"];
  want["crypto"] = {{"aes_key", ""}, {"aes_Key_file", ""}};
  for (const char* key : {"interval"}) want.erase(key);
  for (const char* key : {"listen_socket", "disable_whitelist", "tls"}) {
    want["http_api"].erase(key);
  }
  want.erase("apm_inject");
  for (const char* key : {"disable_http_request_func", "http_request_disable_internal_net"}) {
    want["pipeline"].erase(key);
  }
  for (const char* key : {"path", "categories"}) want["recorder"].erase(key);
  for (const char* key : {"endpoints", "timeout", "max_raw_body_size"}) {
    want["aggregator"].erase(key);
  }
  EXPECT_EQ(sample.doc, want) << "sample:\n" << sample.doc.dump(2) << "\nwant:\n" << want.dump(2);
}

}  // namespace
}  // namespace qv::config
