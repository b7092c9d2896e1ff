// The /v1/zcx group: its guard (internal peers and the shared secret), the
// envelope, and the configuration-file operations on a temporary install
// root.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/test_temp_dir.h"
#include "config/config.h"
#include "gtest/gtest.h"
#include "httpapi/api_metrics.h"
#include "httpapi/route_registry.h"
#include "httpapi/router_testing.h"
#include "httpapi/setup_router.h"
#include "httpapi/zcx_config_files.h"
#include "httpapi/zcx_info.h"
#include "httpapi/zcx_reply.h"
#include "httpapi/zcx_routes.h"
#include "nlohmann/json.hpp"

namespace qv::httpapi {
namespace {

constexpr char kSecret[] = "s3cret-zcx";

std::string ReadFile(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

class ZCXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAPIMetrics();
    CleanHTTPHandler();
    confd_ = dir_.At("conf.d");
    std::filesystem::create_directories(confd_);
    HttpServerConf conf;
    conf.install_dir = dir_.path().string();
    conf.zcx_secret = kSecret;
    conf.api.disable_whitelist = true;  // the guard alone decides here
    router_ = SetupRouter(&conf);
  }

  Reply Call(std::string method, std::string path, std::string body = "",
             std::string peer = "127.0.0.1") {
    Request r = Req(std::move(method), std::move(path), std::move(peer));
    r.headers.emplace_back(std::string(kZCXSecretHeader), kSecret);
    r.body = std::move(body);
    return Serve(*router_, std::move(r));
  }

