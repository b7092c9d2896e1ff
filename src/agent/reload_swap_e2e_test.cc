// What a reload of the built agent replaces instead of adding to: the
// gateway host stays watched once however often the agent reloads; uploads
// take the reloaded gateway client, so a global tag posted after a reload
// reaches the sinker's tag header; and with TLS the listeners stay while
// the key pair is read again, so writers see no refused connection.
#include <atomic>
#include <filesystem>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "agent/e2e_fixture.h"
#include "net/options.h"

namespace qv::agent {
namespace {

using testing::AgentProcess;
using testing::Eventually;

constexpr char kSwapSecret[] = "zcx_e2e_secret_0123456789";

class ReloadSwapE2E : public ::testing::Test {
 protected:
  std::string Zcx() const { return absl::StrCat("[zcx]\n  secret = \"", kSwapSecret, "\"\n"); }

  bool Reload() { return testing::ZCXReload(agent_, kSwapSecret, *http_); }

  std::string Get(const std::string& path) {
    auto r = agent_.Post(path, "", "", "GET");
    return r.ok() ? r->body : "";
  }

  // The tag header of the gateway's upload that carries the point of `run`.
  std::string TagHeaderOf(const std::string& run) {
    for (const auto& r : gw_.Requests()) {
      if (r.path != "/v1/write/metric") continue;
      auto pts = testing::DecodeGatewayBody(r);
      if (!pts.ok()) continue;
      for (const auto& p : *pts) {
        if (p->GetTag("run") != run) continue;
        auto h = net::HeaderValue(r.headers, "X-Global-Tags");
        return h ? std::string(*h) : "<none>";
      }
    }
    return "";
  }

  base::TestTempDir dir_;
  net::testing::StandInServer gw_;
  AgentProcess agent_{dir_};
  std::shared_ptr<net::Client> http_ = net::Cli(nullptr);
};

TEST_F(ReloadSwapE2E, TheGatewayHostStaysWatchedOnceOverReloads) {
  agent_.WriteConf(gw_.URL(), "", Zcx());
  agent_.Start();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Reload()) << agent_.Log();
  const std::string m = Get("/metrics");
  EXPECT_TRUE(absl::StrContains(m, "\nquorvel_dns_domain_total 1\n")) << m;
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

TEST_F(ReloadSwapE2E, ATagPostedAfterAReloadReachesTheNextUpload) {
  agent_.WriteConf(gw_.URL(), "  enable_sinker = true\n", Zcx());
  agent_.Start();
  ASSERT_EQ(agent_.Post("/v1/global/host/tags?zone=a", "", "")->status_code, 200);
  ASSERT_EQ(agent_.Post("/v1/write/metric", "m,run=before f=1i\n", "")->status_code, 200);
  ASSERT_TRUE(Eventually([&] { return !TagHeaderOf("before").empty(); })) << agent_.Log();
  EXPECT_TRUE(absl::StrContains(TagHeaderOf("before"), "zone=a")) << TagHeaderOf("before");

  ASSERT_TRUE(Reload()) << agent_.Log();
  ASSERT_EQ(agent_.Post("/v1/global/host/tags?rack=r1", "", "")->status_code, 200);
  ASSERT_EQ(agent_.Post("/v1/write/metric", "m,run=after f=1i\n", "")->status_code, 200);
  ASSERT_TRUE(Eventually([&] { return !TagHeaderOf("after").empty(); })) << agent_.Log();
  const std::string header = TagHeaderOf("after");
  EXPECT_TRUE(absl::StrContains(header, "rack=r1")) << header;
  EXPECT_TRUE(absl::StrContains(header, "zone=a")) << header;
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

// 10 reloads while 8 clients write over TLS, each request on a connection
// of its own; the certificate is renewed before the last reload, and new
// connections get the renewed one.
TEST_F(ReloadSwapE2E, ATLSReloadRefusesNoConnection) {
  const std::string certs = dir_.At("certs"), next = dir_.At("next");
  std::filesystem::create_directories(certs);
  std::filesystem::create_directories(next);
  net::testing::TestCert cert = net::testing::MakeTestCert(certs, "localhost");
  net::testing::TestCert renewed = net::testing::MakeTestCert(next, "localhost");
  agent_.WriteConf(gw_.URL(), "", Zcx(),
                   absl::StrFormat("[http_api.tls]\n  cert = \"%s\"\n  privkey = \"%s\"\n",
                                   cert.cert_file, cert.key_file));
  auto client_for = [](std::vector<std::string> roots) {
    net::Options o;
    o.TLSClientConfig = net::TLSSettings{.root_ca_pems = std::move(roots)};
    return net::Cli(&o);
  };
  agent_.UseTLS(client_for({cert.cert_pem}));
  http_ = client_for({cert.cert_pem, renewed.cert_pem});
  agent_.Start();

  std::atomic<bool> stop{false};
  std::atomic<int> ok{0}, failed{0};
  std::mutex mu;
  std::string first_failure;
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      auto cli = client_for({cert.cert_pem, renewed.cert_pem});
      for (int i = 0; !stop; ++i) {
        net::Request req;
        req.method = "POST";
        req.url = agent_.URL("/v1/write/metric");
        req.headers.push_back({"Connection", "close"});
        req.body = absl::StrFormat("tls,w=%d v=%di\n", w, i);
        auto r = cli->Do(std::move(req));
        if (r.ok() && r->status_code == 200) {
          ++ok;
          continue;
        }
        ++failed;
        std::lock_guard lock(mu);
        if (first_failure.empty()) {
          first_failure = r.ok() ? absl::StrCat(r->status_code, " ", r->body)
                                 : std::string(r.status().message());
        }
      }
    });
  }
  int reloaded = 0;
  for (int i = 0; i < 9; ++i) reloaded += Reload() ? 1 : 0;
  // A renewed pair in the same files: connections made after the reload
  // are served with it.
  for (const char* ext : {".crt", ".key"}) {
    std::filesystem::copy_file(next + "/localhost" + ext, certs + "/localhost" + ext,
                               std::filesystem::copy_options::overwrite_existing);
  }
  reloaded += Reload() ? 1 : 0;
  const int ok_before_renewal = ok;
  ASSERT_TRUE(Eventually([&] { return ok > ok_before_renewal + 8; }));
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(reloaded, 10) << agent_.Log();
  EXPECT_GT(ok, 0);
  EXPECT_EQ(failed, 0) << first_failure;

  auto renewed_client = client_for({renewed.cert_pem});
  net::Request req;
  req.url = agent_.URL("/v1/ping");
  auto r = renewed_client->Do(std::move(req));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->status_code, 200);
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

}  // namespace
}  // namespace qv::agent
