// The /v1/zcx group: its guard (internal peers and the shared secret), the
// envelope, and the configuration-file operations on a temporary install
// root.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "absl/strings/match.h"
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
#include "httpapi/zcx_stats.h"
#include "httpapi/zcx_workspace.h"
#include "inputs/registry.h"
#include "net/testing/stand_in_server.h"
#include "nlohmann/json.hpp"

namespace qv::httpapi {
namespace {

constexpr char kSecret[] = "s3cret-zcx";

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here; the tests compare with non-empty text.
std::string ReadFile(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

// Gives each test an install root of its own with an empty conf.d, and a router whose guard
// expects kSecret. The registry, the stats source and the workspace UUID are process-wide and not
// reset here, so tests that change them clean up or allow for leftovers themselves.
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

  // Sends the right secret from a loopback peer by default, so the guard lets the request through
  // and the reply comes from the route's handler.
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
  // The raw text of the last info reply. Parsing sorts the keys of an object, so the order in
  // which they were sent can only be checked on this text.
  std::string last_body_;
};

// The request names no path, so an admitted one fails in the handler: status 200 with
// "success":false proves that the guard was passed, while a refusal is a 403 with its own error
// code.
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
    // An empty secret in the table means that the header is left out, not that it is sent empty;
    // NoConfiguredSecretRefusesEveryone sends the empty one.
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
  // This request has both a public address and no secret; the message is the one about the
  // address, and it names the path and the peer.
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
  // The header is present but empty, just like the secret that was never set. A guard that only
  // compared the two would find them equal and admit the request.
  r.headers.emplace_back(std::string(kZCXSecretHeader), "");
  EXPECT_EQ(Serve(*router, std::move(r)).status, 403);
}

// Content is placed into the envelope as ready JSON, and null stands in when there is none. Each
// error field falls back on its own: {400, "", text} keeps its code and message and gets only the
// default errorCode, while {0, "x.y", ""} keeps its errorCode and gets 500 and "server error".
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

// CheckPath returns an empty optional for a good path, hence the negations. The table runs twice,
// first as for reading and then with create_dir, and the verdicts must be the same both times.
TEST_F(ZCXTest, CheckPathKeepsToConfdAndOnlyWritesCreateDirectories) {
  ConfigFiles files(dir_.path().string());
  struct Case {
    std::string path;
    bool ok;
  };
  const std::string root = dir_.path().string();
  // The refused paths each defeat a simpler check. "/elsewhere" + confd_ contains the directory
  // without starting with it, and conf.dx shares its first letters without being inside it. The
  // explicit lengths 19 and 10 keep the zero byte in the string: as a std::string the first ends
  // in .conf, but a C file call would stop at the zero and open quorvel.conf.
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
  // Must come before the second loop, which creates this very directory for the path
  // "//sub/./deeper/b.conf".
  EXPECT_FALSE(std::filesystem::exists(confd_ + "/sub")) << "a check for reading creates nothing";
  for (const Case& c : cases) {
    auto err = files.CheckPath(c.path, &cleaned, /*create_dir=*/true);
    EXPECT_EQ(!err, c.ok) << c.path;
    if (err) {
      EXPECT_EQ(err->ErrorCode, "params.invalid.path_invalid") << c.path;
    }
  }
  // The doubled slash and the "." are cleaned away first, so the directory made is
  // conf.d/sub/deeper; the file itself is not the check's business.
  EXPECT_TRUE(std::filesystem::is_directory(confd_ + "/sub/deeper"));
}

// DoSaveConfig returns an empty optional on success, so ASSERT_FALSE means saved. The steps build
// on each other: the file made first is refused, then replaced, then must survive a bad save.
TEST_F(ZCXTest, SaveRefusesOverwritesAndBadTomlLeavesTheFile) {
  ConfigFiles files(dir_.path().string());
  const std::string file = confd_ + "/cpu.conf";
  ASSERT_FALSE(files.DoSaveConfig({file, "[[inputs.cpu]]\n", true, "cpu", false}));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // configurations carry secrets

  // With the third field true the save is meant for a new file, so an existing one is refused. The
  // same request with the last field true, a few lines down, replaces it.
  auto exists = files.DoSaveConfig({file, "a = 1\n", true, "cpu", false});
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->Code, 400);
  EXPECT_EQ(exists->ErrorCode, "file.path.exists");
  EXPECT_FALSE(files.DoSaveConfig({file, "a = 1\n", true, "cpu", true}));
  EXPECT_EQ(ReadFile(file), "a = 1\n");

