// The installer's download-only mode end to end: scripts/dist.sh lays out a
// distribution directory, a loopback server serves it, and the real program
// fetches and checks the release set.
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "absl/strings/str_split.h"
#include "base/test_source_dir.h"
#include "base/test_temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "installer/build_info.h"
#include "installer/test_files.h"
#include "net/testing/stand_in_server.h"

namespace qv::installer {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_files::Put;
using testing_files::Sh;
using testing_files::Slurp;

const fs::path kSource = base::TestSourceDir();

// Each test gets a fresh distribution directory built by the real script from tiny input files. A
// test that wants to alter the published files must do so before ServeDist, which reads them into
// the server's replies.
class DistTest : public testing::Test {
 protected:
  void SetUp() override {
    Put(tmp_.At("bin/agent"), "#!/bin/sh\necho agent\n");
    Put(tmp_.At("bin/upgrader"), "#!/bin/sh\necho upgrader\n");
    Put(tmp_.At("data/pipeline/logging/a.p"), "add_key(a, 1)\n");
    // The script is given no version, yet Agent() expects kBuildVersion in the archive's name, so
    // the two have to agree. A failure here is fatal and the test body does not run.
    ASSERT_EQ(Sh((kSource / "scripts/dist.sh").string() + " '" + tmp_.At("dist") + "' --agent '" +
                 tmp_.At("bin/agent") + "' --upgrader '" + tmp_.At("bin/upgrader") + "' --data '" +
                 tmp_.At("data") + "' --arch " + std::string(kBuildArch) + " >/dev/null"),
              0);
    fs::create_directories(tmp_.At("cwd"));
  }
  // Serves every file of the distribution directory at its path.
  void ServeDist() {
    for (const auto& e : fs::recursive_directory_iterator(tmp_.At("dist"))) {
      if (!e.is_regular_file()) continue;
      net::testing::ScriptedReply r;
      r.body = Slurp(e.path().string());
      // The URL path mirrors the directory: dist/quorvel/data.tar.gz is served at
      // /quorvel/data.tar.gz.
      server_.Script("/" + fs::relative(e.path(), tmp_.At("dist")).string(), {r});
    }
  }
  // Runs the program inside cwd, where download-only mode saves its files. The log lies outside
  // cwd and takes both output streams, so warnings can be checked as well.
  int RunDownloadOnly(std::string* out) {
    std::string log = tmp_.At("out.txt");
    int code = Sh(
        "cd '" + tmp_.At("cwd") + "' && NO_COLOR=1 '" + testing_files::InstallerProgram().string() +
        "' -download-only -installer_base_url " + server_.URL() + "/quorvel >'" + log + "' 2>&1");
    *out = Slurp(log);
    return code;
  }
  // With kBuildArch "amd64" and kBuildVersion "1.92.0" this is
  // "quorvel-linux-amd64-1.92.0.tar.gz".
  std::string Agent() const {
    return "quorvel-linux-" + std::string(kBuildArch) + "-" + std::string(kBuildVersion) +
           ".tar.gz";
  }

  base::TestTempDir tmp_;
  net::testing::StandInServer server_;
};

TEST_F(DistTest, DownloadOnlyFetchesAndChecksThePublishedSet) {
  ServeDist();
  std::string out;
  EXPECT_EQ(RunDownloadOnly(&out), 0) << out;
  EXPECT_THAT(out, testing::Not(HasSubstr("download failed")));
  for (const std::string& name :
       {Agent(), std::string("data.tar.gz"),
        "qv_upgrader-linux-" + std::string(kBuildArch) + ".tar.gz",
        "quorvel-apm-inject-linux-" + std::string(kBuildArch) + "-" + std::string(kBuildVersion) +
            ".tar.gz"}) {
    // DownloadFiles turns upgrader and APM failures into warnings, so the exit code alone would
    // not reveal a missing file; comparing the bytes does.
    EXPECT_EQ(Slurp(tmp_.At("cwd/" + name)), Slurp(tmp_.At("dist/quorvel/" + name))) << name;
  }
  // The saved data archive unpacks with GNU tar as published.
  EXPECT_EQ(Sh("tar -xzf '" + tmp_.At("cwd/data.tar.gz") + "' -C '" + tmp_.At("cwd") + "'"), 0);
  EXPECT_EQ(Slurp(tmp_.At("cwd/pipeline/logging/a.p")), "add_key(a, 1)\n");
}

TEST_F(DistTest, AnArchiveThatDoesNotMatchItsSumIsNotKept) {
  // SetUp has already written SHA256SUMS, so the list still holds the digest of the genuine
  // archive.
  Put(tmp_.At("dist/quorvel/" + Agent()), "tampered");
  ServeDist();
  std::string out;
  EXPECT_EQ(RunDownloadOnly(&out), 3);  // a failed download is a failed run
  EXPECT_THAT(out, HasSubstr("download failed: checksum mismatch for " + Agent()));
  EXPECT_FALSE(fs::exists(tmp_.At("cwd/" + Agent())));
  // The agent comes first in the set and its failure ends the run, so the data archive is never
  // requested.
  EXPECT_FALSE(fs::exists(tmp_.At("cwd/data.tar.gz")));
}

// SHA256SUMS names exactly the files published beside it.
TEST_F(DistTest, SumsListThePublishedFilesOnly) {
  std::set<std::string> files, listed;
  for (const auto& e : fs::directory_iterator(tmp_.At("dist/quorvel"))) {
    if (e.is_regular_file() && e.path().filename() != "SHA256SUMS") {
      files.insert(e.path().filename().string());
    }
  }
  for (absl::string_view line :
       absl::StrSplit(Slurp(tmp_.At("dist/quorvel/SHA256SUMS")), '\n', absl::SkipEmpty())) {
    // The name begins two characters after the double space: "<hex>  data.tar.gz" gives
    // "data.tar.gz".
    listed.insert(std::string(line.substr(line.find("  ") + 2)));
  }
  EXPECT_EQ(listed, files);
}

}  // namespace
}  // namespace qv::installer
