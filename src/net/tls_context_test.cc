// Which settings share the system-bundle context and which get their own.
#include "net/tls_context.h"

#include "absl/strings/match.h"
#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "net/testing/stand_in_server.h"

namespace qv::net {
namespace {

class ClientTLSContextTest : public ::testing::Test {
 protected:
  base::TestTempDir dir_;
  // Must stay below dir_: members are initialised in declaration order, and the certificate is
  // made under that directory's path.
  testing::TestCert cert_ = testing::MakeTestCert(dir_.path().string());
};

TEST_F(ClientTLSContextTest, OnlyDefaultVerificationSharesTheSystemContext) {
  struct Case {
    const char* name;
    std::optional<TLSSettings> settings;
    // Whether the settings should yield the same context object as no settings at all.
    bool shared;
  };
  const Case cases[] = {
      {"no settings", std::nullopt, true},
      {"empty settings", TLSSettings{}, true},
      {"server name only", TLSSettings{.server_name = "localhost"}, true},
      {"insecure", TLSSettings{.insecure_skip_verify = true}, false},
      {"own roots", TLSSettings{.root_ca_pems = {cert_.cert_pem}}, false},
      {"client key pair", TLSSettings{.cert_pem = cert_.cert_pem, .key_pem = cert_.key_pem}, false},
  };
  auto system = ClientTLSContext(std::nullopt);
  ASSERT_TRUE(system.ok()) << system.status();
  for (const Case& c : cases) {
    auto first = ClientTLSContext(c.settings);
    auto second = ClientTLSContext(c.settings);
    ASSERT_TRUE(first.ok() && second.ok()) << c.name << ": " << first.status();
    // Compares the shared pointers, so equal means the very same context, not one with equal
    // settings.
    EXPECT_EQ(*first == *system, c.shared) << c.name;
    // Both results are still held here, so a context built twice cannot land on a freed address
    // and look shared.
    EXPECT_EQ(*first == *second, c.shared) << c.name;
  }
}

TEST_F(ClientTLSContextTest, SettingsThatDoNotLoadAreErrors) {
  struct Case {
    TLSSettings settings;
    const char* prefix;
  };
  // The last two cases fail at different steps under one prefix: "not a key" is reached after the
  // certificate has loaded, while "not a certificate" stops Build before the valid key is tried.
  const Case cases[] = {
      {TLSSettings{.root_ca_pems = {"not a certificate"}}, "tls: CA: "},
      {TLSSettings{.cert_pem = cert_.cert_pem, .key_pem = "not a key"}, "tls: key pair: "},
      {TLSSettings{.cert_pem = "not a certificate", .key_pem = cert_.key_pem}, "tls: key pair: "},
  };
  for (const Case& c : cases) {
    auto ctx = ClientTLSContext(c.settings);
    ASSERT_FALSE(ctx.ok()) << c.prefix;
    EXPECT_TRUE(absl::StartsWith(ctx.status().message(), c.prefix)) << ctx.status();
  }
}

}  // namespace
}  // namespace qv::net