  // The table header lacks its closing bracket. The third field is false, so the existing file is
  // no obstacle and the TOML check is what refuses; it has to run before anything is written, or
  // the old content would be lost.
  auto bad = files.DoSaveConfig({file, "[inputs.cpu\n", false, "cpu", false});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->ErrorCode, "toml.format.error");
  EXPECT_EQ(ReadFile(file), "a = 1\n");
}

// The cases run in order on the same directory: mem.conf is deleted by the fourth, which is why
// the fifth, with the same path, finds nothing.
TEST_F(ZCXTest, DeleteNeverRemovesTheMainConfiguration) {
  ConfigFiles files(dir_.path().string());
  std::ofstream(confd_ + "/quorvel.conf") << "main\n";
  std::ofstream(confd_ + "/mem.conf") << "m\n";
  struct Case {
    std::string path;
    std::string error_code;  // "": deleted
    std::string message;
  };
  // "/./quorvel.conf" shows that the main file is recognised by its cleaned path, not by the text
  // of the request. "/../mem.conf" leaves conf.d and fails in the path check, before the question
  // whether the file exists.
  const Case cases[] = {
      {confd_ + "/./quorvel.conf", "file.path.invalid", "Not supporet to delete main conf file"},
      {confd_ + "/none.conf", "file.path.invalid", "The file to be deleted is not existed!"},
      {confd_ + "/../mem.conf", "params.invalid.path_invalid", "invalid param 'path'"},
      {confd_ + "/mem.conf", "", ""},
      {confd_ + "/mem.conf", "file.path.invalid", "The file to be deleted is not existed!"},
  };
  for (const Case& c : cases) {
    auto err = files.DoDeleteConfig("mem", c.path);
    // A successful delete gives no error and is compared as two empty strings.
    EXPECT_EQ(err ? err->ErrorCode : "", c.error_code) << c.path;
    EXPECT_EQ(err ? err->ErrorMsg : "", c.message) << c.path;
  }
  EXPECT_TRUE(std::filesystem::exists(confd_ + "/quorvel.conf"));
}