  base::TestTempDir dir_;
  std::string confd_;
  std::shared_ptr<const Router> router_;
  std::string last_body_;
};

TEST_F(ZCXTest, GuardAdmitsInternalPeersWithTheSecretOnly) {
  struct Case {
    std::string peer;
    std::string forwarded;  // X-Forwarded-For
    std::string secret;
    bool admitted;
  };
  const Case cases[] = {
      {"127.0.0.1", "", kSecret, true},
      {"10.1.2.3", "", kSecret, true},
      {"172.31.0.9", "", kSecret, true},
      {"192.168.7.7", "", kSecret, true},
      {"169.254.1.1", "", kSecret, true},
      {"::1", "", kSecret, true},
      {"fe80::1", "", kSecret, true},
      {"fd00::5", "", kSecret, true},
      {"::ffff:192.168.1.1", "", kSecret, true},
      {"172.32.0.1", "", kSecret, false},
      {"203.0.113.5", "", kSecret, false},
      {"203.0.113.5", "127.0.0.1", kSecret, false},  // forwarding is not believed
      {"2001:db8::1", "", kSecret, false},
      {"@", "", kSecret, false},  // unix socket: no address
      {"127.0.0.1", "", "", false},
      {"127.0.0.1", "", "s3cret-zcX", false},
      {"127.0.0.1", "", "s3cret", false},
  };
  for (const Case& c : cases) {
    Request r = Req("GET", "/v1/zcx/config", c.peer);
    if (!c.forwarded.empty()) r.headers.emplace_back("X-Forwarded-For", c.forwarded);
    if (!c.secret.empty()) r.headers.emplace_back(std::string(kZCXSecretHeader), c.secret);
    Reply got = Serve(*router_, std::move(r));
    SCOPED_TRACE(c.peer + " " + c.secret);
    if (c.admitted) {
      EXPECT_EQ(got.status, 200);
      EXPECT_NE(got.body.find("\"success\":false"), std::string::npos) << got.body;
    } else {
      EXPECT_EQ(got.status, 403);
      EXPECT_NE(got.body.find("quorvel.publicAccessDisabled"), std::string::npos) << got.body;
    }
  }
  Reply outside = Serve(*router_, Req("GET", "/v1/zcx/config", "203.0.113.5"));
  EXPECT_NE(outside.body.find("api /v1/zcx/config disabled from IP 203.0.113.5, only internal "
                              "network allowed"),
            std::string::npos)
      << outside.body;
}

TEST_F(ZCXTest, NoConfiguredSecretRefusesEveryone) {
  HttpServerConf conf;
  conf.install_dir = dir_.path().string();
  auto router = SetupRouter(&conf);
  Request r = Req("GET", "/v1/zcx/config");
  r.headers.emplace_back(std::string(kZCXSecretHeader), "");
  EXPECT_EQ(Serve(*router, std::move(r)).status, 403);
}

TEST(ZCXReply, EnvelopeKeysAndFailureDefaults) {
  EXPECT_EQ(ZCXSuccessBody(),
            R"({"success":true,"content":null,"errorCode":"","code":200,"message":""})");
  EXPECT_EQ(ZCXSuccessBody(R"({"path":"x"})"),
            R"({"success":true,"content":{"path":"x"},"errorCode":"","code":200,"message":""})");
  EXPECT_EQ(ZCXFailBody(), R"({"success":false,"content":null,"errorCode":"server.error",)"
                           R"("code":500,"message":"server error"})");
  EXPECT_EQ(ZCXFailBody(ResponseError{400, "", "read request body error"}),
            R"({"success":false,"content":null,"errorCode":"server.error",)"
            R"("code":400,"message":"read request body error"})");
  EXPECT_EQ(ZCXFailBody(ResponseError{0, "x.y", ""}),
            R"({"success":false,"content":null,"errorCode":"x.y","code":500,)"
            R"("message":"server error"})");
}

TEST_F(ZCXTest, CheckPathKeepsToConfdAndOnlyWritesCreateDirectories) {
  ConfigFiles files(dir_.path().string());
  struct Case {
    std::string path;
    bool ok;
  };
  const std::string root = dir_.path().string();
  const Case cases[] = {
      {"", false},
      {"conf.d/a.conf", false},
      {confd_, false},
      {confd_ + "/a.conf", true},
      {confd_ + "//sub/./deeper/b.conf", true},
      {confd_ + "/../a.conf", false},
      {confd_ + "/x/../../../etc/passwd.conf", false},
      {"/elsewhere" + confd_ + "/a.conf", false},
      {confd_ + "/a.toml", false},
      {confd_ + "/a.conf/", true},  // cleaned to .../a.conf
      {root + "/conf.dx/a.conf", false},
      {confd_ + std::string("/quorvel.conf\0.conf", 19), false},
      {confd_ + std::string("/a\0/b.conf", 10), false},
  };
  std::string cleaned;
  for (const Case& c : cases) EXPECT_EQ(!files.CheckPath(c.path, &cleaned), c.ok) << c.path;
  EXPECT_FALSE(std::filesystem::exists(confd_ + "/sub")) << "a check for reading creates nothing";
  for (const Case& c : cases) {
    auto err = files.CheckPath(c.path, &cleaned, /*create_dir=*/true);
    EXPECT_EQ(!err, c.ok) << c.path;
    if (err) {
      EXPECT_EQ(err->ErrorCode, "params.invalid.path_invalid") << c.path;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(confd_ + "/sub/deeper"));
}

TEST_F(ZCXTest, SaveRefusesOverwritesAndBadTomlLeavesTheFile) {
  ConfigFiles files(dir_.path().string());
  const std::string file = confd_ + "/cpu.conf";
  ASSERT_FALSE(files.DoSaveConfig({file, "[[inputs.cpu]]\n", true, "cpu", false}));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // configurations carry secrets

  auto exists = files.DoSaveConfig({file, "a = 1\n", true, "cpu", false});
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->Code, 400);
  EXPECT_EQ(exists->ErrorCode, "file.path.exists");
  EXPECT_FALSE(files.DoSaveConfig({file, "a = 1\n", true, "cpu", true}));
  EXPECT_EQ(ReadFile(file), "a = 1\n");

  auto bad = files.DoSaveConfig({file, "[inputs.cpu\n", false, "cpu", false});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->ErrorCode, "toml.format.error");
  EXPECT_EQ(ReadFile(file), "a = 1\n");
}

