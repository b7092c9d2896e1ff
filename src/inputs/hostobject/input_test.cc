// The host-object input: the "HOST" point, its cloud tags and the push of
// region and zone, the environment overrides, the collection loop and the
// documentation data. Cloud metadata comes from loopback stand-ins only.
#include "inputs/hostobject/input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/test_log_capture.h"
#include "base/test_source_dir.h"
#include "inputs/hostobject/cloud/testing_meta_host.h"
#include "metrics.pb.h"
#include "metrics/runtime.h"

namespace qv::inputs::hostobject {
namespace input_test {

using cloud::testing::MetaHost;
using ::testing::Contains;
using ::testing::HasSubstr;

// Exercises the host-object input against fixture host trees and local metadata servers. Tree
// gives the paths of one fixture, and Rig wires them into an input together with fixed disk,
// metric, interface and address sources, a fake process environment and recorders for pushed tags
// and fed points. Point and cloud tests go straight to Collect through CollectOne, while loop
// tests call Run and look at what RecordingFeeder kept. Settings are changed on the Rig after it
// is built and before the call under test.
HostPaths Tree(const std::string& name) {
  std::string base = (base::TestSourceDir() / "src/inputs/hostobject/testdata" / name).string();
  return {base + "/proc", base + "/sys", base + "/root"};
}

// One root partition with round numbers, 250 used and 750 free of 1000, so disk_total can be
// checked exactly whatever machine runs the test.
class OneDisk : public DiskStats {
 public:
  absl::StatusOr<std::vector<PartitionStat>> Partitions() override {
    return std::vector<PartitionStat>{{"/dev/sda1", "/", "ext4", "rw"}};
  }
  absl::StatusOr<UsageStat> Usage(const std::string&, const std::string&) override {
    UsageStat u;
    u.Total = 1000;
    u.Used = 250;
    u.Free = 750;
    return u;
  }
};

// One Feed call: its category and the points handed over.
struct Fed {
  point::Category cat;
  std::vector<point::PointRef> pts;
};

// Keeps each feed and each reported error. Both are written under mu because one test runs the
// input on a thread of its own; tests read the vectors directly once Run has returned.
class RecordingFeeder : public feed::Feeder {
 public:
  absl::Status Feed(point::Category cat, std::vector<point::PointRef> pts,
                    const std::vector<feed::FeedOption>&, std::source_location) override {
    std::lock_guard lock(mu);
    // Recorded before the result is returned, so a feed made to fail still shows up in fed.
    fed.push_back({cat, std::move(pts)});
    return fail;
  }
  void FeedLastError(const std::string& err,
                     const std::vector<feed::LastErrorOption>& opts) override {
    // The options are functions that edit an error record; applying them to a fresh one shows
    // which input name and categories the caller set.
    metrics::LastError e = metrics::NewLastError();
    for (const auto& o : opts) o(&e);
    std::lock_guard lock(mu);
    errors.push_back({err, e});
  }
  size_t FedCount() {
    std::lock_guard lock(mu);
    return fed.size();
  }
  std::mutex mu;
  std::vector<Fed> fed;
  std::vector<std::pair<std::string, metrics::LastError>> errors;
  // Default is OK; a test sets an error here to make each later Feed fail.
  absl::Status fail;
};

// One counter sample of 3, labelled category=metric and name=cpu. It stands for the agent's own
// metrics; a gather that yields no family makes the collection fail, as the last of the Run tests
// shows.
metrics::MetricFamily FeedFamily() {
  metrics::MetricFamily f;
  f.set_name("quorvel_io_feed_total");
  auto* m = f.add_metric();
  for (auto [k, v] : {std::pair{"category", "metric"}, std::pair{"name", "cpu"}}) {
    auto* l = m->add_label();
    l->set_name(k);
    l->set_value(v);
  }
  m->mutable_counter()->set_value(3);
  return f;
}

// One call of push_tags; election tells the election tags from the host tags.
struct Pushed {
  StringMap tags;
  bool election;
};

// An input over a fixture host, whose metadata addresses all lie on
// loopback (`meta`, or closed ports).
struct Rig {
  explicit Rig(const std::string& tree = "baremetal",
               const cloud::CloudSettings& meta = cloud::testing::NowhereSettings())
      : in(std::make_shared<HostObjectInput>()), feeder(std::make_shared<RecordingFeeder>()) {
    // Takes no object, so it acts on state shared between inputs. Cleared first, so that stats
    // from an earlier test cannot hide a gather that returns nothing.
    ResetKeptCollectorStatsForTest();
    in->paths = Tree(tree);
    // A factory, so each call hands over a new OneDisk.
    in->disk_stats = [] { return std::make_unique<OneDisk>(); };
    in->sources.gather = [](std::vector<metrics::MetricFamily>* out) {
      out->push_back(FeedFamily());
      return absl::OkStatus();
    };
    in->sources.interfaces = [] { return std::vector<InterfaceStat>{}; };
    in->sources.local_ip = [] { return std::string("10.0.0.9"); };
    in->feeder = feeder;
    in->exit = &exit;
    in->agent.host_name = "box";
    // Answers from process_env at call time, so a test may fill the map after building the Rig. A
    // name not in the map gives nullopt, which differs from a name set to empty text. The lambda
    // holds this, so a Rig must stay where it was built.
    in->getenv = [this](const std::string& n) -> std::optional<std::string> {
      auto it = process_env.find(n);
      if (it == process_env.end()) return std::nullopt;
      return it->second;
    };
    in->push_tags = [this](const StringMap& t, bool election) { pushed.push_back({t, election}); };
    in->Config().CloudMetaAddress = meta.addresses;
    in->Config().CloudMetaURL = meta.meta_url;
  }
  // Returns null when the collection fails or does not give exactly one point. A failed status is
  // reported here, a wrong count is not, so callers should assert on the pointer before using it.
  point::PointRef CollectOne() {
    absl::StatusOr<std::vector<point::PointRef>> pts = in->Collect(absl::ToUnixNanos(absl::Now()));
    EXPECT_TRUE(pts.ok()) << pts.status();
    if (!pts.ok() || pts->size() != 1) return nullptr;
    return pts->front();
  }
  // Declared before in, so it is destroyed after the Rig's own hold on the input, which keeps a
  // pointer to it.
  base::Sem exit;
  std::shared_ptr<HostObjectInput> in;
  std::shared_ptr<RecordingFeeder> feeder;
  std::map<std::string, std::string> process_env;
  std::vector<Pushed> pushed;
};

// Checks who wins when the same tag comes from several places, then the cloud tags and the field
// types.
TEST(HostObjectPoint, FieldsTagsAndCloud) {
  MetaHost meta("aliyun");
  Rig rig("baremetal", meta.Settings());
  // The first four keys clash with tags the input sets itself, env clashes with the physical tags
  // below, and team clashes with nothing.
  rig.in->Config().Tags = {{"name", "configured"}, {"os", "c"},     {"arch", "c"},
                           {"unicast_ip", "c"},    {"team", "ops"}, {"env", "conf"}};
  rig.in->Config().PhysicalTags = {{"env", "on-premise"}};
  rig.in->Config().VirtualTags = {{"vm", "yes"}};
  point::PointRef pt = rig.CollectOne();
  ASSERT_TRUE(pt);
  EXPECT_EQ(pt->Name(), "HOST");
  StringMap tags = pt->MapTags();
  EXPECT_EQ(tags["name"], "box");  // the input's own value wins
  EXPECT_EQ(tags["unicast_ip"], "10.0.0.9");
  EXPECT_EQ(tags["os"], "linux");
  // The real value depends on the machine running the test, so it is enough that the configured
  // one lost.
  EXPECT_NE(tags["arch"], "c");
  EXPECT_EQ(tags["team"], "ops");
  EXPECT_EQ(tags["env"], "on-premise");  // physical over configured
  // The baremetal tree counts as physical, so the virtual tags are left out altogether.
  EXPECT_FALSE(tags.contains("vm"));
  // Cloud values, "-" giving no tag.
  EXPECT_EQ(tags["cloud_provider"], "aliyun");
  EXPECT_EQ(tags["instance_id"], "i-bp1abc");
  EXPECT_EQ(tags["region"], "cn-hangzhou");
  EXPECT_FALSE(tags.contains("instance_name"));
  EXPECT_FALSE(tags.contains("description"));
  // The raw metadata text still shows the "-" that was dropped as a tag.
  EXPECT_THAT(tags["extra_cloud_meta"],
              HasSubstr(R"("cloud_provider":"aliyun","description":"-",)"));
  // Fields.
  EXPECT_EQ(std::get<int64_t>(pt->Get("is_docker").v), 0);
  // The Total that OneDisk reports. Getting an alternative the variant does not hold would throw,
  // so these lines check the type as well as the value.
  EXPECT_EQ(std::get<uint64_t>(pt->Get("disk_total").v), 1000u);
  EXPECT_GT(std::get<int64_t>(pt->Get("num_cpu").v), 0);
  EXPECT_TRUE(std::holds_alternative<uint64_t>(pt->Get("start_time").v));
  EXPECT_EQ(std::get<int64_t>(pt->Get("diskio_read_bytes_per_sec").v), 0);
  EXPECT_THAT(std::get<std::string>(pt->Get("message").v), HasSubstr("\"host\""));
  EXPECT_TRUE(pt->Get("Torval").v.index() != 0);
  // The detected provider is kept.
  EXPECT_EQ(rig.in->Config().Tags["cloud_provider"], "aliyun");
}

// The counterpart on the kvm tree: virtual tags beat configured ones and the physical tags stay
// out.
TEST(HostObjectPoint, VirtualHostTakesVirtualTags) {
  Rig rig("kvm");
  rig.in->Config().Tags = {{"vm", "conf"}};
  rig.in->Config().VirtualTags = {{"vm", "yes"}};
  rig.in->Config().PhysicalTags = {{"phys", "yes"}};
  point::PointRef pt = rig.CollectOne();
  ASSERT_TRUE(pt);
  StringMap tags = pt->MapTags();
  EXPECT_EQ(tags["vm"], "yes");
  EXPECT_FALSE(tags.contains("phys"));
}

// Each target has a current and an older key, and a push needs both on. The cases after the first
// turn one key off and expect that target alone to go silent.
TEST(HostObjectCloud, RegionAndZonePushedOnChange) {
  struct Case {
    std::string name;
    bool host, host_old, election, election_old;
    int want_host, want_election;
  };
  const std::vector<Case> cases = {
      {"both on", true, true, true, true, 1, 1},
      {"older host key off", true, false, true, true, 0, 1},
      {"election off", true, true, false, true, 1, 0},
      {"older election key off", true, true, true, false, 1, 0},
  };
  // A new server and Rig for each case, since the input remembers the region and zone it last
  // pushed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetaHost meta("tencent");
    Rig rig("baremetal", meta.Settings());
    HostObjectConfig& cfg = rig.in->Config();
    cfg.EnableCloudHostTagsGlobalHost = c.host;
    cfg.EnableCloudHostTagsGlobalHostDeprecated = c.host_old;
    cfg.EnableCloudHostTagsGlobalElection = c.election;
    cfg.EnableCloudHostTagsGlobalElectionDeprecated = c.election_old;
    rig.CollectOne();
    rig.CollectOne();  // same region and zone: no second push
    // Counted after two collections, so 1 rather than 2 shows that unchanged values are not pushed
    // again.
    int host = 0, election = 0;
    for (const Pushed& p : rig.pushed) {
      (p.election ? election : host)++;
      EXPECT_EQ(p.tags, (StringMap{{"region", "ap-guangzhou"}, {"zone_id", "ap-guangzhou-3"}}));
    }
    EXPECT_EQ(host, c.want_host);
    EXPECT_EQ(election, c.want_election);
  }
  // A change of zone pushes again.
  MetaHost meta("tencent");
  Rig rig("baremetal", meta.Settings());
  rig.CollectOne();
  meta.Serve("/latest/meta-data/placement/zone", "ap-guangzhou-4");
  rig.CollectOne();
  // With the keys left at their defaults both targets are on: two pushes for the first zone and
  // two for the new one make 4.
  ASSERT_EQ(rig.pushed.size(), 4u);
  EXPECT_EQ(rig.pushed.back().tags.at("zone_id"), "ap-guangzhou-4");
}

TEST(HostObjectCloud, DetectionAndItsAbsence) {
  {
    SCOPED_TRACE("no provider: one detection, repeated only a day later");
    MetaHost none("none");
    cloud::CloudSettings s = cloud::testing::NowhereSettings();
    // Every provider address leads to the one server, so its request count covers the whole
    // detection.
    s.addresses = {none.URL(), none.URL(), none.URL(), none.URL(), none.URL()};
    Rig rig("baremetal", s);
    point::PointRef pt = rig.CollectOne();
    ASSERT_TRUE(pt);
    EXPECT_FALSE(pt->MapTags().contains("cloud_provider"));
    size_t after_first = none.Server().RequestCount();
    EXPECT_EQ(after_first, 7u);
    rig.CollectOne();
    // An unchanged count shows that the second collection did not try detection again.
    EXPECT_EQ(none.Server().RequestCount(), after_first);
    EXPECT_TRUE(rig.pushed.empty());
  }
  {
    SCOPED_TRACE("sync disabled: no request at all");
    MetaHost meta("aliyun");
    Rig rig("baremetal", meta.Settings());
    rig.in->Config().DisableCloudProviderSync = true;
    point::PointRef pt = rig.CollectOne();
    EXPECT_FALSE(pt->MapTags().contains("cloud_provider"));
    EXPECT_EQ(meta.Server().RequestCount(), 0u);
  }
  {
    SCOPED_TRACE("a provider in capitals is unknown, and never replaced");
    MetaHost meta("aliyun");
    Rig rig("baremetal", meta.Settings());
    // The match is case-sensitive here, unlike ENV_CLOUD_PROVIDER, which ReadEnv lower-cases. A
    // tag that is already set also keeps detection from running, hence no requests.
    rig.in->Config().Tags["cloud_provider"] = "Aliyun";
    point::PointRef pt = rig.CollectOne();
    EXPECT_EQ(pt->MapTags()["cloud_provider"], "Aliyun");  // the configured tag
    EXPECT_FALSE(pt->MapTags().contains("instance_id"));
    EXPECT_EQ(meta.Server().RequestCount(), 0u);
  }
  {
    SCOPED_TRACE("a configured provider is read every collection");
    MetaHost meta("aliyun");
    Rig rig("baremetal", meta.Settings());
    rig.in->Config().Tags["cloud_provider"] = "aliyun";
    rig.CollectOne();
    size_t one = meta.Server().RequestCount();
    rig.CollectOne();
    // Metadata is not cached between collections: the second one costs as many requests as the
    // first.
    EXPECT_EQ(meta.Server().RequestCount(), 2 * one);
  }
}

// Table of overrides passed as a map. before puts in what a config file would have set, and check
// sees the config and the log after ReadEnv.
TEST(HostObjectEnv, ReadEnv) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> envs;
    std::function<void(HostObjectInput&)> before;
    std::function<void(const HostObjectInput&, const std::vector<std::string>& log)> check;
  };
  // Returns a copy, so a check cannot alter the input. The cast is there because checks get a
  // const input while Config() is called on a non-const one.
  auto cfg = [](const HostObjectInput& in) { return const_cast<HostObjectInput&>(in).Config(); };
  const std::vector<Case> cases = {
      {"provider in capitals with blanks",
       {{"ENV_CLOUD_PROVIDER", " AWS \n"}},
       nullptr,
       [&](const HostObjectInput& in, auto&) { EXPECT_EQ(cfg(in).Tags["cloud_provider"], "aws"); }},
      {"volcengine is not taken from the environment",
       {{"ENV_CLOUD_PROVIDER", "volcengine"}},
       nullptr,
       [&](const HostObjectInput& in, auto&) {
         // The name is not in ReadEnv's list of providers, so no tag appears.
         EXPECT_FALSE(cfg(in).Tags.contains("cloud_provider"));
       }},
      {"sync false does not clear the file setting",
       {{"ENV_INPUT_HOSTOBJECT_DISABLE_CLOUD_PROVIDER_SYNC", "false"}},
       [](HostObjectInput& in) { in.Config().DisableCloudProviderSync = true; },
       [&](const HostObjectInput& in, auto&) { EXPECT_TRUE(cfg(in).DisableCloudProviderSync); }},
      {"sync true disables",
       {{"ENV_INPUT_HOSTOBJECT_DISABLE_CLOUD_PROVIDER_SYNC", "TRUE"}},
       nullptr,
       [&](const HostObjectInput& in, const std::vector<std::string>& log) {
         EXPECT_TRUE(cfg(in).DisableCloudProviderSync);
         EXPECT_THAT(log, Contains("cloud sync disabled"));
       }},
      {"tags: a pair and a bad word",
       {{"ENV_INPUT_HOSTOBJECT_TAGS", "a=1,oops"}},
       [](HostObjectInput& in) {
         in.Config().Tags = {{"a", "0"}, {"b", "2"}};
       },
       [&](const HostObjectInput& in, const std::vector<std::string>& log) {
         // The pair replaces a, b survives from the file, and the word without a value is named in
         // the log while the good pair still counts.
         EXPECT_EQ(cfg(in).Tags, (StringMap{{"a", "1"}, {"b", "2"}}));
         EXPECT_THAT(log, Contains(HasSubstr("oops")));
       }},
      {"booleans, and a bad one warns and keeps the value",
       {{"ENV_INPUT_HOSTOBJECT_ENABLE_NET_VIRTUAL_INTERFACES", "t"},
        {"ENV_INPUT_HOSTOBJECT_ENABLE_ZERO_BYTES_DISK", "False"},
        {"ENV_INPUT_HOSTOBJECT_CLOUD_AWS_IMDS_V2", "yes"},
        {"ENV_INPUT_HOSTOBJECT_CLOUD_AWS_IPV6", "1"},
        {"ENV_INPUT_HOSTOBJECT_CLOUD_META_AS_HOST_TAGS", "0"},
        {"ENV_INPUT_HOSTOBJECT_CLOUD_META_AS_ELECTION_TAGS", "f"}},
       nullptr,
       [&](const HostObjectInput& in, const std::vector<std::string>& log) {
         HostObjectConfig c = cfg(in);
         EXPECT_TRUE(c.EnableNetVirtualInterfaces);
         EXPECT_FALSE(c.IgnoreZeroBytesDisk);
         // "yes" is not among the texts ParseBool takes, so the default stays and the warning
         // below names the full variable.
         EXPECT_FALSE(c.EnableCloudAWSIMDSv2);
         EXPECT_TRUE(c.EnableCloudAWSIPv6);
         EXPECT_FALSE(c.EnableCloudHostTagsGlobalHost);
         EXPECT_FALSE(c.EnableCloudHostTagsGlobalElection);
         EXPECT_THAT(log,
                     Contains(HasSubstr("parse ENV_INPUT_HOSTOBJECT_CLOUD_AWS_IMDS_V2 to bool: ")));
       }},
      {"lists append, an empty one appends one empty text",
       {{"ENV_INPUT_HOSTOBJECT_EXCLUDE_DEVICE", "/dev/loop0,/dev/loop1"},
        {"ENV_INPUT_HOSTOBJECT_EXTRA_DEVICE", ""}},
       [](HostObjectInput& in) { in.Config().ExcludeDevice = {"/dev/sr0"}; },
       [&](const HostObjectInput& in, auto&) {
         // The file's entry comes first and the parts from the environment follow in their order.
         EXPECT_EQ(cfg(in).ExcludeDevice,
                   (std::vector<std::string>{"/dev/sr0", "/dev/loop0", "/dev/loop1"}));
         EXPECT_EQ(cfg(in).ExtraDevice, (std::vector<std::string>{""}));
       }},
      {"metadata URL maps, a bad one ignored",
       {{"ENV_INPUT_HOSTOBJECT_CLOUD_META_URL", R"({"aws":"http://127.0.0.1:1/m"})"},
        {"ENV_INPUT_HOSTOBJECT_CLOUD_META_TOKEN_URL", R"(["x"])"}},
       [](HostObjectInput& in) {
         in.Config().CloudMetaTokenURL = {{"aws", "kept"}};
       },
       [&](const HostObjectInput& in, const std::vector<std::string>& log) {
         EXPECT_EQ(cfg(in).CloudMetaURL, (StringMap{{"aws", "http://127.0.0.1:1/m"}}));
         // The value is valid JSON but a list, not an object, so the file's map is kept untouched.
         EXPECT_EQ(cfg(in).CloudMetaTokenURL, (StringMap{{"aws", "kept"}}));
         // Matches the whole line, which pins the map[k:v] form that ShowMap builds.
         EXPECT_THAT(log,
                     Contains("loaded cloud_meta_url from ENV: map[aws:http://127.0.0.1:1/m]"));
         EXPECT_THAT(log, Contains(HasSubstr("parse ENV_INPUT_HOSTOBJECT_CLOUD_META_TOKEN_URL: ")));
       }},
      {"patterns replaced only when not empty",
       {{"ENV_INPUT_HOSTOBJECT_IGNORE_FSTYPES", "^ext4$"},
        {"ENV_INPUT_HOSTOBJECT_IGNORE_MOUNTPOINTS", ""}},
       nullptr,
       [&](const HostObjectInput& in, auto&) {
         EXPECT_EQ(cfg(in).IgnoreFSTypes, "^ext4$");
         // The variable is there but empty, which counts as not given for the patterns.
         EXPECT_EQ(cfg(in).IgnoreMountpoints, kDefaultIgnoreMountpoints);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto capture = std::make_shared<base::CaptureWriter>();
    // Captures from debug level up, as some of ReadEnv's messages are debug ones, and must be in
    // place before ReadEnv logs.
    rig.in->Log().SetSugar(base::CaptureHandle(capture, base::LogLevel::kDebug, kInputName));
    if (c.before) c.before(*rig.in);
    rig.in->ReadEnv(c.envs);
    c.check(*rig.in, capture->Messages());
    // No case sets the process environment, so the root is the default each time.
    EXPECT_EQ(rig.in->HostRoot(), "/rootfs");
  }
}

// These settings come from the process environment. The third case sets both root names and the
// later-read ENV_HOST_ROOT wins; the fourth shows that an empty root falls back to the default.
TEST(HostObjectEnv, HostRootAndNSEnterFromTheProcess) {
  struct Case {
    std::map<std::string, std::string> process;
    std::string root;
    bool nsenter;
  };
  const std::vector<Case> cases = {
      {{}, "/rootfs", false},
      {{{"HOST_ROOT", "/host"}}, "/host", false},
      {{{"HOST_ROOT", "/host"}, {"ENV_HOST_ROOT", "/h2"}}, "/h2", false},
      {{{"HOST_ROOT", ""}, {"ENV_INPUT_HOSTOBJECT_USE_NSENTER", "true"}}, "/rootfs", true},
      {{{"ENV_INPUT_HOSTOBJECT_USE_NSENTER", "bad"}}, "/rootfs", false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.process_env = c.process;
    // The map says true in every case, yet nsenter is expected true just where the process
    // environment says so.
    rig.in->ReadEnv({{"ENV_INPUT_HOSTOBJECT_USE_NSENTER", "true"}});  // not read from the map
    EXPECT_EQ(rig.in->HostRoot(), c.root);
    EXPECT_EQ(rig.in->Config().UseNSEnterDiskstatsImpl, c.nsenter);
  }
}

// With protect_mode the interval is held between 10 seconds and 30 minutes; without it a positive
// value is left alone. Zero and negative values become 5 minutes in either mode: -3 seconds under
// protection gives 5 minutes, not the lower bound of 10 seconds.
TEST(HostObjectRun, IntervalClamping) {
  struct Case {
    absl::Duration in;
    bool protect;
    absl::Duration want;
  };
  const std::vector<Case> cases = {
      {absl::Seconds(1), true, absl::Seconds(10)},     {absl::Hours(1), true, absl::Minutes(30)},
      {absl::Seconds(1), false, absl::Seconds(1)},     {absl::Hours(1), false, absl::Hours(1)},
      {absl::ZeroDuration(), false, absl::Minutes(5)}, {absl::Seconds(-3), true, absl::Minutes(5)},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.in->Config().Interval = c.in;
    rig.in->agent.protect_mode = c.protect;
    rig.in->Setup();
    EXPECT_EQ(rig.in->Config().Interval, c.want) << c.in;
  }
}

// The same flag is set in both rounds and container_mode decides which of two messages Setup logs.
// Counting both ways shows that each message appears once in its own mode and not in the other.
TEST(HostObjectRun, NSEnterOnlyInContainerMode) {
  for (bool container : {false, true}) {
    SCOPED_TRACE(container ? "container" : "host");
    Rig rig;
    auto capture = std::make_shared<base::CaptureWriter>();
    rig.in->Log().SetSugar(base::CaptureHandle(capture, base::LogLevel::kDebug, kInputName));
    rig.in->Config().UseNSEnterDiskstatsImpl = true;
    rig.in->agent.container_mode = container;
    rig.in->Setup();
    std::vector<std::string> log = capture->Messages();
    EXPECT_EQ(std::count(log.begin(), log.end(), "use NSEnterDiskstatsImpl."), container ? 1 : 0);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "NSEnterDiskstatsImpl enabled but not working under \"linux\" or "
                         "non-kubernetes daemonset"),
              container ? 0 : 1);
  }
}

TEST(HostObjectRun, BadPatternsLeaveTheirFilterOff) {
  Rig rig;
  auto capture = std::make_shared<base::CaptureWriter>();
  rig.in->Log().SetSugar(base::CaptureHandle(capture, base::LogLevel::kDebug, kInputName));
  // The open parenthesis is never closed, so the pattern does not compile. The collection must
  // still give a point, with the failure logged.
  rig.in->Config().IgnoreFSTypes = "(ext4";
  ASSERT_TRUE(rig.CollectOne());
  EXPECT_THAT(capture->Messages(), Contains(HasSubstr("regexp.Compile(\"(ext4\"): ")));
}

// The stop signal is looked at after a collection, not before the first, so Run feeds one point
// and returns. The second Terminate shows that repeating the call does no harm. Other tests use
// this order to get one pass without a thread or a wait.
TEST(HostObjectRun, TerminateBeforeRunGivesOneCollection) {
  Rig rig;
  rig.in->Terminate();
  rig.in->Terminate();
  rig.in->Run();
  ASSERT_EQ(rig.feeder->fed.size(), 1u);
  EXPECT_EQ(rig.feeder->fed[0].cat, point::Category::kObject);
}

TEST(HostObjectRun, StopAndExitEndAMetadataReadInFlight) {
  // The metadata service never answers; Run must still end on the signal.
  for (bool use_exit : {false, true}) {
    SCOPED_TRACE(use_exit ? "exit" : "stop");
    net::testing::StandInServer silent;
    silent.SetDefaultReply({.delay = absl::Hours(1)});
    cloud::CloudSettings s = cloud::testing::NowhereSettings();
    // Only this provider's address leads to the silent server; the others keep their
    // NowhereSettings values.
    s.addresses.aliyun = silent.URL();
    Rig rig("baremetal", s);
    // Run needs its own thread because it blocks in the metadata read. The loop below waits for
    // the request to arrive, so the signal surely lands while the read is in flight.
    std::jthread run([&] { rig.in->Run(); });
    while (silent.RequestCount() == 0) std::this_thread::yield();
    if (use_exit) {
      rig.exit.Close();
    } else {
      rig.in->Terminate();
    }
    run.join();
    // The cut-off read costs the cloud tags at most: the host's point is still fed once.
    EXPECT_EQ(rig.feeder->FedCount(), 1u);
    // No second request means the ended read was not tried again.
    EXPECT_EQ(silent.RequestCount(), 1u);
  }
}

// Covers the two ways a pass can fail, at the feed and in the collection. Both must be reported
// through FeedLastError under the object category.
TEST(HostObjectRun, FeedAndCollectionErrorsAreRecordedUnderObject) {
  {
    Rig rig;
    rig.feeder->fail = absl::UnavailableError("queue full");
    rig.in->Terminate();
    rig.in->Run();
    ASSERT_EQ(rig.feeder->errors.size(), 1u);
    // The status message alone is passed on, without its code.
    EXPECT_EQ(rig.feeder->errors[0].first, "queue full");
    EXPECT_EQ(rig.feeder->errors[0].second.Input, "hostobject");
    EXPECT_EQ(rig.feeder->errors[0].second.Categories, std::vector<std::string>{"object"});
  }
  {
    Rig rig;
    // Succeeds but adds no family. With the kept stats cleared by Rig, the collection has nothing
    // to fall back on and fails, so nothing is fed.
    rig.in->sources.gather = [](std::vector<metrics::MetricFamily>*) { return absl::OkStatus(); };
    rig.in->Terminate();
    rig.in->Run();
    EXPECT_TRUE(rig.feeder->fed.empty());
    ASSERT_EQ(rig.feeder->errors.size(), 1u);
    EXPECT_EQ(rig.feeder->errors[0].first, "collector stats missing");
    EXPECT_EQ(rig.feeder->errors[0].second.Categories, std::vector<std::string>{"object"});
  }
}

// The shipped sample must decode and leave the defaults in place; a second text then sets values
// of each kind.
TEST(HostObjectConfig, DecodeAndSample) {
  HostObjectInput in;
  ASSERT_TRUE(in.DecodeConfig(in.SampleConfig()).ok());
  EXPECT_EQ(in.Config().IgnoreFSTypes, kDefaultIgnoreFSTypes);
  EXPECT_EQ(in.Config().IgnoreMountpoints, kDefaultIgnoreMountpoints);
  EXPECT_TRUE(in.Config().IgnoreZeroBytesDisk);

  HostObjectInput in2;
  ASSERT_TRUE(in2.DecodeConfig(R"(
interval = "1m"
enable_cloud_host_tags_global_host = false
[tags]
cloud_provider = "gcp"
[virtual]
host_type = "virtual"
[cloud_meta_address]
shared = "http://127.0.0.1:9"
tencent = "http://127.0.0.1:10"
)")
                  .ok());
  EXPECT_EQ(in2.Config().Interval, absl::Minutes(1));
  // This config key feeds the field marked Deprecated, the older of the two host keys that
  // RegionAndZonePushedOnChange combines.
  EXPECT_FALSE(in2.Config().EnableCloudHostTagsGlobalHostDeprecated);
  EXPECT_EQ(in2.Config().Tags.at("cloud_provider"), "gcp");
  EXPECT_EQ(in2.Config().VirtualTags.at("host_type"), "virtual");
  EXPECT_EQ(in2.Config().CloudMetaAddress.shared, "http://127.0.0.1:9");
  EXPECT_EQ(in2.Config().CloudMetaAddress.tencent, "http://127.0.0.1:10");
  // An address left out of the table keeps its built-in default, even when its neighbours are set.
  EXPECT_EQ(in2.Config().CloudMetaAddress.aliyun, cloud::MetaAddresses{}.aliyun);

  HostObjectInput bad;
  // The interval must be a duration text such as "1m"; a bare number fails the whole decode.
  EXPECT_FALSE(bad.DecodeConfig("interval = 5").ok());
}

// Pins the documentation data, so adding a field, variable or title means changing the counts here
// as well.
TEST(HostObjectDoc, DocumentationData) {
  HostObjectInput in;
  EXPECT_EQ(in.Catalog(), "host");
  // A language value beyond those known gives no result at all, which differs from the empty but
  // present map that Monitor returns for a known one.
  EXPECT_FALSE(in.Dashboard(static_cast<I18n>(2)));
  EXPECT_EQ(in.Dashboard(I18nEn)->at("title_network_packets"), "Packetes/sec");
  EXPECT_EQ(in.Dashboard(I18nZh)->at("x_title_mem"), "内存");
  EXPECT_EQ(in.Dashboard(I18nEn)->size(), 16u);
  EXPECT_TRUE(in.Monitor(I18nZh)->empty());
  EXPECT_FALSE(in.Monitor(static_cast<I18n>(3)));

  std::vector<ENVInfo> rows = in.GetENVDoc();
  ASSERT_EQ(rows.size(), 16u);
  for (const ENVInfo& r : rows)
    EXPECT_THAT(r.ENVName, ::testing::StartsWith("ENV_INPUT_HOSTOBJECT_"));
  // Rows are checked by position, so a new variable placed earlier in the list shifts the indexes
  // used here.
  const ENVInfo& tags = rows[10];
  EXPECT_EQ(tags.ENVName, "ENV_INPUT_HOSTOBJECT_TAGS");
  EXPECT_EQ(tags.Type, "Map");
  EXPECT_FALSE(tags.Desc.empty());
  // The default is wrapped in backquotes for display as code in the documentation.
  EXPECT_EQ(rows[2].Default, std::string("`") + kDefaultIgnoreFSTypes + "`");
  EXPECT_EQ(rows[15].ENVName, "ENV_INPUT_HOSTOBJECT_USE_NSENTER");

  std::vector<std::shared_ptr<Measurement>> ms = in.SampleMeasurement();
  ASSERT_EQ(ms.size(), 1u);
  auto info = ms[0]->Info();
  EXPECT_EQ(info->Name, "HOST");
  EXPECT_EQ(info->Cat, point::Category::kObject);
  EXPECT_EQ(info->Fields.size(), 15u);
  EXPECT_EQ(info->Tags.at("host")->Desc, "Hostname. Required.");
  EXPECT_EQ(info->Fields.at("start_time")->Unit, "time,ms");
  EXPECT_EQ(in.AvailableArchs().size(), 5u);
}

}  // namespace input_test
}  // namespace qv::inputs::hostobject
