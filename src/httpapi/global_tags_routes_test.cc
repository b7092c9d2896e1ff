// The global tag routes: the three maps, the election switch, container mode
// and the main file on a temporary install root.
#include "httpapi/global_tags_routes.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/global_tags.h"
#include "base/install_paths.h"
#include "base/test_temp_dir.h"
#include "config/config.h"
#include "config/toml_reader.h"
#include "gtest/gtest.h"
#include "httpapi/api_metrics.h"
#include "httpapi/route_registry.h"
#include "httpapi/router_testing.h"
#include "httpapi/setup_router.h"
#include "metrics/test_gather.h"
#include "nlohmann/json.hpp"

namespace qv::httpapi {
namespace {

std::string ReadFile(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

// A rewrite goes through a temporary file and a rename, so the path gets a new inode each time. An
// equal inode before and after a request therefore means the file was not written at all, which
// comparing the text could not show. A path that cannot be read gives 0.
ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The tag maps, the container switch, the handler factory and the routes' configuration are
// process-wide, so each test starts by clearing the maps and the switch and ends by putting back
// the switch, the factory and the configuration.
class TagRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAPIMetrics();
    CleanHTTPHandler();
    base::ClearGlobalHostTags();
    base::ClearGlobalElectionTags();
    base::Switches().DockerMode = false;
    std::filesystem::create_directories(dir_.At("conf.d"));
    main_ = dir_.At("conf.d/quorvel.conf");
    // A file as the installer writes it, with settings of its own.
    config::Config file_cfg = config::DefaultConfig();
    // "keep" is in the file but never in the running maps, so a merge into the file can be told
    // from a copy of the maps over it.
    file_cfg.GlobalHostTags = config::StringMap{{"keep", "1"}};
    file_cfg.HTTPAPI->Listen = "0.0.0.0:9530";
    file_cfg.Halvern->URLs = {"https://gw.example/v1?token=tkn_0123"};
    original_ = config::RenderTOML(file_cfg);
    std::ofstream(main_, std::ios::binary) << original_;
    Build(false);
  }
  void TearDown() override {
    base::Switches().DockerMode = false;
    SetMainCfgHandlerFactory(nullptr);
    SetGlobalTagsConfig(nullptr, "");
  }

  // May be called again within a test to flip the election switch: the tag maps and the file keep
  // what they hold, only the running configuration and the router are replaced. The same config
  // object stays in running_, so a test can read the tags set on its gateway client.
  void Build(bool election) {
    auto cfg = std::make_shared<config::Config>(config::DefaultConfig());
    cfg->Election->Enable = election;
    running_ = cfg;
    HttpServerConf conf;
    conf.install_dir = dir_.path().string();
    conf.api.disable_whitelist = true;
    conf.main_config = cfg;
    router_ = SetupRouter(&conf);
  }

  Reply Call(std::string method, std::string target) {
    return Serve(*router_, Req(std::move(method), std::move(target)));
  }

  // The original file decoded, changed by `edit` and rendered again.
  std::string Expected(const std::function<void(config::Config&)>& edit) {
    // The edit applies to the file as SetUp wrote it, not as it stands now, so it must cover all
    // changes made since then. Comparing whole rendered files also catches a setting that got lost
    // on the way.
    config::Config c = config::DefaultConfig();
    EXPECT_TRUE(config::DecodeMainTOML(original_, &c).ok());
    edit(c);
    return config::RenderTOML(c);
  }

