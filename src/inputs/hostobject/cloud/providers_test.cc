#include "inputs/hostobject/cloud/providers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "base/test_log_capture.h"
#include "inputs/hostobject/cloud/detect.h"
#include "inputs/hostobject/cloud/testing_meta_host.h"

namespace qv::inputs::hostobject::cloud {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::MetaHost;

// Each row spells out ten keys; Full adds the other three to reach the thirteen of a record.
struct RecordCase {
  std::string provider;
  CloudRecord want;  // the keys other than cloud_provider, description, instance_status
};

// Takes `want` by value and completes the copy. The result is compared as a whole map, so a
// missing or surplus key fails as well as a wrong value.
CloudRecord Full(const std::string& provider, CloudRecord want) {
  for (const char* k : {"description", "instance_status"}) want[k] = "-";
  want["cloud_provider"] = provider;
  return want;
}

TEST(CloudRecords, EachProviderFromItsService) {
  // A "-" in a row is a key that the provider's routine does not set. The newline in the azure
  // address and the trailing blanks in the hwcloud lists are expected output: the first is not
  // trimmed, and the second come from ListMembers, which ends every entry with a blank.
  const std::vector<RecordCase> cases = {
      {"aliyun",
       {{"instance_id", "i-bp1abc"},
        {"instance_name", "-"},
        {"instance_type", "ecs.g6.large"},
        {"instance_charge_type", "-"},
        {"instance_network_type", "vpc"},
        {"security_group_id", "-"},
        {"private_ip", "172.16.0.10"},
        {"zone_id", "cn-hangzhou-i"},
        {"region", "cn-hangzhou"},
        {"project_id", "-"}}},
      {"aws",
       {{"instance_id", "i-0abc"},
        {"instance_name", "-"},
        {"instance_type", "t3.micro"},
        {"instance_charge_type", "-"},
        {"instance_network_type", "-"},
        {"security_group_id", "default web"},
        {"private_ip", "10.0.0.5"},
        {"zone_id", "use1-az4"},
        {"region", "us-east-1"},
        {"project_id", "-"}}},
      {"tencent",
       {{"instance_id", "ins-abc"},
        {"instance_name", "web-1"},
        {"instance_type", "S5.MEDIUM4"},
        {"instance_charge_type", "POSTPAID_BY_HOUR"},
        {"instance_network_type", "-"},
        {"security_group_id", "sg-1"},
        {"private_ip", "10.1.0.2"},
        {"zone_id", "ap-guangzhou-3"},
        {"region", "ap-guangzhou"},
        {"project_id", "-"}}},
      {"azure",
       {{"instance_id", "02aab8a4-74ef"},
        {"instance_name", "vm1"},
        {"instance_type", "Standard_B1s"},
        {"instance_charge_type", "-"},
        {"instance_network_type", "-"},
        {"security_group_id", "-"},
        {"private_ip", "10.2.0.4\n"},
        {"zone_id", "1"},
        {"region", "westeurope"},
        {"project_id", "-"}}},
      {"hwcloud",
       {{"instance_id", "f3c2-77"},
        {"instance_name", "ecs-1"},
        {"instance_type", "s6.small.1"},
        {"instance_charge_type", "-"},
        {"instance_network_type", "vpc vpc "},
        {"security_group_id", "sg-hw"},
        {"private_ip", "192.168.0.5 "},
        {"zone_id", "cn-north-4a"},
        {"region", "cn-north-4"},
        {"project_id", "-"}}},
      {"volcengine",
       {{"instance_id", "i-vc1"},
        {"instance_name", "vc-host"},
        {"instance_type", "ecs.g1.large"},
        {"instance_charge_type", "PostPaid"},
        {"instance_network_type", "-"},
        {"security_group_id", "sg-vc"},
        {"private_ip", "172.20.0.3"},
        {"zone_id", "cn-beijing-a"},
        {"region", "cn-beijing"},
        {"project_id", "-"}}},
      {"gcp",
       {{"instance_id", "4520"},
        {"instance_name", "gce-1"},
        {"instance_type", "e2-medium"},
        {"instance_charge_type", "-"},
        {"instance_network_type", "-"},
        {"security_group_id", "-"},
        {"private_ip", "10.128.0.2"},
        {"zone_id", "us-central1-a"},
        {"region", "us-central1"},
        {"project_id", "my-proj"}}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.provider);
    // Server and client are new for each case, so the requests checked below belong to this
    // provider alone.
    MetaHost host(c.provider);
    MetaClient client;
    absl::StatusOr<CloudRecord> r = SyncCloudInfo(c.provider, host.Settings(), client);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(*r, Full(c.provider, c.want));
    // Each service's own request header, and no connection left open.
    for (const auto& req : host.Server().Requests()) {
      if (c.provider == "gcp") {
        EXPECT_EQ(net::HeaderValue(req.headers, "Metadata-Flavor"), "Google");
      }
      if (c.provider == "azure") {
        EXPECT_EQ(net::HeaderValue(req.headers, "Metadata"), "true");
        // Holds for both azure reads, the JSON document and the plain-text address, since each
        // writes the version into its own URL.
        EXPECT_THAT(req.raw_query, HasSubstr("api-version=2021-02-01"));
      }
      EXPECT_EQ(net::HeaderValue(req.headers, "Connection"), "close");
    }
  }
}

TEST(CloudRecords, ConfiguredBaseURLAndUnknownNames) {
  MetaHost host("aliyun");
  // Starting from addresses that do not answer shows that the value below can only have come
  // through the meta_url entry.
  CloudSettings s = testing::NowhereSettings();
  // The path is part of the entry because BaseURL returns it as it stands and appends nothing.
  s.meta_url["aliyun"] = host.URL() + "/latest/meta-data";
  MetaClient client;
  absl::StatusOr<CloudRecord> r = SyncCloudInfo("aliyun", s, client);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->at("instance_id"), "i-bp1abc");

