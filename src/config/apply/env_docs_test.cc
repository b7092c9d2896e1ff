/*
 * Checks the documentation tables against the loader, and checks the helpers that complete a
 * record. The comparison runs LoadEnvs over a fake EnvSource that notes each name it is asked for,
 * so a documented variable counts as read only if the loader requests it. The tables are also
 * pinned by key, size and field values, so adding or removing a record means changing the expected
 * numbers here.
 */
#include "config/apply/env_docs.h"

#include <set>

#include "absl/strings/ascii.h"
#include "base/test_log_capture.h"
#include "base/test_temp_dir.h"
#include "config/apply/load_envs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace qv::config {
namespace {

// A documented name may be struck through, as in "~~ENV_X~~". Dropping two characters at each end
// leaves "ENV_X", the form the loader would ask for.
std::string Unstruck(std::string name) {
  if (name.starts_with("~~") && name.ends_with("~~")) name = name.substr(2, name.size() - 4);
  return name;
}

// The names LoadEnvs asks for when every variable in `set` has a value.
std::set<std::string> NamesRead(const std::set<std::string>& set) {
  base::TestTempDir dir;
  auto log = std::make_shared<base::Logger>("config");
  log->SetSugar(base::CaptureHandle(std::make_shared<base::CaptureWriter>(), base::LogLevel::kDebug,
                                    "config"));
  std::set<std::string> read;
  // The name is noted before the lookup, so a variable that is unset still counts as read. "1"
  // gets past the checks for an empty value and reads both as a boolean and as an integer.
  EnvSource env = [&](std::string_view name) {
    read.emplace(name);
    return set.contains(std::string(name)) ? std::string("1") : std::string();
  };
  Config cfg = DefaultConfig();
  EXPECT_TRUE(LoadEnvs(cfg, {.env = env, .confd_dir = dir.path(), .log = log}).ok());
  return read;
}

TEST(EnvDocsTest, EveryDocumentedVariableIsRead) {
  std::set<std::string> documented;
  for (const auto& [key, infos] : NonInputDocs().front().second) {
    for (const ENVInfo* info : infos) documented.insert(Unstruck(info->ENVName));
  }
  // The second run leaves the preferred one of each pair unset, so that the
  // loader reads the other.
  std::set<std::string> read = NamesRead(documented);
  std::set<std::string> rest = documented;
  for (const char* preferred :
       {"ENV_DEFAULT_ENABLED_INPUTS", "ENV_GLOBAL_HOST_TAGS", "ENV_GLOBAL_ELECTION_TAGS"}) {
    rest.erase(preferred);
  }
  read.merge(NamesRead(rest));
  std::set<std::string> unread;
  for (const std::string& name : documented) {
    if (!read.contains(name)) unread.insert(name);
  }
  // Names requested in neither run. The set is exact: the test fails when the loader starts to
  // read one of these, and also when another name is documented that it does not read.
  EXPECT_EQ(unread,
            (std::set<std::string>{"ENV_CLOUD_PROVIDER", "ENV_HTTP_TIMEOUT", "ENV_IO_CACHE_ALL",
                                   "ENV_IO_CACHE_CLEAN_INTERVAL", "ENV_IO_CACHE_MAX_SIZE_GB",
                                   "ENV_IO_ENABLE_CACHE", "ENV_LOGGING_MAX_OPEN_FILES",
                                   "ENV_PIPELINE_DISABLE_APPEND_RUN_INFO"}));
}

TEST(EnvDocsTest, TablesAndCounts) {
  const ENVPages& pages = NonInputDocs();
  // Fatal on a mismatch, because pages[0] is indexed right below.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].first, "doc/quorvel-daemonset-deploy.md");
  std::vector<std::string> keys;
  std::vector<size_t> sizes;
  size_t total = 0;
  for (const auto& [key, infos] : pages[0].second) {
    keys.push_back(key);
    sizes.push_back(infos.size());
    total += infos.size();
    for (const ENVInfo* info : infos) {
      EXPECT_EQ(info->DocType, "NonInput");
      EXPECT_EQ(info->FieldName, "");
      // Compares with the whole name. SetENVDoc derives ConfField before it adds the prefix, so a
      // table completed with a non-empty prefix and no ConfField of its own would fail here.
      EXPECT_EQ(info->ConfField, absl::AsciiStrToLower(info->ENVName));
      EXPECT_EQ(info->Required, info->ENVName == "ENV_HALVERN" ? "Yes" : "") << info->ENVName;
    }
  }
  EXPECT_THAT(
      keys, ::testing::ElementsAre("envCommon", "envHalvern", "envLog", "envPprof", "envElect",
                                   "envHTTPAPI", "envConfd", "envGit", "envSinker", "envIO",
                                   "envZcx", "envRefta", "envRecorder", "envOthers", "remote_job"));
  EXPECT_THAT(sizes, ::testing::ElementsAre(12, 22, 7, 2, 6, 18, 16, 5, 2, 17, 1, 4, 6, 10, 3));
  EXPECT_EQ(total, 131u);
}

// "AWS" and "IMDS" are not among the known acronyms, so each of their capitals becomes a part of
// its own. In "A_B" the existing underscore stays and the capital adds a second one.
TEST(CamelToSnakeTest, Names) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"EnableNetVirtualInterfaces", "ENABLE_NET_VIRTUAL_INTERFACES"},
      {"ClientIP", "CLIENT_IP"},
      {"HTTPSProxy", "HTTPS_PROXY"},
      {"EnableCloudAWSIMDSv2", "ENABLE_CLOUD_A_W_S_I_M_D_SV2"},
      {"A_B", "A__B"},
      {"GPUID", "GPU_ID"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CamelToSnake(in), want) << in;
}

