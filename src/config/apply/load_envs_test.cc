/*
 * Checks the environment loader from variable table to finished record. Most of the coverage is
 * one table of cases, each loading a few variables over the built-in defaults and checking both
 * the record and the logged lines. The remaining tests cover what that table cannot show: tag
 * parsing on its own, a second run over the same record, an empty record, and the file written for
 * inline inputs. The fixture keeps the tests apart from the machine by giving LoadEnvs a variable
 * table, a temporary directory and a captured logger.
 */
#include "config/apply/load_envs.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "base/install_paths.h"
#include "base/test_log_capture.h"
#include "base/test_temp_dir.h"
#include "config/toml_reader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace qv::config {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using Env = std::map<std::string, std::string, std::less<>>;

// Each test gets its own directory, capture and logger, so neither files nor log lines pass from
// one test to the next.
class LoadEnvsTest : public ::testing::Test {
 protected:
  LoadEnvsTest() : log_(std::make_shared<base::Logger>("config")) {
    // Captures from debug level up, since some expected lines are informational and not warnings.
    // capture_ is initialized by its member initializer before this body runs.
    log_->SetSugar(base::CaptureHandle(capture_, base::LogLevel::kDebug, "config"));
  }

  // The table replaces the process environment, so a variable set on the build machine cannot
  // change a result, and the temporary confd_dir keeps the install's directory untouched.
  absl::Status Load(Config& cfg, Env env) {
    return LoadEnvs(cfg, {.env = TableEnv(std::move(env)), .confd_dir = dir_.path(), .log = log_});
  }

  base::TestTempDir dir_;
  std::shared_ptr<base::CaptureWriter> capture_ = std::make_shared<base::CaptureWriter>();
  std::shared_ptr<base::Logger> log_;
};

// Variables that are not listed are unset. An empty `messages` asks nothing of the log.
struct Case {
  std::string name;
  Env env;
  std::function<void(const Config&)> check;
  std::vector<std::string> messages;  // among the lines logged
};