  // Names are matched exactly, so other capitals, an empty name and an unlisted name all fail
  // alike. A call that succeeded would have an empty message and fail the comparison.
  for (const char* bad : {"AWS", "Aliyun", "", "volcEcs"}) {
    absl::StatusOr<CloudRecord> u = SyncCloudInfo(bad, s, client);
    EXPECT_EQ(u.status().message(), absl::StrCat("unknown cloud_provider: ", bad));
  }
}

// Bad answers give "-" (or the tables' empty value) and never fail the record.
TEST(CloudRecords, BadAnswers) {
  // One row replaces the answer of a single path and names the one key to look at; the provider's
  // other paths keep their normal answers.
  struct Case {
    std::string name, provider, path, body;
    int status;
    std::string key, want;
  };
  // 300 << 10 is 307200 bytes, more than the client accepts, so the row using it expects "-".
  const std::string big(300 << 10, 'x');
  // The rows pin down where "-" and the empty text part ways. An empty 200 answer is kept as "",
  // while an error status gives "-" for a table read but "" for the azure address. For hwcloud, a
  // network document that is empty or malformed gives "-", and one with empty lists gives "". In
  // the wrong-type azure row, the 7 in vmId makes TextMembers give up, so instance_id keeps its
  // "-".
  const std::vector<Case> cases = {
      {"server error", "aliyun", "/latest/meta-data/region-id", "x", 500, "region", "-"},
      {"empty answer is a value", "aliyun", "/latest/meta-data/region-id", "", 200, "region", ""},
      {"answer too large", "aliyun", "/latest/meta-data/region-id", big, 200, "region", "-"},
      {"multi-line", "tencent", "/latest/meta-data/instance-name", "a\nb\n", 200, "instance_name",
       "a b "},
      {"azure no compute", "azure", "/metadata/instance", R"({"network":{}})", 200, "region", "-"},
      {"azure malformed", "azure", "/metadata/instance", R"({"compute":)", 200, "instance_id", "-"},
      {"azure member of wrong type", "azure", "/metadata/instance", R"({"compute":{"vmId":7}})",
       200, "instance_id", "-"},
      {"azure address fails", "azure",
       "/metadata/instance/network/interface/0/ipv4/ipAddress/0/privateIpAddress", "", 404,
       "private_ip", ""},
      {"hwcloud malformed network", "hwcloud", "/openstack/latest/network_data.json", "{", 200,
       "instance_network_type", "-"},
      {"hwcloud empty network", "hwcloud", "/openstack/latest/network_data.json", "", 200,
       "private_ip", "-"},
      {"hwcloud empty lists", "hwcloud", "/openstack/latest/network_data.json",
       R"({"networks":[],"links":[]})", 200, "instance_network_type", ""},
      {"hwcloud malformed instance", "hwcloud", "/openstack/latest/meta_data.json", "[1]", 200,
       "zone_id", "-"},
      {"gcp zone without dash", "gcp", "/computeMetadata/v1/instance/zone", "zones/local", 200,
       "region", "-"},
      {"gcp zone missing", "gcp", "/computeMetadata/v1/instance/zone", "", 404, "region", "-"},
      {"gcp answer trimmed", "gcp", "/computeMetadata/v1/instance/name", "  n1 \n", 200,
       "instance_name", "n1"},
      {"volcengine mac not a mac", "volcengine", "/latest/mac", "../../x", 200, "security_group_id",
       "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetaHost host(c.provider);
    host.Serve(c.path, c.body, c.status);
    auto capture = std::make_shared<base::CaptureWriter>();
    auto log = std::make_shared<base::Logger>("hostobject");
    // The client logs into the capture, which lets the test read the messages back afterwards.
    log->SetSugar(base::CaptureHandle(capture, base::LogLevel::kDebug, "hostobject"));
    MetaClient client({.log = log});
    absl::StatusOr<CloudRecord> r = SyncCloudInfo(c.provider, host.Settings(), client);
    // Bad answers must never turn into an error status, whatever they do to the value.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->at(c.key), c.want);
    // Rows with status 200 are judged by value alone; only an error status has to leave this
    // message.
    if (c.status != 200) {
      EXPECT_THAT(capture->Messages(), Contains(HasSubstr("got status code")));
    }
  }
}

TEST(CloudRecords, AWSTokenExchange) {
  struct Case {
    std::string name;
    absl::Duration ttl;
    std::string want_ttl;
    bool warn;
  };
  // Five minutes is 300 seconds and is sent as given. Seven hours is 25200 seconds, above the
  // six-hour bound, so 21600 is sent with a warning; zero is replaced by the bound in the same
  // way.
  const std::vector<Case> cases = {
      {"interval", absl::Minutes(5), "300", false},
      {"above the bound", absl::Hours(7), "21600", true},
      {"zero", absl::ZeroDuration(), "21600", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetaHost host("aws");
    CloudSettings s = host.Settings();
    s.aws_imds_v2 = true;
    s.token_ttl = c.ttl;
    auto capture = std::make_shared<base::CaptureWriter>();
    auto log = std::make_shared<base::Logger>("hostobject");
    log->SetSugar(base::CaptureHandle(capture, base::LogLevel::kDebug, "hostobject"));
    MetaClient client({.log = log});
    absl::StatusOr<CloudRecord> r = SyncCloudInfo("aws", s, client);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->at("region"), "us-east-1");
    // Token requests are PUTs and metadata reads are the rest, so the method is enough to count
    // them apart.
    int puts = 0, gets = 0;
    for (const auto& req : host.Server().Requests()) {
      if (req.method == "PUT") {
        ++puts;
        EXPECT_EQ(req.path, "/latest/api/token");
        EXPECT_EQ(net::HeaderValue(req.headers, "X-aws-ec2-metadata-token-ttl-seconds"),
                  c.want_ttl);
      } else {
        ++gets;
        EXPECT_EQ(net::HeaderValue(req.headers, "X-aws-ec2-metadata-token"), "tok-123");
      }
    }
    EXPECT_EQ(puts, gets);  // one token per read
    // One read for each of the six paths in SyncAWS, which with a token apiece makes twelve
    // requests in all.
    EXPECT_EQ(gets, 6);
    bool warned = false;
    for (const auto& m : capture->Messages()) {
      // Kept as a flag, not a count, because a token is fetched for each read and the warning may
      // repeat.
      warned = warned || m == "token ttl must be between 0 and 6h0m0s";
    }
    EXPECT_EQ(warned, c.warn);
  }
  // Without a token the read goes out without the header.
  MetaHost host("aws");
  // The token request is refused, yet the record call below still has to succeed.
  host.Serve("/latest/api/token", "", 403);
  CloudSettings s = host.Settings();
  s.aws_imds_v2 = true;
  MetaClient client;
  ASSERT_TRUE(SyncCloudInfo("aws", s, client).ok());
  for (const auto& req : host.Server().Requests()) {
    if (req.method == "GET") {
      EXPECT_FALSE(net::HeaderValue(req.headers, "X-aws-ec2-metadata-token"));
    }
  }
}

TEST(CloudDetection, PicksTheHostsProviderInOrder) {
  for (const std::string& p : ProviderOrder()) {
    SCOPED_TRACE(p);
    MetaHost host(p);
    MetaClient client;
    absl::StatusOr<std::string> got = SetCloudProvider(host.Settings(), client);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, p);
  }
}