TEST(SetENVDocTest, CompletesRecords) {
  ENVInfo tags{.FieldName = "Tags", .ENVName = "TAGS", .ConfField = "tags"};
  ENVInfo interval{.FieldName = "Interval"};
  ENVInfo timeout{.FieldName = "Timeout", .Type = "Int"};
  ENVInfo nsenter{.ENVName = "USE_NSENTER"};
  std::vector<ENVInfo*> list = {&tags, &interval, &timeout, &nsenter};
  SetENVDoc("ENV_INPUT_HOSTOBJECT_", list);
  EXPECT_EQ(tags.ENVName, "ENV_INPUT_HOSTOBJECT_TAGS");
  EXPECT_EQ(tags.Type, "Map");
  EXPECT_EQ(tags.Example, "`tag1=value1,tag2=value2`");
  EXPECT_THAT(tags.Desc, ::testing::StartsWith("Customize tags."));
  EXPECT_EQ(tags.Default, "");
  EXPECT_EQ(interval.ENVName, "ENV_INPUT_HOSTOBJECT_INTERVAL");
  EXPECT_EQ(interval.ConfField, "interval");
  EXPECT_EQ(interval.Type, "Duration");
  EXPECT_EQ(interval.Default, "10s");
  EXPECT_EQ(interval.Desc, "Collect interval");
  EXPECT_EQ(timeout.Type, "Int");
  EXPECT_EQ(timeout.Default, "30s");
  EXPECT_EQ(nsenter.ConfField, "use_nsenter");
  EXPECT_EQ(nsenter.Required, "");

  // The second call prefixes the finished name again, while ConfField, no longer empty, would keep
  // "use_nsenter".
  std::vector<ENVInfo*> again = {&nsenter};
  SetENVDoc("P_", again);
  EXPECT_EQ(nsenter.ENVName, "P_ENV_INPUT_HOSTOBJECT_USE_NSENTER");
  std::vector<ENVInfo*> empty;
  EXPECT_TRUE(SetENVDoc("P_", empty).empty());
}

}  // namespace
}  // namespace qv::config