// The record starts from DefaultConfig in each case, so a check for a value that no variable gives
// is a check that the default survived.
TEST_F(LoadEnvsTest, VariablesOnDefaults) {
  const std::vector<Case> cases = {
      {"presence switch ignores its value",
       {{"ENV_ENABLE_ELECTION", "false"}},
       [](const Config& c) { EXPECT_TRUE(c.Election->Enable); }},
      {"election namespace tag takes the namespace in force",
       {{"ENV_ENABLE_ELECTION", "1"},
        {"ENV_NAMESPACE", "ns1"},
        {"ENV_ENABLE_ELECTION_NAMESPACE_TAG", "x"},
        {"ENV_GLOBAL_ENV_TAGS", "a=1"}},
       [](const Config& c) {
         // "x" is no boolean, yet it turns the switch on: presence is enough.
         EXPECT_TRUE(c.Election->EnableNamespaceTag);
         // The tag value is the namespace just read from ENV_NAMESPACE, not the default one, so
         // the namespace has to be stored before the tag is made.
         EXPECT_EQ(*c.Election->Tags, (StringMap{{"a", "1"}, {"election_namespace", "ns1"}}));
       }},
      {"election variables unread without the switch",
       {{"ENV_NAMESPACE", "ns1"}},
       [](const Config& c) { EXPECT_EQ(c.Election->Namespace, "default"); }},
      {"node white list falls back to a comma list",
       {{"ENV_ENABLE_ELECTION", "on"}, {"ENV_ELECTION_NODE_WHITELIST", "n1,n2"}},
       [](const Config& c) {
         // "n1,n2" is not a JSON array, so the two names can only come from the comma split.
         EXPECT_EQ(*c.Election->NodeWhitelist, (StringList{"n1", "n2"}));
       }},
      {"disable ntp true",
       {{"ENV_HALVERN_DISABLE_NTP", "true"}},
       [](const Config& c) { EXPECT_FALSE(c.Halvern->NTP.Enable); }},
      {"disable ntp false",
       {{"ENV_HALVERN_DISABLE_NTP", "false"}},
       [](const Config& c) { EXPECT_TRUE(c.Halvern->NTP.Enable); }},
      {"disable ntp maybe",
       {{"ENV_HALVERN_DISABLE_NTP", "maybe"}},
       [](const Config& c) { EXPECT_TRUE(c.Halvern->NTP.Enable); },
       {"invalid ENV_HALVERN_DISABLE_NTP: \"maybe\": strconv.ParseBool: parsing \"maybe\": "
        "invalid syntax, ignored"}},
      {"cache count floor",
       {{"ENV_IO_MAX_CACHE_COUNT", "500"}},
       [](const Config& c) { EXPECT_EQ(c.IO->MaxCacheCount, 1000); },
       {"reset cache count from 500 to 1000"}},
      {"cache count not a number",
       {{"ENV_IO_MAX_CACHE_COUNT", "lots"}},
       [](const Config& c) { EXPECT_EQ(c.IO->MaxCacheCount, 1000); },
       {"invalid env key ENV_IO_MAX_CACHE_COUNT, value lots, ignored"}},
      {"retry count capped",
       {{"ENV_HALVERN_MAX_RETRY_COUNT", "25"}},
       [](const Config& c) { EXPECT_EQ(c.Halvern->MaxRetryCount, 10); }},
      {"retry count zero kept",
       {{"ENV_HALVERN_MAX_RETRY_COUNT", "0"}},
       [](const Config& c) { EXPECT_EQ(c.Halvern->MaxRetryCount, 1); },
       {"invalid ENV_HALVERN_MAX_RETRY_COUNT: \"0\", must be greater then 0"}},
      {"negative retry delay ignored",
       {{"ENV_HALVERN_RETRY_DELAY", "-1s"}},
       [](const Config& c) { EXPECT_EQ(c.Halvern->RetryDelay, absl::Seconds(1)); },
       {"invalid ENV_HALVERN_RETRY_DELAY: \"-1s\", must not be a negative duration, ignored"}},
      {"body size floor under protect mode",
       {{"ENV_HALVERN_MAX_RAW_BODY_SIZE", "1000"}},
       [](const Config& c) { EXPECT_EQ(c.Halvern->MaxRawBodySize, 102400); },
       {"ENV_HALVERN_MAX_RAW_BODY_SIZE(\"1000\") too small, not applied"}},
      {"body size without protect mode",
       {{"ENV_HALVERN_MAX_RAW_BODY_SIZE", "1000"}, {"ENV_DISABLE_PROTECT_MODE", "0"}},
       [](const Config& c) {
         // "0" still disables protect mode, as the value is not read.
         EXPECT_FALSE(c.ProtectMode);
         // The same 1000 is refused in the case above. It is stored here because ProtectMode runs
         // before the gateway group.
         EXPECT_EQ(c.Halvern->MaxRawBodySize, 1000);
       }},
      {"bad gateway time-out stores 30s",
       {{"ENV_HALVERN_TIMEOUT", "soon"}},
       [](const Config& c) { EXPECT_EQ(c.Halvern->HTTPTimeout, absl::Seconds(30)); },
       {"invalid ENV_HALVERN_TIMEOUT: soon"}},
      {"gateway addresses and customer keys",
       {{"ENV_HALVERN", "http://a?token=t,http://b"},
        {"ENV_SINKER_GLOBAL_CUSTOMER_KEYS", " k1, ,k2 "}},
       [](const Config& c) {
         // Split at commas only, so the query with its token stays part of the first address.
         EXPECT_EQ(c.Halvern->URLs, (StringList{"http://a?token=t", "http://b"}));
         // " k1, ,k2 " has three items; trimming empties the middle one, which is dropped.
         EXPECT_EQ(c.Halvern->GlobalCustomerKeys, (StringList{"k1", "k2"}));
       },
       {"set global custom keys to [k1 k2]"}},
      {"idle connections below one ignored",
       {{"ENV_HALVERN_MAX_IDLE_CONNS", "0"}, {"ENV_HALVERN_MAX_IDLE_CONNS_PER_HOST", "x"}},
       [](const Config& c) {
         // Zero is both the default and the refused value for this one, so the check shows that
         // nothing else was stored.
         EXPECT_EQ(c.Halvern->MaxIdleConns, 0);
         EXPECT_EQ(c.Halvern->MaxIdleConnsPerHost, 0);
       }},
      {"wal group",
       {{"ENV_HALVERN_WAL_CAPACITY", "3.5"},
        {"ENV_HALVERN_WAL_WORKERS", "four"},
        {"ENV_HALVERN_WAL_NO_DROP_CATEGORIES", "L,T"}},
       [](const Config& c) {
         // The capacity is a fraction, so 3.5 must not be cut to 3.
         EXPECT_EQ(c.Halvern->WAL.MaxCapacityGB, 3.5);
         // The bad worker count is skipped alone; the variables before and after it still take
         // effect.
         EXPECT_EQ(c.Halvern->WAL.Workers, 0);
         EXPECT_EQ(c.Halvern->WAL.NoDropCategories, (StringList{"L", "T"}));
       },
       {"invalid ENV_HALVERN_WAL_WORKERS, expect int, got four, ignored"}},
      {"inputs split at blanks when there is one",
       {{"ENV_DEFAULT_ENABLED_INPUTS", "cpu, mem"}},
       [](const Config& c) {
         // The blank after the comma makes the blank the separator, so the comma stays on "cpu,".
         EXPECT_EQ(*c.DefaultEnabledInputs, (StringList{"cpu,", "mem"}));
       }},
      {"inputs split at commas",
       {{"ENV_DEFAULT_ENABLED_INPUTS", "cpu,mem"}, {"ENV_ENABLE_INPUTS", "disk"}},
       [](const Config& c) {
         // "disk" is missing because the second variable is read only when the first is empty.
         EXPECT_EQ(*c.DefaultEnabledInputs, (StringList{"cpu", "mem"}));
       }},
      {"inputs dash keeps the list",
       {{"ENV_ENABLE_INPUTS", "-"}},
       [](const Config& c) { EXPECT_TRUE(c.DefaultEnabledInputs->empty()); },
       {"no default inputs enabled!"}},
      {"empty host tags let the deprecated variable decide",
       {{"ENV_GLOBAL_HOST_TAGS", ""}, {"ENV_GLOBAL_TAGS", "a=1"}, {"ENV_CLUSTER_NAME_K8S", "k"}},
       [](const Config& c) {
         // The empty ENV_GLOBAL_HOST_TAGS counts as unset, which lets a=1 through. The cluster
         // name is added afterwards and must not replace the tags already there.
         EXPECT_EQ(*c.GlobalHostTags, (StringMap{{"a", "1"}, {"cluster_name_k8s", "k"}}));
       }},
      {"host tags win over the deprecated variable",
       {{"ENV_GLOBAL_HOST_TAGS", "b=2"}, {"ENV_GLOBAL_TAGS", "a=1"}},
       [](const Config& c) {
         // a=1 must be absent: one variable is chosen, the two are not merged.
         EXPECT_EQ(*c.GlobalHostTags, (StringMap{{"b", "2"}}));
       }},
      {"host name beats node names",
       {{"ENV_HOSTNAME", "h1"}, {"ENV_K8S_NODE_NAME", "node1"}, {"NODE_NAME", "node2"}},
       [](const Config& c) {
         // NodeName first picks node1 over node2, then Hostname replaces it with h1.
         EXPECT_EQ(c.GetHostname(), "h1");
         // The name is also kept outside the record, and a check of the record alone would not
         // notice if that copy were stale.
         EXPECT_EQ(base::Switches().GlobalHostName, "h1");
       }},
      {"cluster node name replaces the node name",
       {{"NODE_NAME", "node2"}, {"ENV_K8S_CLUSTER_NODE_NAME", "c-node2"}},
       [](const Config& c) { EXPECT_EQ(c.GetHostname(), "c-node2"); },
       {"ENV_K8S_CLUSTER_NODE_NAME set to c-node2"}},
      {"filters stored with a bad condition",
       {{"ENV_IO_FILTERS", R"({"logging":["{ source = 'a' }","{ source = "],"metric":[""]})"}},
       [](const Config& c) {
         // Stops this check when the table is missing, since the next lines read through the
         // optional.
         ASSERT_TRUE(c.IO->Filters);
         // The list is stored as given, with the condition that does not parse; the log line says
         // it is ignored.
         EXPECT_EQ(c.IO->Filters->at("logging"), (StringList{"{ source = 'a' }", "{ source = "}));
         // An empty condition is stored too and draws its own message.
         EXPECT_EQ(c.IO->Filters->at("metric"), (StringList{""}));
       },
       {"filter condition ok \"{ source = 'a' }\"",
        "parse filter condition failed \"logging\": \"{ source = \", ignored",
        "empty filter conditions \"\""}},
      {"filters that do not decode are ignored",
       {{"ENV_IO_FILTERS", "{"}},
       [](const Config& c) { EXPECT_FALSE(c.IO->Filters); }},
      {"confd backend alone",
       {{"ENV_CONFD_BACKEND", "etcdv3"}},
       [](const Config& c) {
         // Guards front() below. A failed ASSERT inside a lambda leaves only the lambda, and the
         // loop goes on with the next case.
         ASSERT_EQ(c.Confds->size(), 1u);
         const ConfdCfg& e = c.Confds->front();
         EXPECT_TRUE(e.Enable);
         EXPECT_EQ(e.Backend, "etcdv3");
         // The unset node list is parsed as empty text, which gives an error, a warning and no
         // nodes.
         EXPECT_EQ(e.BackendNodes, StringList{});
         // The unset interval does not parse either and becomes 60. Both warnings are expected
         // although nothing was set wrongly.
         EXPECT_EQ(e.CircleInterval, 60);
         // Confd() does not assign this member, so it keeps the value of a new entry.
         EXPECT_FALSE(e.YAMLFile);
       },
       {"parse ENV_CONFD_BACKEND_NODES: unexpected end of JSON input, ignore",
        "parse ENV_CONFD_CIRCLE_INTERVAL: strconv.ParseInt: parsing \"\": invalid syntax, "
        "ignore"}},
      {"confd reads exactly true",
       {{"ENV_CONFD_BACKEND", "consul"},
        {"ENV_CONFD_BASIC_AUTH", "True"},
        {"ENV_CONFD_CLIENT_INSECURE", "true"},
        {"ENV_CONFD_BACKEND_NODES", R"(["h:1","h:2"])"},
        {"ENV_CONFD_CIRCLE_INTERVAL", "5"}},
       [](const Config& c) {
         const ConfdCfg& e = c.Confds->front();
         // "True" differs from "true" in one letter and reads as false; the next check has the
         // exact spelling.
         EXPECT_FALSE(e.BasicAuth);
         EXPECT_TRUE(e.ClientInsecure);
         EXPECT_EQ(e.BackendNodes, (StringList{"h:1", "h:2"}));
         // Differs from the fallback of 60, which shows that the number was really read.
         EXPECT_EQ(e.CircleInterval, 5);
       }},
      {"git url alone",
       {{"ENV_GIT_URL", "http://git/repo.git"}},
       [](const Config& c) {
         // Without ENV_GIT_INTERVAL the member holds the empty text; no default interval is filled
         // in.
         EXPECT_EQ(c.GitRepos->PullInterval, "");
         // Both the list and its first entry are read below, so a wrong size must stop here.
         ASSERT_EQ(c.GitRepos->Repos->size(), 1u);
         const GitRepository& r = c.GitRepos->Repos->front();
         EXPECT_TRUE(r.Enable);
         EXPECT_EQ(r.URL, "http://git/repo.git");
         EXPECT_EQ(r.Branch, "");
       }},
      {"offload addresses fill an empty receiver",
       {{"ENV_PIPELINE_OFFLOAD_RECEIVER", ""}, {"ENV_PIPELINE_OFFLOAD_ADDRESSES", "a,b"}},
       [](const Config& c) {
         // The receiver variable is set but empty, so the addresses alone bring in the receiver
         // name.
         EXPECT_EQ(c.Pipeline->Offload->Receiver, "quorvel-http");
         EXPECT_EQ(*c.Pipeline->Offload->Addresses, (StringList{"a", "b"}));
       }},
      {"script switches and lists that do not read",
       {{"ENV_PIPELINE_DISABLE_HTTP_REQUEST_FUNC", "yes"},
        {"ENV_PIPELINE_HTTP_REQUEST_HOST_WHITELIST", "[\"a\","},
        {"ENV_PIPELINE_HTTP_REQUEST_CIDR_WHITELIST", "[\"10.0.0.0/8\", 1]"},
        {"ENV_IPDB", "geolite2"}},
       [](const Config& c) {
         // "yes" is not among the words ParseBool accepts, so the switch stays off and the error
         // is logged.
         EXPECT_FALSE(c.Pipeline->DisableHTTPRequestFunc);
         // The array is cut off, so nothing decodes, and an empty list is stored in place of an
         // absent one.
         EXPECT_EQ(*c.Pipeline->HTTPRequestHostWhitelist, StringList{});
         // The number decodes as an empty text in its place, and the list is kept with both items.
         // The confd node list is cleared in the same situation.
         EXPECT_EQ(*c.Pipeline->HTTPRequestCIDRWhitelist, (StringList{"10.0.0.0/8", ""}));
         // An unknown database name is refused and the former type stays.
         EXPECT_EQ(c.Pipeline->IPdbType, "iploc");
       },
       {"parse `ENV_PIPELINE_DISABLE_HTTP_REQUEST_FUNC` failed: strconv.ParseBool: parsing "
        "\"yes\": invalid syntax",
        "parse `ENV_PIPELINE_HTTP_REQUEST_CIDR_WHITELIST` failed: json: cannot unmarshal number "
        "into Go value of type string",
        "unknown IPDB type: geolite2, ignored"}},
      {"default pipeline table",
       {{"ENV_PIPELINE_DEFAULT_PIPELINE", R"({"logging":"abc.p"})"}},
       [](const Config& c) {
         // A JSON object, not the k=v form that the tag variables use.
         EXPECT_EQ(*c.Pipeline->DefaultPipeline, (StringMap{{"logging", "abc.p"}}));
       }},
      {"later cors variable wins",
       {{"ENV_HTTP_ALLOWED_CORS_ORIGINS", "a"}, {"ENV_ALLOWED_CORS_ORIGINS", "b,c"}},
       [](const Config& c) {
         // Both variables fill the same member and the second is read later, so "a" is replaced,
         // not extended.
         EXPECT_EQ(*c.HTTPAPI->AllowedCORSOrigins, (StringList{"b", "c"}));
       }},
      {"tls paths only with the switch",
       {{"ENV_HTTP_TLS_CRT", "/c"}, {"ENV_HTTP_TLS_KEY", "/k"}},
       [](const Config& c) { EXPECT_EQ(c.HTTPAPI->TLSConf->Cert, ""); }},
      {"tls paths with the switch",
       {{"ENV_HTTP_ENABLE_TLS", "1"}, {"ENV_HTTP_TLS_CRT", "/c"}, {"ENV_HTTP_TLS_KEY", "/k"}},
       [](const Config& c) {
         // The case before gives the same two paths without the switch and expects them to be left
         // out.
         EXPECT_EQ(c.HTTPAPI->TLSConf->Cert, "/c");
         EXPECT_EQ(c.HTTPAPI->TLSConf->PrivKey, "/k");
       }},
      {"http durations and rate limit",
       {{"ENV_HTTP_READ_TIMEOUT", "5s"},
        {"ENV_HTTP_WRITE_TIMEOUT", "x"},
        {"ENV_REQUEST_RATE_LIMIT", "20"}},
       [](const Config& c) {
         EXPECT_EQ(c.HTTPAPI->ReadTimeout, absl::Seconds(5));
         // The unreadable time-out ends at 30 seconds, while the good one read beside it is stored
         // as 5.
         EXPECT_EQ(c.HTTPAPI->WriteTimeout, absl::Seconds(30));
         EXPECT_EQ(c.HTTPAPI->RequestRateLimit, 20.0);
       },
       {"invalid ENV_HTTP_WRITE_TIMEOUT: time: invalid duration \"x\""}},
      {"aggregator endpoints trimmed and body size checked",
       {{"ENV_AGGREGATOR_ENDPOINTS", " http://a , ,http://b"},
        {"ENV_AGGREGATOR_MAX_RAW_BODY_SIZE", "0"}},
       [](const Config& c) {
         // Three items, of which the blank middle one is dropped after trimming.
         EXPECT_EQ(*c.Aggregator->Endpoints, (StringList{"http://a", "http://b"}));
         // The stored value is 0 whether the variable was refused or accepted, so the expected log
         // line is what proves the refusal.
         EXPECT_EQ(c.Aggregator->MaxRawBodySize, 0);
       },
       {"invalid ENV_AGGREGATOR_MAX_RAW_BODY_SIZE: 0, ignored"}},
      {"log rotation fallbacks",
       {{"ENV_LOG_ROTATE_BACKUP", "-3"}, {"ENV_LOG_ROTATE_SIZE_MB", "64"}, {"ENV_LOG", "stdout"}},
       [](const Config& c) {
         // -3 is a number but not a positive one, so 5 is used; the valid size of 64 next to it is
         // not affected.
         EXPECT_EQ(c.Logging->RotateBackups, 5);
         EXPECT_EQ(c.Logging->Rotate, 64);
         EXPECT_EQ(c.Logging->Log, "stdout");
       },
       {"invalid value for ENV_LOG_ROTATE_BACKUP, need positive number but got [-3], use "
        "default value instead"}},
      {"remote job envs trimmed, empty items kept",
       {{"ENV_REMOTE_JOB_ENABLE", "1"}, {"ENV_REMOTE_JOB_ENVS", " A=1 ,,B=2"}},
       [](const Config& c) {
         EXPECT_TRUE(c.RemoteJob->Enable);
         // The empty middle item stays here, unlike in the endpoint and customer key lists, which
         // drop it.
         EXPECT_EQ(*c.RemoteJob->ENVs, (StringList{"A=1", "", "B=2"}));
       }},
      {"ulimit not a number",
       {{"ENV_ULIMIT", "-1"}},
       [](const Config& c) { EXPECT_EQ(c.Ulimit, 64000u); },
       {"invalid ulimit input through ENV_ULIMIT: strconv.ParseUint: parsing \"-1\": invalid "
        "syntax"}},
      {"ulimit beyond what the file can hold",
       {{"ENV_ULIMIT", "18446744073709551615"}},
       [](const Config& c) { EXPECT_EQ(c.Ulimit, 64000u); },
       {"invalid ulimit input through ENV_ULIMIT: ulimit 18446744073709551615 is above the "
        "largest value 9223372036854775807"}},
      {"ulimit at the largest value the file holds",
       {{"ENV_ULIMIT", "9223372036854775807"}},
       [](const Config& c) { EXPECT_EQ(c.Ulimit, 9223372036854775807u); }},
      {"debug fields that do not read store false",
       {{"ENV_ENABLE_DEBUG_FIELDS", "sure"}, {"ENV_ENABLE_PPROF", "false"}},
       [](const Config& c) {
         // Text that is no boolean stores false and does not count as presence.
         EXPECT_FALSE(c.EnableDebugFields);
         // For this one presence is all that counts, so "false" turns it on.
         EXPECT_TRUE(c.EnablePProf);
       }},
      {"zcx server turns zcx on",
       {{"ENV_ZCX_WEBSOCKET_SERVER", "ws://z/ws"}},
       [](const Config& c) {
         // There is no separate switch: a server address is enough to enable the section.
         EXPECT_TRUE(c.ZCXConfig->Enable);
         EXPECT_EQ(c.ZCXConfig->WebsocketServer, "ws://z/ws");
       }},
      {"crypto keys",
       {{"ENV_CRYPTO_AES_KEY", "0123456789abcdef"}, {"ENV_CRYPTO_AES_KEY_FILE", "/k"}},
       [](const Config& c) {
         // Both variables are set, and each has to reach its own member; neither shuts out the
         // other.
         EXPECT_EQ(c.Crypto->AESKey, "0123456789abcdef");
         EXPECT_EQ(c.Crypto->AESKeyFile, "/k");
       }},
      {"point pool",
       {{"ENV_DISABLE_POINT_POOL", "1"}, {"ENV_POINT_POOL_RESERVED_CAPACITY", "many"}},
       [](const Config& c) {
         EXPECT_FALSE(c.PointPool->Enable);
         // "many" is no number, so the capacity is 4096. It is read although the pool has been
         // disabled.
         EXPECT_EQ(c.PointPool->ReservedCapacity, 4096);
       },
       {"point pool disabled, this may cost too many memory",
        "invalid ENV_POINT_POOL_RESERVED_CAPACITY: many, use default 4096"}},
      {"recorder variables need the switch",
       {{"ENV_RECORDER_PATH", "/r"}},
       [](const Config& c) { EXPECT_EQ(c.Recorder->Path, ""); }},
      {"recorder group",
       {{"ENV_ENABLE_RECORDER", "1"},
        {"ENV_RECORDER_PATH", "/r"},
        {"ENV_RECORDER_DURATION", "bad"},
        {"ENV_RECORDER_INPUTS", "cpu,,mem"}},
       [](const Config& c) {
         // The case above sets only the path and expects it to be ignored, as the switch guards
         // the whole group.
         EXPECT_TRUE(c.Recorder->Enabled);
         EXPECT_EQ(c.Recorder->Path, "/r");
         // The bad duration ends at 30 minutes and does not stop the inputs after it from being
         // read.
         EXPECT_EQ(c.Recorder->Duration, absl::Minutes(30));
         // A plain comma split, so the empty item between the two commas is kept.
         EXPECT_EQ(*c.Recorder->Inputs, (StringList{"cpu", "", "mem"}));
       }},
  };
  // All cases run through the same few lines, so the trace has to name the case that failed.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Without this, a line logged by an earlier case could satisfy a later one.
    capture_->Clear();
    Config cfg = DefaultConfig();
    // Unlike the checks in the lambdas, a failure here ends the test and skips the remaining
    // cases.
    ASSERT_TRUE(Load(cfg, tc.env).ok());
    tc.check(cfg);
    // A superset, since a case may log more than it lists, such as the confd warnings about unset
    // variables.
    EXPECT_THAT(capture_->Messages(), IsSupersetOf(tc.messages));
  }
}