// The cases depend on their order: the save creates disk.conf, a later GET reads it back and the
// last DELETE removes it. Failures have status 200 as well; only the envelope's code tells them
// apart.
TEST_F(ZCXTest, RoutesAnswerInTheEnvelopeWithStatus200) {
  const std::string file = confd_ + "/disk.conf";
  // A directory whose name ends in .conf passes the path check, so the refusal for it has to come
  // from the attempt to read it.
  std::filesystem::create_directories(confd_ + "/dir.conf");
  struct Case {
    std::string method, path, body;
    std::string want;  // the whole reply body
  };
  // Valid JSON of the wrong shape, a number as path or an array as body, gets the same error as
  // text that is no JSON at all. In the raw strings \n is the two-character JSON escape: it is
  // decoded into a line break for the file and escaped again in the GET reply.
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
  // The file is gone from the disk too, not just reported as deleted.
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The server address is part of the hashed text, so one host gets a different id for each server
// it connects to. The order of the fields and the # between them are fixed by the expected digest;
// changing either changes the id of every agent.
TEST(ZCXInfo, ConnIDHashesServerAndIdentity) {
  ConnIDFields f{"10.0.0.5", "host-a", "linux", "amd64", "wksp_1"};
  // sha256sum of "conn_id#wss://zcx.example/ws#10.0.0.5#host-a#linux#amd64#wksp_1"
  EXPECT_EQ(GetConnID("wss://zcx.example/ws", f),
            "b68a5af82f4f0deb4c715eb8b3954f04e7d68004eb83c2265b3e91b1e2d4ef86");
  EXPECT_NE(GetConnID("wss://other.example/ws", f), GetConnID("wss://zcx.example/ws", f));
}

TEST_F(ZCXTest, InfoCarriesTheDescriptorAndTheZCXSection) {
  // Each call builds a router of its own, because the configuration under test is handed over
  // through HttpServerConf.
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
    // With exceptions off, a body that is not JSON yields a discarded value, so the next line
    // reports it with the text instead of the test ending in a throw.
    auto j = nlohmann::json::parse(got.body, nullptr, false);
    EXPECT_TRUE(j.is_object()) << got.body;
    return j;
  };

  // A default-constructed Config has no ZCX section: it is shown as null, and conn_id stays empty
  // because there is no server to hash.
  auto bare = std::make_shared<config::Config>();
  auto j = info(bare);
  EXPECT_EQ(j["success"], true);
  EXPECT_EQ(j["content"]["config"].dump(), R"({"ZCXConfig":null})");
  const auto& q = j["content"]["quorvel"];
  EXPECT_EQ(q["conn_id"], "");
  EXPECT_EQ(q["workspace_uuid"], "");
  EXPECT_EQ(q["status"], "running");
  EXPECT_EQ(q["version"], "1.92.0");
  // The descriptor's config is a string that holds JSON text, not a nested object, so it is
  // compared with "{}" as text.
  EXPECT_EQ(q["config"], "{}");
  EXPECT_EQ(q["confd_dir"], confd_);
  EXPECT_FALSE(q.contains("log"));  // runtime keys are left out when empty
  EXPECT_FALSE(q.contains("cpu_usage"));
  // Equals the number of keys in the list below; a key added to the descriptor without being
  // listed there fails here.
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
    // The search goes on from the previous key, so one that is sent too early is not found again.
    // The quotes belong to the search text: without them "id" would also match inside
    // "runtime_id".
    const size_t next = last_body_.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << " in order in " << last_body_;
    at = next;
  }

  auto full = std::make_shared<config::Config>(config::DefaultConfig());
  full->ZCXConfig = config::ZCXConfig{true, "wss://zcx.example/ws"};
  // The URL carries a token so that the reply can be checked for masking: it must show the address
  // with ***** in the token's place.
  full->Halvern->URLs = {"https://gw.example?token=tkn_x"};
  j = info(full);
  const auto& d = j["content"]["quorvel"];
  EXPECT_EQ(j["content"]["config"].dump(),
            R"({"ZCXConfig":{"enable":true,"websocket_server":"wss://zcx.example/ws"}})");
  EXPECT_EQ(d["config"], R"({"halvern_url":"https://gw.example?token=*****"})");
  // The address and host name differ from machine to machine, so the expected id is computed from
  // the values in the same reply, with an empty workspace.
  EXPECT_EQ(d["conn_id"],
            GetConnID("wss://zcx.example/ws", {d["ip"], d["host_name"], d["os"], d["arch"], ""}));
  EXPECT_EQ(d["log"], full->Logging->Log);
}

TEST_F(ZCXTest, EveryRouteOfTheGroupRefusesRequestsWithoutTheSecret) {
  std::vector<std::pair<std::string, std::string>> zcx;
  // The paths are taken from the router itself, so a route added to the group later is covered
  // without a change here.
  for (const auto& route : router_->RouteList()) {
    if (route.second.starts_with("/v1/zcx/")) zcx.push_back(route);
  }
  // Without this lower bound an empty list would let the loop below pass without checking
  // anything.
  ASSERT_GE(zcx.size(), 6u);
  EXPECT_NE(std::find(zcx.begin(), zcx.end(), std::pair<std::string, std::string>("GET", "/v1/zcx/stat")),
            zcx.end());
  for (const auto& [method, path] : zcx) {
    for (const char* secret : {"", "wrong"}) {
      // The requests come without a path parameter and with an empty object as body, so a route
      // whose guard is missing would answer 200 in the envelope and not 403.
      Request r = Req(method, path);
      if (*secret != 0) r.headers.emplace_back(std::string(kZCXSecretHeader), secret);
      r.body = "{}";
      Reply got = Serve(*router_, std::move(r));
      EXPECT_EQ(got.status, 403) << method << " " << path << " secret '" << secret << "'";
      EXPECT_NE(got.body.find("quorvel.publicAccessDisabled"), std::string::npos) << got.body;
    }
  }
}

TEST_F(ZCXTest, StatRepliesTheSnapshotWithTheConfigTable) {
  // Only the start of the reply is compared, since the table that follows lists the inputs
  // registered in this process.
  struct Case {
    StatsSource source;
    std::string want_prefix;  // of the whole reply
  };
  // "{ }" must lead straight to config_info with no comma before it. An array, a failing source
  // and no source at all give the same errorCode, and the source's own text "no metrics" does not
  // reach the reply.
  const Case cases[] = {
      {[] { return std::string(R"({"version":"1.92.0","uptime":"1s"})"); },
       R"({"success":true,"content":{"version":"1.92.0","uptime":"1s","config_info":{"inputs":)"},
      {[] { return std::string("{ }"); },
       R"({"success":true,"content":{"config_info":{"inputs":)"},
      {[] { return absl::StatusOr<std::string>(absl::InternalError("no metrics")); },
       R"({"success":false,"content":null,"errorCode":"server.error","code":500,)"
       R"("message":"server error"})"},
      {[] { return std::string("[1]"); },
       R"({"success":false,"content":null,"errorCode":"server.error")"},
      {nullptr, R"({"success":false,"content":null,"errorCode":"server.error")"},
  };
  for (const Case& c : cases) {
    SetStatsSource(c.source);
    Reply got = Call("GET", "/v1/zcx/stat");
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.body.starts_with(c.want_prefix)) << got.body;
    if (got.body.starts_with(R"({"success":true)")) {
      auto j = nlohmann::json::parse(got.body);
      EXPECT_TRUE(j["content"]["config_info"]["quorvel"].is_object())
          << "the main file's entry is created on the first status request";
    }
  }
  // The source is process-wide; clearing it keeps the last case from leaking into other tests.
  SetStatsSource(nullptr);
}