TEST(CloudDetection, AWSAndHuaweiSplit) {
  struct Case {
    std::string name;
    std::string host;
    bool imds_v2, ipv6, token_required;
    std::string want;
  };
  // By default aws and hwcloud share one address and the path /latest/meta-data, and aws is tried
  // first, so the first row checks that a hwcloud host is not taken for aws. The IPv6 switch is
  // off in all rows; the next test covers it.
  const std::vector<Case> cases = {
      {"huawei: aws has no zone id", "hwcloud", false, false, false, "hwcloud"},
      {"aws plain", "aws", false, false, false, "aws"},
      {"aws with tokens", "aws", true, false, true, "aws"},
      {"aws needs tokens, tokens off", "aws", false, false, true,
       "did not match any cloud provider"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetaHost host(c.host);
    if (c.token_required) {
      // Token-less reads are refused; the stand-in cannot tell, so the
      // token-less case scripts the refusal itself.
      if (!c.imds_v2) {
        // Every path of the aws tree now answers 401, so no aws read can yield an instance id.
        for (const auto& [path, body] : testing::ProviderTree("aws")) host.Serve(path, "", 401);
      }
    }
    CloudSettings s = host.Settings();
    s.aws_imds_v2 = c.imds_v2;
    s.aws_ipv6 = c.ipv6;
    MetaClient client;
    absl::StatusOr<std::string> got = SetCloudProvider(s, client);
    // Folds both outcomes into one text, so `want` holds either a provider name or the error
    // message.
    EXPECT_EQ(got.ok() ? *got : std::string(got.status().message()), c.want);
  }
}

TEST(CloudDetection, IPv6ZoneCheckOverAConfiguredEntry) {
  // Records come from the configured URL; with tokens on, the zone check of
  // detection asks the IPv6 address.
  MetaHost records("aws");
  // A second server keeps the counts apart: what arrives here was sent to the IPv6 address and not
  // to the configured URL.
  MetaHost v6("aws");
  CloudSettings s = testing::NowhereSettings();
  s.meta_url["aws"] = records.URL() + "/latest/meta-data";
  // Needed for the count below: without this entry AWSAuthConfig would build the token URL from
  // the IPv6 address, and token requests would land on `v6` too.
  s.meta_token_url["aws"] = records.URL() + "/latest/api/token";
  s.addresses.aws_ipv6 = v6.URL();
  s.aws_imds_v2 = true;
  s.aws_ipv6 = true;
  MetaClient client;
  absl::StatusOr<std::string> got = SetCloudProvider(s, client);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "aws");
  // Exactly one request, the zone check; the record reads of detection went to the configured URL.
  ASSERT_EQ(v6.Server().RequestCount(), 1u);
  EXPECT_EQ(v6.Server().Requests()[0].path, "/latest/meta-data/placement/availability-zone-id");
  absl::StatusOr<CloudRecord> r = SyncCloudInfo("aws", s, client);
  // Still one: building the record leaves the IPv6 address alone, because the meta_url entry comes
  // before the aws_ipv6 switch in BaseURL.
  EXPECT_EQ(v6.Server().RequestCount(), 1u);
  EXPECT_EQ(r->at("zone_id"), "use1-az4");
}