// Passes the captured logger, so that the refused items can be checked along with the table.
TEST_F(LoadEnvsTest, ParseGlobalTagsSkipsMalformedItems) {
  // Of the four items only "a=1" has exactly two parts; "b=2=3" has three, the empty item and "c"
  // have one.
  EXPECT_EQ(ParseGlobalTags("a=1,b=2=3,,c", log_.get()), (StringMap{{"a", "1"}}));
  // An exact, ordered match: one line for each refused item and none for the one kept.
  EXPECT_THAT(capture_->Messages(),
              ElementsAre("invalid global tag: b=2=3, ignored", "invalid global tag: , ignored",
                          "invalid global tag: c, ignored"));
  // Blanks are not trimmed, so " a " and "a" are different keys; with trimming, the second would
  // overwrite the first.
  EXPECT_EQ(ParseGlobalTags(" a = 1,a=2", log_.get()), (StringMap{{" a ", " 1"}, {"a", "2"}}));
  // Returns before the split, which would otherwise give one empty item and a warning.
  EXPECT_TRUE(ParseGlobalTags("", log_.get()).empty());
}

// Keys that differ only in bytes that are not UTF-8 would be written as one
// key, and the file would not load.
TEST_F(LoadEnvsTest, GlobalTagKeysMustBeUTF8) {
  // The rule covers keys alone: \xc3\xa9 is a valid two-byte character and is kept as a key, and
  // the value \xff is kept although it is not UTF-8.
  EXPECT_EQ(ParseGlobalTags("a\xff=1,a\xfe=2,\xc3\xa9=3,v=\xff", log_.get()),
            (StringMap{{"\xc3\xa9", "3"}, {"v", "\xff"}}));
  EXPECT_THAT(capture_->Messages(), ElementsAre("invalid global tag: a\xff=1, ignored",
                                                "invalid global tag: a\xfe=2, ignored"));
  // Goes the whole way from variable to written text and back, which is where two keys that merge
  // into one would show.
  Config cfg = DefaultConfig();
  ASSERT_TRUE(Load(cfg, {{"ENV_GLOBAL_HOST_TAGS", "h\xff=1,h\xfe=2"}}).ok());
  Config back = DefaultConfig();
  // Prints the written text on failure, as the decoder's verdict alone would not show which key
  // broke it.
  EXPECT_TRUE(DecodeMainTOML(cfg.String(), &back).ok()) << cfg.String();
}