// The path check has to look at where a link leads and not only at its text, since each of these
// paths is spelled as if it were inside conf.d.
TEST_F(ZCXTest, LinksLeadingOutOfConfdAreRefusedForReadWriteAndDelete) {
  base::TestTempDir outside;
  const std::string secret_file = outside.At("secret.conf");
  std::ofstream(secret_file) << "token = \"x\"\n";
  std::ofstream(confd_ + "/real.conf") << "[[inputs.cpu]]\n";
  std::filesystem::create_symlink(secret_file, confd_ + "/out.conf");
  std::filesystem::create_symlink(outside.path(), confd_ + "/outdir");
  // The target does not exist yet, so a check that only resolves existing files could miss it, and
  // a write through the link would then create none.conf outside.
  std::filesystem::create_symlink(outside.At("none.conf"), confd_ + "/dangling.conf");
  std::filesystem::create_symlink(confd_ + "/real.conf", confd_ + "/alias.conf");
  ConfigFiles files(dir_.path().string());

  struct Case {
    std::string path;
    bool allowed;
  };
  // In outdir/new/deeper.conf neither the file nor its directory exists; the link above them is
  // what must be noticed, before a save creates the missing directory on the other side.
  const Case cases[] = {
      {confd_ + "/out.conf", false},
      {confd_ + "/outdir/secret.conf", false},
      {confd_ + "/outdir/new/deeper.conf", false},
      {confd_ + "/dangling.conf", false},
      {confd_ + "/alias.conf", true},  // a link that stays inside
      {confd_ + "/real.conf", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = files.DoGetConfig(c.path);
    // DoGetConfig returns either the content or an error; a null pointer here means that it was
    // read.
    auto* read_err = std::get_if<ResponseError>(&read);
    auto save_err = files.DoSaveConfig({c.path, "a = 2\n", false, "", false});
    if (c.allowed) {
      EXPECT_EQ(read_err, nullptr);
      EXPECT_FALSE(save_err);
      // Allowed paths skip the delete, so alias.conf does not lose its target real.conf before
      // that has its own turn.
      continue;
    }
    ASSERT_NE(read_err, nullptr);
    EXPECT_EQ(read_err->ErrorCode, "params.invalid.path_invalid");
    ASSERT_TRUE(save_err);
    EXPECT_EQ(save_err->ErrorCode, "params.invalid.path_invalid");
    auto delete_err = files.DoDeleteConfig("", c.path);
    ASSERT_TRUE(delete_err);
    EXPECT_EQ(delete_err->ErrorCode, "params.invalid.path_invalid");
  }
  // The error codes alone do not prove that nothing happened. The file outside keeps its text,
  // neither a directory nor a link target was created there, and the refused delete left the link
  // itself in place.
  EXPECT_EQ(ReadFile(secret_file), "token = \"x\"\n");
  EXPECT_FALSE(std::filesystem::exists(outside.At("new")));
  EXPECT_FALSE(std::filesystem::exists(outside.At("none.conf")));
  EXPECT_TRUE(std::filesystem::is_symlink(confd_ + "/out.conf"));
}

// The least an input needs to be registered, so that the test can use a name which no real input
// shares; Run does nothing.
class ProbeInput final : public inputs::Input {
 public:
  std::string Catalog() const override { return "probe"; }
  void Run() override {}
  std::string SampleConfig() const override { return "[[inputs.zcx_probe]]\n"; }
};

TEST_F(ZCXTest, SavesAndDeletesAreRecordedInTheConfigTable) {
  // The registry outlives the test, so a repeated run in the same process finds the name taken and
  // must not add it again.
  if (!inputs::DefaultRegistry().GetCreator("zcx_probe")) {
    inputs::DefaultRegistry().Add("zcx_probe", [] { return std::make_shared<ProbeInput>(); });
  }
  ConfigFiles files(dir_.path().string());
  const std::string file = confd_ + "/zcx_probe.conf";
  // Takes a fresh copy of the table at each call and reduces it to pairs of path and Loaded, which
  // compare with ==. An input that is not in the table gives an empty list, the same as one
  // without paths.
  auto paths = [&] {
    std::vector<std::pair<std::string, int>> out;
    auto info = inputs::DefaultRegistry().ConfigInfo();
    if (auto it = info.Inputs.find("zcx_probe"); it != info.Inputs.end()) {
      for (const auto& p : it->second.ConfigPaths) out.emplace_back(p.Path, p.Loaded);
    }
    return out;
  };
  ASSERT_FALSE(files.DoSaveConfig({file, "[[inputs.zcx_probe]]\n", true, "zcx_probe", false}));
  EXPECT_EQ(paths(), (std::vector<std::pair<std::string, int>>{{file, 2}}));
  // A save refused for bad TOML must neither add a second entry nor alter the one from the good
  // save.
  ASSERT_TRUE(files.DoSaveConfig({file, "not toml [", false, "zcx_probe", false}));
  EXPECT_EQ(paths(), (std::vector<std::pair<std::string, int>>{{file, 2}}));
  ASSERT_FALSE(files.DoDeleteConfig("zcx_probe", file));
  EXPECT_TRUE(paths().empty());
}

// Runs SetWorkspace against a canned reply and checks three things per case: the query body that
// was sent, the resulting status and the UUID stored afterwards.
TEST(ZCXWorkspace, LookupReadsTheFirstUUIDOfTheReply) {
  struct Case {
    std::vector<std::string> tokens;
    WorkspaceReply reply;
    std::string want_error;  // "": OK
    std::string want_uuid;
    std::string want_body;   // "": no query made
  };
  // Empty tokens are dropped, and with none left no query is made and the result is still OK. The
  // keys match in any letter case (content, Content, CONTENT). Of two entries the first one
  // counts, so wksp_2 wins over x. An empty list or an empty UUID is no error, but Content given
  // as an object is. A quote inside a token must arrive escaped.
  const Case cases[] = {
      {{}, {}, "", "", ""},
      {{"", ""}, {}, "", "", ""},
      {{"", "tkn_b"}, {200, R"({"content":[{"token":{"ws_uuid":"wksp_1"}}]})"}, "", "wksp_1",
       R"({"token":["tkn_b"]})"},
      {{"tkn_a"}, {200, R"({"Content":[{"Token":{"ws_uuid":"wksp_2"}},{"Token":{"ws_uuid":"x"}}]})"},
       "", "wksp_2", R"({"token":["tkn_a"]})"},
      {{"tkn_a"}, {200, R"({"CONTENT":[]})"}, "", "", R"({"token":["tkn_a"]})"},
      {{"tkn_a"}, {200, R"({"Content":[{"Token":{"ws_uuid":""}}]})"}, "", "", R"({"token":["tkn_a"]})"},
      {{"tkn_a"}, {403, "denied"}, "workspace query failed: denied", "", R"({"token":["tkn_a"]})"},
      {{"tkn_a"}, {200, "<html>"}, "unmarshal response body", "", R"({"token":["tkn_a"]})"},
      {{"tkn_a"}, {200, R"({"Content":{"Token":1}})"}, "unmarshal response body", "",
       R"({"token":["tkn_a"]})"},
      {{"tkn_a"}, {0, "", absl::UnavailableError("connection refused")},
       "workspace query failed: connection refused", "", R"({"token":["tkn_a"]})"},
      {{"a\"b"}, {200, "{}"}, "", "", R"({"token":["a\"b"]})"},
  };
  for (const Case& c : cases) {
    // The UUID is process-wide; one left by the previous case would hide a lookup that stored
    // nothing.
    ResetWorkspaceUUID();
    // Stays empty unless the callback runs, which is how the cases without a usable token show
    // that no query was made.
    std::string sent;
    absl::Status s = SetWorkspace(c.tokens, [&](std::string body) {
      sent = body;
      return c.reply;
    });
    SCOPED_TRACE(c.reply.body);
    EXPECT_EQ(sent, c.want_body);
    if (c.want_error.empty()) {
      EXPECT_TRUE(s.ok()) << s;
    } else {
      EXPECT_TRUE(absl::StrContains(s.message(), c.want_error)) << s;
    }
    EXPECT_EQ(WorkspaceUUID(), c.want_uuid);
  }
  ResetWorkspaceUUID();
}