  base::TestTempDir dir_;
  std::string main_, original_;
  std::shared_ptr<config::Config> running_;
  std::shared_ptr<const Router> router_;
};

TEST_F(TagRoutesTest, PostHostTagsReachesEveryCopyAndTheFile) {
  // Of the four parameters one tag remains: "host" is skipped, "env" keeps its first value "prod"
  // rather than "second", and "empty" has no value and no existing key to blank.
  Reply r = Call("POST", "/v1/global/host/tags?host=evil&env=prod&empty=&env=second");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  auto j = nlohmann::json::parse(r.body);
  const nlohmann::json want = {{"env", "prod"}};
  EXPECT_EQ(j["host-tags"], want);
  EXPECT_EQ(j["election-tags"], want);  // election off: mirrored
  EXPECT_EQ(j["halvern-tags"], want);
  EXPECT_EQ(base::GlobalHostTags(), (base::TagMap{{"env", "prod"}}));
  EXPECT_EQ(running_->Halvern->GlobalTags(), (base::TagMap{{"env", "prod"}}));

  // The whole file survives; only its own table changed.
  EXPECT_EQ(ReadFile(main_),
            Expected([](config::Config& c) { (*c.GlobalHostTags)["env"] = "prod"; }));
  struct stat st {};
  ASSERT_EQ(::stat(main_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(metrics::MetricValue("quorvel_http_api_global_tags_last_updated",
                                 {"/v1/global/host/tags", "POST", "OK"}),
            0);

  // The same value again: the file is not rewritten.
  const ino_t before = Inode(main_);
  // The file's table already holds env=prod, so the merge reports no change and the write is
  // skipped.
  ASSERT_EQ(Call("POST", "/v1/global/host/tags?env=prod").status, 200);
  EXPECT_EQ(Inode(main_), before);
  // An empty value for an existing key sets it to empty.
  ASSERT_EQ(Call("POST", "/v1/global/host/tags?env=").status, 200);
  EXPECT_EQ(base::GlobalHostTags(), (base::TagMap{{"env", ""}}));
}

TEST_F(TagRoutesTest, DeleteHostTagsAndGet) {
  ASSERT_EQ(Call("POST", "/v1/global/host/tags?a=1&b=2&c=3").status, 200);
  Reply got = Call("GET", "/v1/global/host/tags");
  // GET gives the map as one string with sorted keys, not as a JSON object like the replies to
  // POST and DELETE.
  EXPECT_EQ(got.body, R"({"host-tags":"map[a:1 b:2 c:3]"})");

  // Splits into "a", "", "b" and "keep" once "host" is dropped. The empty part matches no key, and
  // "keep" is not in the running maps, so these go from a, b, c to c alone.
  Reply r = Call("DELETE", "/v1/global/host/tags?tags=a,,b,host,keep");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = nlohmann::json::parse(r.body);
  EXPECT_EQ(j["host-tags"], (nlohmann::json{{"c", "3"}}));
  EXPECT_EQ(j["election-tags"], (nlohmann::json{{"c", "3"}}));
  EXPECT_EQ(j["halvern-tags"], (nlohmann::json{{"c", "3"}}));
  // "keep" lived only in the file; it goes from there, "host" never does.
  EXPECT_EQ(ReadFile(main_), Expected([](config::Config& c) {
              // The file's table held a, b, c and keep before the request. The file step applies
              // the same keys to its own table, so "keep" goes here even though no running map had
              // it.
              c.GlobalHostTags = config::StringMap{{"c", "3"}};
            }));

  // Absent keys: nothing changes, still 200 with the maps.
  const ino_t before = Inode(main_);
  EXPECT_EQ(Call("DELETE", "/v1/global/host/tags?tags=zz").status, 200);
  EXPECT_EQ(Inode(main_), before);

  ASSERT_EQ(Call("DELETE", "/v1/global/host/tags?tags=c").status, 200);
  EXPECT_EQ(Call("GET", "/v1/global/host/tags").body, R"({"host-tags":"map[]"})");
}

TEST_F(TagRoutesTest, ElectionRoutesNeedElection) {
  for (const char* method : {"POST", "DELETE"}) {
    // One target serves both methods: POST would set x, DELETE would remove the key named in
    // "tags". With election off both are refused before a map or the file changes.
    Reply r = Call(method, "/v1/global/election/tags?x=1&tags=x");
    EXPECT_EQ(r.status, 500) << method;
    EXPECT_EQ(r.body, R"({"message":"Can't use this command when global-election is false."})");
  }
  EXPECT_TRUE(base::GlobalElectionTags().empty());
  EXPECT_EQ(ReadFile(main_), original_);
  EXPECT_EQ(Call("GET", "/v1/global/election/tags").status, 200);

  // The switch is taken from the running configuration, so a new router build is enough and the
  // file need not change.
  Build(true);
  Reply r = Call("POST", "/v1/global/election/tags?zone=z1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(base::GlobalElectionTags(), (base::TagMap{{"zone", "z1"}}));
  EXPECT_TRUE(base::GlobalHostTags().empty());
  // The expected file still has only "keep" among its host tags: an election request writes to its
  // own table and leaves the other alone.
  EXPECT_EQ(ReadFile(main_), Expected([](config::Config& c) {
              c.Election->Tags = config::StringMap{{"zone", "z1"}};
            }));
  EXPECT_EQ(Call("GET", "/v1/global/election/tags").body, R"({"election-tags":"map[zone:z1]"})");
  // With election on, host tags are not mirrored.
  ASSERT_EQ(Call("POST", "/v1/global/host/tags?h=1").status, 200);
  EXPECT_EQ(base::GlobalElectionTags(), (base::TagMap{{"zone", "z1"}}));

  ASSERT_EQ(Call("DELETE", "/v1/global/election/tags?tags=zone").status, 200);
  EXPECT_TRUE(base::GlobalElectionTags().empty());
  // The host tag set above survives, as deleting election tags works on the election map only.
  EXPECT_EQ(base::GlobalHostTags(), (base::TagMap{{"h", "1"}}));
}

TEST_F(TagRoutesTest, FileLeftAloneInContainerModeAndWhenBroken) {
  base::Switches().DockerMode = true;
  // In container mode the request still succeeds and changes the running maps; only the file step
  // is left out.
  ASSERT_EQ(Call("POST", "/v1/global/host/tags?env=c").status, 200);
  EXPECT_EQ(base::GlobalHostTags(), (base::TagMap{{"env", "c"}}));
  EXPECT_EQ(ReadFile(main_), original_);
  base::Switches().DockerMode = false;

  // Container mode had to be switched off first, or the file would stay untouched for that reason
  // and the case would prove nothing. The value also differs in each request, so there is always a
  // change to write.
  const std::string broken = original_ + "\n[[[ not toml\n";
  std::ofstream(main_, std::ios::binary | std::ios::trunc) << broken;
  ASSERT_EQ(Call("POST", "/v1/global/host/tags?env=d").status, 200);
  EXPECT_EQ(base::GlobalHostTags(), (base::TagMap{{"env", "d"}}));
  // A file that cannot be decoded yields no record to merge into, so it stays byte for byte as it
  // was, and the client still gets 200.
  EXPECT_EQ(ReadFile(main_), broken);

  std::filesystem::remove(main_);
  ASSERT_EQ(Call("POST", "/v1/global/host/tags?env=e").status, 200);
  EXPECT_FALSE(std::filesystem::exists(main_));
}

TEST_F(TagRoutesTest, InputMergeDoesNotTouchElectionTags) {
  // Called directly, as an input would, with election off. The POST route mirrors host tags into
  // the election tags in this state, so the mirroring belongs to the route and not to this
  // function.
  ThreeMaps m = UpdateHostTags({{"cloud", "aws"}}, "cloud_host_meta");
  EXPECT_EQ(m.host, (TagMap{{"cloud", "aws"}}));
  EXPECT_TRUE(m.election.empty());
  ASSERT_TRUE(m.halvern.has_value());
  EXPECT_EQ(*m.halvern, (TagMap{{"cloud", "aws"}}));
  // The path label is whatever name the caller passes; with no HTTP request behind it, the method
  // label is the literal "unknow".
  EXPECT_GT(metrics::MetricValue("quorvel_http_api_global_tags_last_updated",
                                 {"cloud_host_meta", "unknow", "OK"}),
            0);
  // No gateway client: halvern-tags is null.
  SetGlobalTagsConfig(nullptr, "");
  EXPECT_NE(UpdateHostTags({{"x", "1"}}, "cloud_host_meta").ToJson().find("\"halvern-tags\":null"),
            std::string::npos);
}

TEST(TagMerge, Rules) {
  // Starts as true so that the first check proves the merge also writes false, instead of only
  // setting true on a change.
  bool changed = true;
  EXPECT_EQ(updateMerge({{"a", "1"}}, {{"a", "1"}}, &changed), (TagMap{{"a", "1"}}));
  EXPECT_FALSE(changed);
  EXPECT_EQ(updateMerge({}, {{"n", ""}}, &changed), TagMap{});
  EXPECT_FALSE(changed);
  EXPECT_EQ(updateMerge({{"a", "1"}}, {{"a", ""}}, &changed), (TagMap{{"a", ""}}));
  EXPECT_TRUE(changed);
  EXPECT_EQ(deleteMerge({{"a", "1"}}, {"b", ""}, &changed), (TagMap{{"a", "1"}}));
  EXPECT_FALSE(changed);
  const TagMap old = {{"a", "1"}, {"b", "2"}};
  EXPECT_EQ(deleteMerge(old, {"a"}, &changed), (TagMap{{"b", "2"}}));
  EXPECT_TRUE(changed);
  EXPECT_EQ(old.size(), 2u);  // the input is never changed
}

TEST(TagMerge, ConcurrentWritersLoseNothing) {
  // No fixture here, so the map is cleared by hand before and after; a leftover tag would spoil
  // the count.
  base::ClearGlobalHostTags();
  SetGlobalTagsConfig(nullptr, "");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        UpdateHostTags({{"k" + std::to_string(t) + "_" + std::to_string(i), "v"}},
                       "cloud_host_meta");
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads with 50 distinct keys each, k0_0 to k3_49, make 200. If two writers read the same
  // old map, the later one would drop the other's key and the count would fall short.
  EXPECT_EQ(base::GlobalHostTags().size(), 200u);
  base::ClearGlobalHostTags();
}

}  // namespace
}  // namespace qv::httpapi