// Each group but one overwrites what it wrote before, so with these variables a second run may
// change only the confd list.
TEST_F(LoadEnvsTest, RunningTwiceAppendsAnotherConfdEntry) {
  Config cfg = DefaultConfig();
  Env env = {{"ENV_CONFD_BACKEND", "redis"}, {"ENV_HALVERN", "http://a"}};
  ASSERT_TRUE(Load(cfg, env).ok());
  // Taken after the first run, as the state that the second run has to reproduce apart from the
  // extra entry.
  std::string once = RenderTOML(cfg);
  ASSERT_TRUE(Load(cfg, env).ok());
  EXPECT_EQ(cfg.Confds->size(), 2u);
  // Removes the entry the second run appended; what is left has to render exactly as before.
  cfg.Confds->pop_back();
  EXPECT_EQ(RenderTOML(cfg), once);
}

// Starts without DefaultConfig, so sections that the defaults would supply are absent and each
// group has to create its own before writing.
TEST_F(LoadEnvsTest, AbsentSectionsAreCreated) {
  Config cfg;  // the empty record
  ASSERT_TRUE(Load(cfg, {{"ENV_LOG_LEVEL", "debug"}, {"ENV_HALVERN", "http://a"}}).ok());
  // No variable of these three sections is set, yet they must exist afterwards.
  EXPECT_TRUE(cfg.IO && cfg.Aggregator && cfg.RemoteJob);
  EXPECT_EQ(cfg.Logging->Level, "debug");
  EXPECT_EQ(cfg.Halvern->URLs, StringList{"http://a"});
}