TEST_F(ZCXTest, DeleteNeverRemovesTheMainConfiguration) {
  ConfigFiles files(dir_.path().string());
  std::ofstream(confd_ + "/quorvel.conf") << "main\n";
  std::ofstream(confd_ + "/mem.conf") << "m\n";
  struct Case {
    std::string path;
    std::string error_code;  // "": deleted
    std::string message;
  };
  const Case cases[] = {
      {confd_ + "/./quorvel.conf", "file.path.invalid", "Not supporet to delete main conf file"},
      {confd_ + "/none.conf", "file.path.invalid", "The file to be deleted is not existed!"},
      {confd_ + "/../mem.conf", "params.invalid.path_invalid", "invalid param 'path'"},
      {confd_ + "/mem.conf", "", ""},
      {confd_ + "/mem.conf", "file.path.invalid", "The file to be deleted is not existed!"},
  };
  for (const Case& c : cases) {
    auto err = files.DoDeleteConfig("mem", c.path);
    EXPECT_EQ(err ? err->ErrorCode : "", c.error_code) << c.path;
    EXPECT_EQ(err ? err->ErrorMsg : "", c.message) << c.path;
  }
  EXPECT_TRUE(std::filesystem::exists(confd_ + "/quorvel.conf"));
}

TEST_F(ZCXTest, RoutesAnswerInTheEnvelopeWithStatus200) {
  const std::string file = confd_ + "/disk.conf";
  std::filesystem::create_directories(confd_ + "/dir.conf");
  struct Case {
    std::string method, path, body;
    std::string want;  // the whole reply body
  };
  const Case cases[] = {
      {"GET", "/v1/zcx/config", "",
       R"({"success":false,"content":null,"errorCode":"params.invalid.path_invalid",)"
       R"("code":500,"message":"invalid param 'path'"})"},
      {"POST", "/v1/zcx/saveConfig", "{not json",
       R"({"success":false,"content":null,"errorCode":"param.json.invalid",)"
       R"("code":400,"message":"body invalid json format"})"},
      {"POST", "/v1/zcx/saveConfig", R"({"path":1})",
       R"({"success":false,"content":null,"errorCode":"param.json.invalid",)"
       R"("code":400,"message":"body invalid json format"})"},
      {"POST", "/v1/zcx/saveConfig",
       R"({"path":")" + file + R"(","config":"[[inputs.disk]]\n","isNew":true})",
       R"({"success":true,"content":{"path":")" + file +
           R"("},"errorCode":"","code":200,"message":""})"},
      {"GET", "/v1/zcx/config?path=" + file, "",
       R"({"success":true,"content":"[[inputs.disk]]\n","errorCode":"","code":200,"message":""})"},
      {"GET", "/v1/zcx/config?path=" + confd_ + "/missing.conf", "",
       R"({"success":false,"content":null,"errorCode":"invalid.path",)"
       R"("code":500,"message":"invalid path"})"},
      {"GET", "/v1/zcx/config?path=" + confd_ + "/dir.conf", "",
       R"({"success":false,"content":null,"errorCode":"invalid.path",)"
       R"("code":500,"message":"invalid path"})"},
      {"DELETE", "/v1/zcx/config", "[]",
       R"({"success":false,"content":null,"errorCode":"param.json.invalid",)"
       R"("code":400,"message":"body invalid json format"})"},
      {"DELETE", "/v1/zcx/config", R"({"path":")" + file + R"(","inputName":"disk"})",
       R"({"success":true,"content":null,"errorCode":"","code":200,"message":""})"},
  };
  for (const Case& c : cases) {
    Reply got = Call(c.method, c.path, c.body);
    EXPECT_EQ(got.status, 200) << c.method << " " << c.path;
    EXPECT_EQ(got.body, c.want) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(got.Header("Content-Type"), "application/json");
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ZCXInfo, ConnIDHashesServerAndIdentity) {
  ConnIDFields f{"10.0.0.5", "host-a", "linux", "amd64", "wksp_1"};
  // sha256sum of "conn_id#wss://zcx.example/ws#10.0.0.5#host-a#linux#amd64#wksp_1"
  EXPECT_EQ(GetConnID("wss://zcx.example/ws", f),
            "b68a5af82f4f0deb4c715eb8b3954f04e7d68004eb83c2265b3e91b1e2d4ef86");
  EXPECT_NE(GetConnID("wss://other.example/ws", f), GetConnID("wss://zcx.example/ws", f));
}