TEST(CloudDetection, NoProviderAnswers) {
  // Every address refuses: each provider costs one read.
  MetaClient client;
  absl::StatusOr<std::string> got = SetCloudProvider(testing::NowhereSettings(), client);
  EXPECT_EQ(got.status().message(), "did not match any cloud provider");

  // A service that answers 404 everywhere: one probe read per provider.
  MetaHost host("none");
  CloudSettings s = testing::NowhereSettings();
  // Fills all five addresses in declaration order; since they are equal, every provider ends up at
  // the same counting server.
  s.addresses = {host.URL(), host.URL(), host.URL(), host.URL(), host.URL()};
  got = SetCloudProvider(s, client);
  EXPECT_EQ(got.status().message(), "did not match any cloud provider");
  // Seven requests for seven providers. This shows that a probe stops at the missing instance id;
  // a full aliyun record alone would take six reads.
  EXPECT_EQ(host.Server().RequestCount(), ProviderOrder().size());
}

TEST(CloudDetection, SignalsEndAReadInFlight) {
  // A service that never answers, and a client without a time limit of its
  // own: only the signal can end the read.
  for (bool use_exit : {false, true}) {
    SCOPED_TRACE(use_exit ? "exit" : "stop");
    net::testing::StandInServer silent;
    // The answer is an hour away and the client's limit below is two hours, so neither can end the
    // read within the test.
    silent.SetDefaultReply({.delay = absl::Hours(1)});
    CloudSettings s = testing::NowhereSettings();
    // aliyun is first in ProviderOrder, so the very first read of detection is the one that hangs.
    s.addresses.aliyun = silent.URL();
    // Declared before the client and the thread that use them, so they are destroyed after both.
    base::Sem stop, exit;
    auto capture = std::make_shared<base::CaptureWriter>();
    auto log = std::make_shared<base::Logger>("hostobject");
    log->SetSugar(base::CaptureHandle(capture, base::LogLevel::kDebug, "hostobject"));
    MetaClient client({.timeout = absl::Hours(2), .stop = &stop, .exit = &exit, .log = log});
    // Waits until the server has seen the request, so the signal hits a read in flight and not one
    // that has yet to start.
    std::jthread closer([&] {
      while (silent.RequestCount() == 0) std::this_thread::yield();
      (use_exit ? exit : stop).Close();
    });
    absl::StatusOr<std::string> got = SetCloudProvider(s, client);
    ASSERT_TRUE(got.ok());
    // An interrupted detection is OK with an empty name, which sets it apart from the error for no
    // match.
    EXPECT_EQ(*got, "");
    EXPECT_THAT(capture->Messages(),
                Contains(use_exit ? "hostobject exit on sem" : "hostobject return on sem"));
    // Later reads do not touch the network.
    EXPECT_EQ(client.metaGet(silent.URL() + "/x"), "-");
    // The count is still that of the interrupted read, so the call above returned "-" without
    // sending anything.
    EXPECT_EQ(silent.RequestCount(), 1u);
  }
}

