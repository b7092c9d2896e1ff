// HTTPS against the loopback stand-in with a certificate made at test time.
#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "net/cli.h"
#include "net/testing/stand_in_server.h"

namespace qv::net {
namespace {

class HTTPS : public ::testing::Test {
 protected:
  // server_ takes the address of cert_, and cert_ is made in dir_, so the three members must keep
  // their declaration order; destruction then runs the other way, server first.
  HTTPS() : cert_(testing::MakeTestCert(dir_.path().string())), server_(&cert_) {}

  // Makes a new client for each call, so no test that uses it can pass on a connection pooled by
  // an earlier fetch.
  absl::StatusOr<Response> Fetch(std::optional<TLSSettings> tls) {
    Options o = NewOptions();
    o.TLSClientConfig = std::move(tls);
    Request r;
    r.url = server_.URL() + "/secure";
    return Cli(&o)->Do(r);
  }

  base::TestTempDir dir_;
  testing::TestCert cert_;
  testing::StandInServer server_;
};

TEST_F(HTTPS, VerifiedWithTheTestCA) {
  auto res = Fetch(TLSSettings{.root_ca_pems = {cert_.cert_pem}});
  ASSERT_TRUE(res.ok()) << res.status();
  EXPECT_EQ(res->status_code, 200);
  // A server_name replaces the URL's host in the certificate check, so this needs the certificate
  // to cover localhost as well.
  auto by_name = Fetch(TLSSettings{.root_ca_pems = {cert_.cert_pem}, .server_name = "localhost"});
  EXPECT_TRUE(by_name.ok()) << by_name.status();
}

TEST_F(HTTPS, RefusedWithoutTheCA) {
  auto res = Fetch(std::nullopt);
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.status().message().find("certificate"), std::string::npos) << res.status();
  // The handshake fails before Send runs, so the server never sees a request.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(HTTPS, RefusedOnHostNameMismatch) {
  // The test root is trusted here, which leaves the name as the only thing that can fail.
  auto res = Fetch(TLSSettings{.root_ca_pems = {cert_.cert_pem}, .server_name = "other.example"});
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.status().message().find("hostname mismatch"), std::string::npos) << res.status();
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(HTTPS, InsecureSkipVerifyAcceptsAnyCertificateAndReusesTheSession) {
  auto cli = [&] {
    Options o = NewOptions();
    o.TLSClientConfig = TLSSettings{.insecure_skip_verify = true};
    return Cli(&o);
  }();
  Request r;
  r.url = server_.URL() + "/a";
  ASSERT_TRUE(cli->Do(r).ok());
  ASSERT_TRUE(cli->Do(r).ok());
  // The first answer was read to its end, so its connection went back to the pool and the second
  // request took it without a new handshake.
  EXPECT_EQ(server_.ConnectionCount(), 1);
}

// The client's TLS settings are loaded at its first TLS connection: settings
// that do not load leave plain HTTP working and fail every HTTPS request.
TEST_F(HTTPS, SettingsThatDoNotLoadFailOnlyTheTLSRequests) {
  Options o = NewOptions();
  o.TLSClientConfig = TLSSettings{.root_ca_pems = {"not a certificate"}};
  auto cli = Cli(&o);
  testing::StandInServer plain;
  Request r;
  r.url = plain.URL() + "/plain";
  auto res = cli->Do(r);
  ASSERT_TRUE(res.ok()) << res.status();
  r.url = server_.URL() + "/secure";
  // The second round checks that the error is remembered: the transport loads its context once and
  // returns the stored failure from then on.
  for (int i = 0; i < 2; ++i) {
    res = cli->Do(r);
    ASSERT_FALSE(res.ok());
    EXPECT_NE(res.status().message().find("tls: CA: "), std::string::npos) << res.status();
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace qv::net
