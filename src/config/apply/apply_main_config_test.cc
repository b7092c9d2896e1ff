/*
 * Runs ApplyMainConfig against a host made of stubs, then tests the smaller operations on their
 * own. The fixture's ApplyContext answers from members such as ip_, hostname_ok_ and limit_, so a
 * test changes a member, applies a record and reads back the record, the process globals or the
 * captured log. Many records use the "dev_null" address, which ends the gateway set-up before a
 * client is made. The link and HTTPS tests work on real files in temporary directories.
 */
#include "config/apply/apply_main_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "absl/strings/ascii.h"
#include "base/global_tags.h"
#include "base/install_paths.h"
#include "base/test_log_capture.h"
#include "base/test_temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace qv::config {
namespace {

using ::testing::Contains;
using ::testing::Not;

class ApplyTest : public ::testing::Test {
 protected:
  ApplyTest() {
    // Global tags belong to the process and would carry over from the test before.
    base::ClearGlobalHostTags();
    base::ClearGlobalElectionTags();
    ctx_.local_ip = [this]() -> absl::StatusOr<std::string> {
      // Counted so that tests can tell how often the address was looked up.
      ++ip_calls_;
      if (ip_.empty()) return absl::UnavailableError("no route");
      return ip_;
    };
    // Keeps the retry tests short; the default pause is a second.
    ctx_.local_ip_pause = absl::Milliseconds(1);
    ctx_.set_hostname = [this](Config& c) {
      if (!hostname_ok_) return absl::InternalError("gethostname: no name");
      c.UseHostname("h-detected");
      return absl::OkStatus();
    };
    // Stored here and handed back by get_open_files, so the limit of the test process itself does
    // not change.
    ctx_.set_open_files = [this](uint64_t n) {
      limit_ = n;
      return absl::OkStatus();
    };
    ctx_.get_open_files = [this]() -> absl::StatusOr<std::pair<uint64_t, uint64_t>> {
      return std::pair(limit_, limit_);
    };
    ctx_.init_root = [](base::Option*) { return absl::OkStatus(); };
    ctx_.config_logger = [this] {
      // ApplyMainConfig asks for the logger twice and gets a new one each time, but both write to
      // the same capture.
      auto l = std::make_shared<base::Logger>("config");
      l->SetSugar(base::CaptureHandle(capture_, base::LogLevel::kDebug, "config"));
      return l;
    };
    ctx_.main_conf_path = dir_.At("quorvel.conf");
    // Stands in for the process exit signal, so a test can close it without affecting others.
    ctx_.exit = &exit_;
  }

  // A record whose gateway needs no client.
  static Config DevNullConfig() {
    Config cfg = DefaultConfig();
    cfg.Halvern->URLs = {"dev_null"};
    return cfg;
  }