TEST_F(ZCXTest, InfoLearnsTheWorkspaceOnceFromTheGateway) {
  net::testing::StandInServer gateway;
  // The first lookup is refused and the next one succeeds, so a single test shows both that a
  // failure is not remembered and that a success is.
  gateway.Script("/v1/workspace",
                 {{.status = 403, .body = "denied"},
                  {.body = R"({"content":[{"token":{"ws_uuid":"wksp_7"}}]})"}});
  auto cfg = std::make_shared<config::Config>(config::DefaultConfig());
  // The token in this URL is the one the workspace query must send; the last check of the test
  // finds it in the request body.
  cfg->Halvern->URLs = {gateway.URL() + "?token=tkn_0123456789"};
  // Keeps the test quick should a failed request be tried again.
  cfg->Halvern->RetryDelay = absl::Milliseconds(1);
  ASSERT_TRUE(cfg->Halvern->Init().ok());
  cfg->ZCXConfig = config::ZCXConfig{true, "wss://zcx.example/ws"};
  HttpServerConf conf;
  conf.install_dir = dir_.path().string();
  conf.zcx_secret = kSecret;
  conf.api.disable_whitelist = true;
  conf.main_config = cfg;
  auto router = SetupRouter(&conf);
  ResetWorkspaceUUID();
  auto info = [&] {
    Request r = Req("GET", "/v1/zcx/info");
    r.headers.emplace_back(std::string(kZCXSecretHeader), kSecret);
    Reply got = Serve(*router, std::move(r));
    EXPECT_EQ(got.status, 200);
    return nlohmann::json::parse(got.body)["content"]["quorvel"];
  };

  auto first = info();  // the gateway fails: the reply goes out regardless
  EXPECT_EQ(first["workspace_uuid"], "");
  const size_t asked = gateway.RequestCount();
  // Proves that the empty UUID came from a failed query and not from one never made. The counts
  // are only compared with each other, so retries do not upset the test.
  ASSERT_GE(asked, 1u);
  auto second = info();
  EXPECT_EQ(second["workspace_uuid"], "wksp_7");
  // The workspace is one of the hashed fields, so conn_id changes as soon as the UUID is known;
  // both must be right in the same reply.
  EXPECT_EQ(second["conn_id"], GetConnID("wss://zcx.example/ws", {second["ip"], second["host_name"],
                                                                  second["os"], second["arch"],
                                                                  "wksp_7"}));
  const size_t after = gateway.RequestCount();
  EXPECT_GT(after, asked);
  info();
  EXPECT_EQ(gateway.RequestCount(), after) << "a known workspace is not asked for again";
  const auto reqs = gateway.Requests();
  EXPECT_EQ(reqs.back().body, R"({"token":["tkn_0123456789"]})");
  // Clears the learnt UUID, or later info replies in this process would carry wksp_7.
  ResetWorkspaceUUID();
}

}  // namespace
}  // namespace qv::httpapi