// Copies the stream buffer whole, so line ends are compared too. A file that cannot be opened
// gives the empty text, which then fails the comparison.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(LoadEnvsTest, InlineInputsWrittenPrivately) {
  Config cfg = DefaultConfig();
  // Several lines with indentation, to show that the text reaches the file unchanged.
  const std::string conf = "[[inputs.cpu]]\n  percpu = true\n";
  ASSERT_TRUE(Load(cfg, {{"ENV_QUORVEL_INPUTS", conf}}).ok());
  std::string path = dir_.At("ENV_QUORVEL_INPUTS.conf");
  EXPECT_EQ(ReadAll(path), conf);
  struct stat st = {};
  // Ends the test when the file is missing, as the mode read below would be that of the zeroed
  // struct.
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner and nothing to
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Inline inputs are the one variable whose failure is returned, and the variables after it must
// then stay unread.
TEST_F(LoadEnvsTest, InlineInputsWriteFailureStopsTheLoader) {
  Config cfg = DefaultConfig();
  // Calls LoadEnvs directly because Load always passes the fixture's directory, which exists.
  // "missing" is not created, so the write has nowhere to go.
  absl::Status s = LoadEnvs(
      cfg, {.env = TableEnv({{"ENV_QUORVEL_INPUTS", "x"}, {"ENV_DISABLE_PROTECT_MODE", "1"}}),
            .confd_dir = dir_.At("missing"),
            .log = log_});
  EXPECT_FALSE(s.ok());
  // ENV_DISABLE_PROTECT_MODE is set as well; that it had no effect proves that the loader stopped
  // before ProtectMode.
  EXPECT_TRUE(cfg.ProtectMode);
  // One line and no more, which also makes the index below valid.
  ASSERT_EQ(capture_->Messages().size(), 1u);
  // Compares the start only, since the rest is the error text of the failed write.
  EXPECT_THAT(
      capture_->Messages()[0],
      ::testing::StartsWith("error creating " + dir_.At("missing/ENV_QUORVEL_INPUTS.conf")));
}

}  // namespace
}  // namespace qv::config