TEST_F(ZCXTest, InfoCarriesTheDescriptorAndTheZCXSection) {
  auto info = [&](std::shared_ptr<config::Config> cfg) {
    HttpServerConf conf;
    conf.install_dir = dir_.path().string();
    conf.zcx_secret = kSecret;
    conf.api.disable_whitelist = true;
    conf.main_config = std::move(cfg);
    auto router = SetupRouter(&conf);
    Request r = Req("GET", "/v1/zcx/info");
    r.headers.emplace_back(std::string(kZCXSecretHeader), kSecret);
    Reply got = Serve(*router, std::move(r));
    EXPECT_EQ(got.status, 200);
    last_body_ = got.body;
    auto j = nlohmann::json::parse(got.body, nullptr, false);
    EXPECT_TRUE(j.is_object()) << got.body;
    return j;
  };

  auto bare = std::make_shared<config::Config>();
  auto j = info(bare);
  EXPECT_EQ(j["success"], true);
  EXPECT_EQ(j["content"]["config"].dump(), R"({"ZCXConfig":null})");
  const auto& q = j["content"]["quorvel"];
  EXPECT_EQ(q["conn_id"], "");
  EXPECT_EQ(q["workspace_uuid"], "");
  EXPECT_EQ(q["status"], "running");
  EXPECT_EQ(q["version"], "1.92.0");
  EXPECT_EQ(q["config"], "{}");
  EXPECT_EQ(q["confd_dir"], confd_);
  EXPECT_FALSE(q.contains("log"));  // runtime keys are left out when empty
  EXPECT_FALSE(q.contains("cpu_usage"));
  EXPECT_EQ(q.size(), 23u) << q.dump();
  // Keys go out in the descriptor's order, conn_id after workspace_uuid.
  size_t at = 0;
  for (const char* key : {"\"id\"",
                          "\"runtime_id\"",
                          "\"arch\"",
                          "\"host_name\"",
                          "\"os\"",
                          "\"version\"",
                          "\"ip\"",
                          "\"start_time\"",
                          "\"updated_at\"",
                          "\"run_in_container\"",
                          "\"run_mode\"",
                          "\"usage_cores\"",
                          "\"workspace_uuid\"",
                          "\"conn_id\"",
                          "\"status\"",
                          "\"upgradable\"",
                          "\"url\"",
                          "\"global_host_tags_string\"",
                          "\"config\"",
                          "\"data_dir\"",
                          "\"confd_dir\"",
                          "\"pipeline_dir\"",
                          "\"install_dir\""}) {
    const size_t next = last_body_.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << " in order in " << last_body_;
    at = next;
  }

  auto full = std::make_shared<config::Config>(config::DefaultConfig());
  full->ZCXConfig = config::ZCXConfig{true, "wss://zcx.example/ws"};
  full->Halvern->URLs = {"https://gw.example?token=tkn_x"};
  j = info(full);
  const auto& d = j["content"]["quorvel"];
  EXPECT_EQ(j["content"]["config"].dump(),
            R"({"ZCXConfig":{"enable":true,"websocket_server":"wss://zcx.example/ws"}})");
  EXPECT_EQ(d["config"], R"({"halvern_url":"https://gw.example?token=tkn_x"})");
  EXPECT_EQ(d["conn_id"],
            GetConnID("wss://zcx.example/ws", {d["ip"], d["host_name"], d["os"], d["arch"], ""}));
  EXPECT_EQ(d["log"], full->Logging->Log);
}

}  // namespace
}  // namespace qv::httpapi