  base::TestTempDir dir_;
  base::Sem exit_;
  ApplyContext ctx_;
  std::string ip_ = "10.1.2.3";
  int ip_calls_ = 0;
  bool hostname_ok_ = true;
  uint64_t limit_ = 0;
  std::shared_ptr<base::CaptureWriter> capture_ = std::make_shared<base::CaptureWriter>();
};

// Covers placeholders, the added "host" tag and both election modes. In the first case
// "$QUORVEL_IP" and "__quorvel_hostname" both resolve, and "host" is added because the record
// named none.
TEST_F(ApplyTest, GlobalTags) {
  struct Case {
    std::string name;
    StringMap host_tags;
    bool election;
    StringMap want_host_tags;
    std::string message;  // among the lines logged, when not empty
  };
  const std::vector<Case> cases = {
      {"ip placeholder in upper case",
       {{"ip", "$QUORVEL_IP"}, {"me", "__quorvel_hostname"}},
       false,
       {{"host", "h-detected"}, {"ip", "10.1.2.3"}, {"me", "h-detected"}},
       "set global tag ip: 10.1.2.3"},
      {"file host tag kept",
       {{"host", "h1"}},
       false,
       {{"host", "h1"}},
       "global host tag(\"h1\") not equal to detected hostname \"h-detected\""},
      {"election on keeps its own tags",
       {{"a", "1"}},
       true,
       {{"a", "1"}, {"host", "h-detected"}},
       ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The cases share one fixture, so the globals and the log of the case before must go first.
    base::ClearGlobalHostTags();
    base::ClearGlobalElectionTags();
    capture_->Clear();
    Config cfg = DevNullConfig();
    cfg.GlobalHostTags = tc.host_tags;
    cfg.Election->Enable = tc.election;
    cfg.Election->EnableNamespaceTag = tc.election;
    cfg.Election->Tags = StringMap{{"e", "x"}};
    ASSERT_TRUE(ApplyMainConfig(cfg, ctx_).ok());
    EXPECT_EQ(*cfg.GlobalHostTags, tc.want_host_tags);
    EXPECT_EQ(base::GlobalHostTags(), tc.want_host_tags);
    // With election on, the election tags get the namespace and no host tags. With it off, the
    // global election tags equal the host tags, and the record's own map holds both sets.
    if (tc.election) {
      StringMap want = {{"e", "x"}, {"election_namespace", "default"}};
      EXPECT_EQ(base::GlobalElectionTags(), want);
      EXPECT_EQ(*cfg.Election->Tags, want);
    } else {
      EXPECT_EQ(base::GlobalElectionTags(), tc.want_host_tags);
      StringMap want = tc.want_host_tags;
      want["e"] = "x";
      EXPECT_EQ(*cfg.Election->Tags, want);
    }
    if (!tc.message.empty()) {
      EXPECT_THAT(capture_->Messages(), Contains(tc.message));
    }
  }
}

TEST_F(ApplyTest, LocalAddressRetryIsBounded) {
  ip_.clear();
  ctx_.local_ip_attempts = 3;
  Config cfg = DevNullConfig();
  // Two tags ask for the address while three attempts are allowed, so a separate lookup per tag
  // would give 6 calls.
  cfg.GlobalHostTags = StringMap{{"ip", "$quorvel_ip"}, {"ip2", "__QUORVEL_IP"}};
  ASSERT_TRUE(ApplyMainConfig(cfg, ctx_).ok());
  EXPECT_EQ(ip_calls_, 3);  // one lookup serves every tag
  EXPECT_EQ(cfg.GlobalHostTags->at("ip"), "");
  EXPECT_THAT(capture_->Messages(), Contains("[2] LocalIP: no route, retry..."));
}

TEST_F(ApplyTest, LocalAddressRetryEndsAtExit) {
  ip_.clear();
  // With the exit signal closed the wait ends at once. If the pause ignored it, this test would
  // hang for an hour.
  ctx_.local_ip_pause = absl::Hours(1);
  exit_.Close();
  Config cfg = DevNullConfig();
  cfg.GlobalHostTags = StringMap{{"ip", "$quorvel_ip"}};
  ASSERT_TRUE(ApplyMainConfig(cfg, ctx_).ok());
  EXPECT_EQ(ip_calls_, 1);
  EXPECT_EQ(cfg.GlobalHostTags->at("ip"), "");
}

TEST_F(ApplyTest, DevNullRunModeAndDefaults) {
  Config cfg = DevNullConfig();
  cfg.Ulimit = 1234;
  cfg.EnableDebugFields = true;
  cfg.AutoUpdate = true;
  ASSERT_TRUE(ApplyMainConfig(cfg, ctx_).ok());
  EXPECT_EQ(cfg.RunMode, 1);
  EXPECT_EQ(cfg.Halvern->ClientsCount(), 0u);
  EXPECT_EQ(limit_, 1234u);
  EXPECT_TRUE(cfg.Pipeline->EnableDebugFields);
  EXPECT_TRUE(base::Switches().AutoUpdate);
  EXPECT_THAT(capture_->Messages(), Contains("ulimit set to softLimit = 1234, hardLimit = 1234"));
  const StringList& apis = *cfg.HTTPAPI->PublicAPIs;
  // One path for each category in DefaultPublicAPIs. Index 13 is kExecutionLog, whose path is
  // named differently from its category.
  ASSERT_EQ(apis.size(), 15u);
  EXPECT_EQ(apis.front(), "/v1/write/metric");
  EXPECT_EQ(apis[13], "/v1/write/siem_logging");
  EXPECT_EQ(apis.back(), "/v1/write/langfuse-v2");
  // Contains compares whole elements, so the "/v1/write/metric" entry does not count as a match.
  EXPECT_THAT(apis, Not(Contains("/v1/write/metrics")));
}

TEST_F(ApplyTest, ConfiguredPublicAPIsKept) {
  Config cfg = DevNullConfig();
  cfg.HTTPAPI->PublicAPIs = StringList{"/v1/write/rum"};
  ASSERT_TRUE(ApplyMainConfig(cfg, ctx_).ok());
  EXPECT_EQ(*cfg.HTTPAPI->PublicAPIs, StringList{"/v1/write/rum"});
}

TEST_F(ApplyTest, NoGatewayIsAWarning) {
  Config cfg = DefaultConfig();
  cfg.Halvern->URLs.clear();
  ASSERT_TRUE(ApplyMainConfig(cfg, ctx_).ok());
  EXPECT_THAT(capture_->Messages(), Contains("halvern not set"));
}

TEST_F(ApplyTest, HostNameFailureEndsTheApply) {
  hostname_ok_ = false;
  Config cfg = DevNullConfig();
  absl::Status s = ApplyMainConfig(cfg, ctx_);
  EXPECT_EQ(s.message(), "gethostname: no name");
  EXPECT_TRUE(cfg.HTTPAPI->PublicAPIs->empty());  // later steps did not run
}

TEST_F(ApplyTest, ProtectModeFloorsTheBodySize) {
  for (bool protect : {true, false}) {
    SCOPED_TRACE(protect);
    Config cfg = DefaultConfig();
    cfg.ProtectMode = protect;
    // An address other than "dev_null" is needed here, since that one returns before the size
    // floor.
    cfg.Halvern->URLs = {"http://127.0.0.1:1?token=bad"};
    cfg.Halvern->MaxRawBodySize = 50000;
    (void)ApplyMainConfig(cfg, ctx_);  // the token check may refuse the address
    // SetupHalvern writes these fields before it calls Init, so they hold even when the address is
    // refused.
    EXPECT_EQ(cfg.Halvern->MaxRawBodySize, protect ? 102400 : 50000);
    EXPECT_EQ(cfg.Halvern->Hostname, "h-detected");
    EXPECT_EQ(cfg.RunMode, 0);
  }
}

TEST_F(ApplyTest, DeprecatedURLCountsAsAddress) {
  Config cfg = DefaultConfig();
  cfg.Halvern->URLs.clear();
  // SetupHalvern copies the old key into URLs first, so "dev_null" is recognised from either.
  cfg.Halvern->DeprecatedURL = "dev_null";
  ASSERT_TRUE(ApplyMainConfig(cfg, ctx_).ok());
  EXPECT_EQ(cfg.Halvern->URLs, StringList{"dev_null"});
  EXPECT_EQ(cfg.RunMode, 1);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(ApplyTest, DeprecatedUUIDIsDroppedFromTheFile) {
  Config cfg = DevNullConfig();
  cfg.UUIDDeprecated = "uuid-1";
  ASSERT_TRUE(ApplyMainConfig(cfg, ctx_).ok());
  std::string text = ReadAll(ctx_.main_conf_path);
  EXPECT_THAT(text, ::testing::HasSubstr("dev_null"));
  EXPECT_THAT(text, Not(::testing::HasSubstr("uuid")));
  struct stat st = {};
  ASSERT_EQ(stat(ctx_.main_conf_path.c_str(), &st), 0);
  // The mask drops the file-type bits; 0600 lets only the owner read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ApplyTest, CommandLineModeSkipsLogging) {
  int calls = 0;
  ctx_.init_root = [&calls](base::Option*) {
    ++calls;
    return absl::OkStatus();
  };
  Config cfg = DevNullConfig();
  // SetLogging returns before init_root in this mode, but the other steps still run.
  cfg.SetCmdlineMode(true);
  ASSERT_TRUE(ApplyMainConfig(cfg, ctx_).ok());
  EXPECT_EQ(calls, 0);
  EXPECT_THAT(capture_->Messages(), Contains("skip log settings under cmdline mode"));
}

TEST(LoggingOptionsTest, Flags) {
  struct Case {
    LoggerCfg in;
    int flags;
    std::string path;
    int64_t rotate_mb;
  };
  // The flags build on the default 35: standard output adds 4 (39) and color 8 more (47). The
  // first case also shows that Rotate is dropped without a log file.
  const std::vector<Case> cases = {
      {{.Log = "stdout", .Level = "INFO", .Rotate = 64}, 47, "", 0},
      {{.Log = "", .Level = "debug", .DisableColor = true}, 39, "", 0},
      {{.Log = "/l/log", .ErrorLog = "/l/err", .Level = "Warn", .Rotate = 64}, 35, "/l/log", 64},
      {{.Log = "/l/log", .Rotate = 0, .RotateBackups = 0}, 35, "/l/log", 0},
  };
  for (const Case& tc : cases) {
    LoggingSetup s = LoggingOptions(tc.in);
    EXPECT_EQ(s.option.flags, tc.flags) << tc.in.Log;
    EXPECT_EQ(s.option.path, tc.path);
    EXPECT_EQ(s.option.level, absl::AsciiStrToLower(tc.in.Level));
    EXPECT_EQ(s.rotate_mb, tc.rotate_mb);
    EXPECT_EQ(s.option.error_path, tc.path.empty() ? "" : tc.in.ErrorLog);
  }
}

// The directories in which the tests expect CreateSymlinks to put links, relative to the link
// root.
const char* const kLinkDirs[] = {"usr/local/bin", "usr/local/sbin", "sbin", "usr/sbin", "usr/bin"};

// Puts a file where a link directory would go, so that it cannot be made.
void Block(const std::filesystem::path& root, const char* dir) {
  // Only the parent is made as a directory; the last part becomes a plain file.
  std::filesystem::create_directories((root / dir).parent_path());
  std::ofstream(root / dir) << "x";
}

TEST(CreateSymlinksTest, OneUsableDirectoryIsEnough) {
  base::TestTempDir root;
  // Blocks all but the last entry, "usr/bin".
  for (int i = 0; i < 4; ++i) Block(root.path(), kLinkDirs[i]);
  ASSERT_TRUE(CreateSymlinks(root.path().string(), "/opt/qv").ok());
  // read_symlink reads the link itself, so its target does not have to exist.
  EXPECT_EQ(std::filesystem::read_symlink(root.path() / "usr/bin/quorvel"), "/opt/qv/quorvel");
}

TEST(CreateSymlinksTest, ReplacesWhatIsThere) {
  base::TestTempDir root;
  // Only "sbin" exists beforehand, with a plain file in the link's place; the other directories
  // must be created.
  std::filesystem::create_directories(root.path() / "sbin");
  std::ofstream(root.path() / "sbin/quorvel") << "old";
  ASSERT_TRUE(CreateSymlinks(root.path().string(), "/opt/qv").ok());
  for (const char* dir : kLinkDirs) {
    EXPECT_TRUE(std::filesystem::is_symlink(root.path() / dir / "quorvel")) << dir;
  }
}

TEST(CreateSymlinksTest, NoUsableDirectoryFails) {
  base::TestTempDir root;
  for (const char* dir : kLinkDirs) Block(root.path(), dir);
  absl::Status s = CreateSymlinks(root.path().string(), "/opt/qv");
  EXPECT_EQ(s.message(), "create symlink failed");
}

TEST(HTTPSEnabledTest, BothPathsMustBeFiles) {
  base::TestTempDir dir;
  std::ofstream(dir.At("c")) << "c";
  std::ofstream(dir.At("k")) << "k";
  struct Case {
    std::string cert, key;
    bool want;
  };
  // A directory, a missing file and an empty path each make the answer false.
  const std::vector<Case> cases = {
      {dir.At("c"), dir.At("k"), true},
      {dir.path().string(), dir.At("k"), false},
      {dir.At("c"), dir.At("none"), false},
      {"", dir.At("k"), false},
  };
  for (const Case& tc : cases) {
    APIConfig api;
    api.TLSConf = TLSConfig{.Cert = tc.cert, .PrivKey = tc.key};
    EXPECT_EQ(HTTPSEnabled(api), tc.want) << tc.cert << " " << tc.key;
  }
  EXPECT_FALSE(HTTPSEnabled(APIConfig{}));
}

TEST(EnableDefaultsInputsTest, MergesWithoutDuplicates) {
  Config cfg;
  cfg.DefaultEnabledInputs = StringList{"cpu", "mem", "cpu"};
  // From the list "disk" and "net" are added, "-" is skipped and "mem" is already there; the
  // second "cpu" was dropped before that.
  EnableDefaultsInputs(cfg, "disk,-,mem,net");
  EXPECT_EQ(*cfg.DefaultEnabledInputs, (StringList{"cpu", "mem", "disk", "net"}));
  Config empty;
  EnableDefaultsInputs(empty, "");
  // Splitting an empty list gives one empty item, and that is kept as a name.
  EXPECT_EQ(*empty.DefaultEnabledInputs, StringList{""});
}

}  // namespace
}  // namespace qv::config