// The sockets of this host that are connecting (SYN_SENT) to `port`.
int ConnectingTo(int port) {
  // If the table cannot be opened no line is read and the count is 0, which the caller's ASSERT_GT
  // then reports.
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  // In /proc/net/tcp the state follows directly after the remote address, and ports are in hex, so
  // port 8080 looks like ":1F90 02 ". A local port is followed by the remote address instead and
  // does not match.
  const std::string want =
      absl::AsciiStrToUpper(absl::StrCat(":", absl::Hex(port, absl::kZeroPad4), " 02 "));
  int n = 0;
  while (std::getline(tcp, line)) {
    if (absl::AsciiStrToUpper(line).find(want) != std::string::npos) ++n;
  }
  return n;
}

TEST(CloudDetection, SignalsEndAConnectInFlight) {
  // A listener whose accept queue is full drops new connection requests,
  // so a connect to it stays pending, as one to a black-holed metadata
  // address does.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port stays zero from the initializer, so bind picks a free one.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  // A backlog of 0 leaves hardly any room, and nothing here calls accept, so the queue stays full
  // once filled.
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof(a);
  // Reads the chosen port back into `a`, which the fillers below also use as their target.
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so connect returns at once even when the handshake cannot finish; the sockets
    // are kept open to hold their places.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    fillers.push_back(fd);
  }
  // Some fillers are themselves still connecting; this baseline lets the thread below tell the
  // client's attempt from theirs.
  const int before = ConnectingTo(port);
  ASSERT_GT(before, 0) << "the accept queue did not fill";
  CloudSettings s = testing::NowhereSettings();
  s.addresses.aliyun = absl::StrCat("http://127.0.0.1:", port);
  base::Sem stop;
  MetaClient client({.timeout = absl::Hours(2), .stop = &stop});
  // One connecting socket more than the baseline means the client's own connect is pending, and
  // only then is the signal given.
  std::jthread closer([&] {
    while (ConnectingTo(port) <= before) std::this_thread::yield();
    stop.Close();
  });
  absl::StatusOr<std::string> got = SetCloudProvider(s, client);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "");
  // Joined by hand so that the thread is done counting before the sockets are closed; its
  // destructor would join only after that.
  closer.join();
  for (int fd : fillers) close(fd);
  close(listener);
}

}  // namespace
}  // namespace qv::inputs::hostobject::cloud
