/*
 * Runs the downloader and the online version query against a loopback server, then checks the
 * files on disk, the printed progress, the error texts and the requests received. Archives come
 * from the system's tar, so unpacking is tested on real input. DownloadFilesTest builds on
 * DownloadTest by publishing a whole release set. Output is captured around the calls, and one
 * capture has to end before the next begins, because gtest allows a single stdout capture at a
 * time.
 */
#include "installer/download.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/test_temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "installer/build_info.h"
#include "installer/checksums.h"
#include "installer/download_urls.h"
#include "installer/online_version.h"
#include "installer/progress.h"
#include "installer/test_files.h"
#include "net/cli.h"
#include "net/testing/stand_in_server.h"

namespace qv::installer {
namespace {

using testing_files::Slurp;

namespace fs = std::filesystem;
using net::testing::ScriptedReply;
using net::testing::StandInServer;
using testing::HasSubstr;
using testing::Not;

std::string Digest(const std::string& data) {
  Sha256 h;
  h.Update(data);
  return h.HexDigest();
}

// Runs in a fresh current directory, restored afterwards.
class InDir {
 public:
  // The old directory is recorded before the change. The current directory belongs to the whole
  // process, so the destructor has to restore it even when a failed ASSERT leaves the test early.
  explicit InDir(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// A loopback distribution server and archives made by GNU tar.
class DownloadTest : public testing::Test {
 protected:
  // A gzip-compressed tar holding one file `name` with `text`.
  std::string Archive(const std::string& name, const std::string& text) {
    // The counter gives each archive its own source directory and output name, so archives made in
    // one test do not mix.
    std::string src = tmp_.At("src" + std::to_string(++count_));
    // `name` may contain directories, as "data/a.conf" does.
    fs::create_directories(fs::path(src + "/" + name).parent_path());
    // The unnamed stream is closed at the end of this statement, so the text is on disk before tar
    // reads it.
    std::ofstream(src + "/" + name) << text;
    std::string out = src + ".tar.gz";
    std::string cmd = "tar --owner=0 --group=0 -C '" + src + "' -czf '" + out + "' " + name;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return Slurp(out);
  }
  // A chunked reply carries no Content-Length, which is how the tests get a body of unknown size.
  void Serve(const std::string& path, const std::string& body, int status = 200,
             bool chunked = false) {
    ScriptedReply r;
    r.status = status;
    r.body = body;
    r.chunked = chunked;
    server_.Script(path, {r});
  }
  std::string URL(const std::string& path) const { return server_.URL() + path; }
  // Lists paths as the server recorded them, so a test can also show what was not fetched.
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) out.push_back(r.path);
    return out;
  }

  base::TestTempDir tmp_;
  StandInServer server_;
  std::shared_ptr<net::Client> client_ = GetHTTPClient("");
  int count_ = 0;
};

TEST_F(DownloadTest, UnpacksAGoodArchiveWithProgress) {
  // The repeated letter compresses well, so the archive is far smaller than 50000 bytes. The
  // progress line below must show the archive's size, since it counts bytes received rather than
  // bytes unpacked.
  std::string archive = Archive("quorvel", std::string(50000, 'q'));
  Serve("/q/agent.tar.gz", archive);
  DownloadLabel() = "quorvel";
  testing::internal::CaptureStdout();
  absl::Status s = Download(*client_, URL("/q/agent.tar.gz"), tmp_.At("out"), true, false);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s.ok()) << s;
  EXPECT_EQ(Slurp(tmp_.At("out/quorvel")), std::string(50000, 'q'));
  // Captured output is not a terminal: one plain line, no redraws.
  EXPECT_THAT(out, testing::EndsWith("\nDownloading(quorvel)... " + HumanBytes(archive.size()) +
                                     "/" + HumanBytes(archive.size()) + "\n"));
  EXPECT_THAT(out, Not(HasSubstr("\r")));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(net::HeaderValue(requests[0].headers, "Accept-Encoding").value_or(""), "gzip");
}

TEST_F(DownloadTest, WithoutAnnouncedLengthNoProgressIsDrawn) {
  Serve("/a.tar.gz", Archive("a", "a"), 200, /*chunked=*/true);
  testing::internal::CaptureStdout();
  // Progress is requested here, so its absence from the output comes from the unknown length
  // alone.
  absl::Status s = Download(*client_, URL("/a.tar.gz"), tmp_.At("out"), true, false);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s.ok()) << s;
  EXPECT_EQ(Slurp(tmp_.At("out/a")), "a");
  EXPECT_THAT(out, Not(HasSubstr("Downloading(")));
}

// Runs each case twice, once unpacking and once saving, because the two modes refuse a download at
// different points: without sums a saved file is not examined, while unpacking still finds a
// broken archive.
TEST_F(DownloadTest, FailedDownloadsLeaveTheTargetAlone) {
  std::string good = Archive("a", std::string(300000, 'a') + "z");
  Serve("/missing.tar.gz", "<html>404 page not found</html>", 404);
  Serve("/page.tar.gz", "<html>hello</html>");
  // Half of a valid archive: the gzip header is good, so the error comes only when the stream ends
  // too early.
  Serve("/short.tar.gz", good.substr(0, good.size() / 2));
  Serve("/good.tar.gz", good);
  // A well-formed digest, so Parse accepts the line and the mismatch is left for Verify to find.
  const std::string wrong(64, '0');
  auto sums = Checksums::Parse(wrong + "  good.tar.gz\n");
  ASSERT_TRUE(sums.ok());
  struct Case {
    std::string path;
    // Null leaves the content unverified, so only the status or the unpacking can refuse it.
    const Checksums* sums;
    std::string error;
    bool saved;            // download-only keeps what a 2xx reply sent when no sums judge it
    bool partial = false;  // unpacking stops inside the file; what came before stays
  };
  // The page occurs twice: without sums the gzip reader rejects it, and with sums it is refused as
  // unlisted before unpacking starts.
  const Case cases[] = {
      {"/missing.tar.gz", nullptr,
       "download " + URL("/missing.tar.gz") + ": server answered 404 Not Found", false},
      {"/page.tar.gz", nullptr, "open gzip stream: gzip: invalid header", true},
      {"/short.tar.gz", nullptr, "copy to " + tmp_.At("out/a") + ": gzip: unexpected EOF", true,
       true},
      {"/good.tar.gz", &*sums,
       "checksum mismatch for good.tar.gz: SHA256SUMS has " + wrong + ", the download has " +
           Digest(good),
       false},
      {"/page.tar.gz", &*sums, "page.tar.gz is not listed in SHA256SUMS", false},
  };
  InDir in(tmp_.path().string());
  for (const Case& c : cases) {
    for (bool download_only : {false, true}) {
      SCOPED_TRACE(c.path + (download_only ? " saved" : " unpacked"));
      // "out" is a directory after unpacking and a plain file after saving, so a leftover from one
      // run would disturb the next.
      fs::remove_all(tmp_.At("out"));
      testing::internal::CaptureStdout();
      absl::Status s =
          Download(*client_, URL(c.path), tmp_.At("out"), false, download_only, c.sums);
      testing::internal::GetCapturedStdout();
      if (download_only && c.saved) {
        EXPECT_TRUE(s.ok()) << s;
        continue;
      }
      EXPECT_THAT(std::string(s.message()), HasSubstr(c.error));
      if (c.partial) continue;
      // A refused archive would have appeared as out/a when unpacked; a refused saved file would
      // have been "out" itself, which the next line covers.
      EXPECT_FALSE(fs::exists(tmp_.At("out/a")));
      EXPECT_FALSE(fs::is_regular_file(tmp_.At("out")));
    }
  }
  // SaveAs names its temporaries "out." plus six characters beside the target, so one left behind
  // would show up here.
  for (const auto& e : fs::directory_iterator(tmp_.path())) {
    EXPECT_THAT(e.path().filename().string(), Not(HasSubstr("out."))) << "no temporary left";
  }
}

TEST_F(DownloadTest, DownloadOnlySavesUnderTheURLBaseName) {
  std::string archive = Archive("a", "a");
  Serve("/q/quorvel-x.tar.gz", archive);
  fs::create_directories(tmp_.At("cwd"));
  // An older file of the same name must be replaced, not kept or appended to.
  std::ofstream(tmp_.At("cwd/quorvel-x.tar.gz")) << "old";
  InDir in(tmp_.At("cwd"));
  testing::internal::CaptureStdout();
  // The empty target takes the name from the URL, and "?k=v" must not become part of it.
  absl::Status s = Download(*client_, URL("/q/quorvel-x.tar.gz?k=v"), "", false, true);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s.ok()) << s;
  EXPECT_EQ(Slurp(tmp_.At("cwd/quorvel-x.tar.gz")), archive);
  // The temporary starts with owner-only permissions, so this checks that they were widened before
  // the rename.
  EXPECT_EQ(fs::status(tmp_.At("cwd/quorvel-x.tar.gz")).permissions() & fs::perms::all,
            fs::perms(0644));
  EXPECT_THAT(out, HasSubstr("Downloading("));  // a saved file always shows progress
  // An explicit name, in a directory that does not exist yet.
  ASSERT_TRUE(Download(*client_, URL("/q/quorvel-x.tar.gz"), "sub/dir/x.tgz", false, true).ok());
  // The relative path is resolved in cwd, and both missing directories were created on the way.
  EXPECT_EQ(Slurp(tmp_.At("cwd/sub/dir/x.tgz")), archive);
}

class DownloadFilesTest : public DownloadTest {
 protected:
  // The fixed version keeps archive names independent of the build's own version.
  // UpdateDownloadURLs has to run after the fields above are set, as it derives the archive
  // addresses from them.
  InstallerArgs Args() {
    InstallerArgs a;
    a.QuorvelVersion = "1.92.0";
    a.QuorvelBaseURL = "unused.example/quorvel";
    a.BrandURL = "brand.example";
    a.DistBaseURL = URL("/quorvel");
    EXPECT_TRUE(UpdateDownloadURLs(&a).ok());
    return a;
  }
  std::string Platform() { return std::string(kBuildOS) + "-" + std::string(kBuildArch); }
  // Publishes agent, data and upgrader archives, with SHA256SUMS unless not.
  void Publish(bool sums) {
    // The archive bytes are kept in members so that tests can compare saved files with what was
    // served.
    agent_ = Archive("quorvel", "agent");
    data_ = Archive("data/a.conf", "data");
    upgrader_ = Archive("qv_upgrader", "upgrader");
    const std::string agent_name = "quorvel-" + Platform() + "-1.92.0.tar.gz";
    const std::string upgrader_name = "qv_upgrader-" + Platform() + ".tar.gz";
    Serve("/quorvel/" + agent_name, agent_);
    Serve("/quorvel/data.tar.gz", data_);
    Serve("/quorvel/" + upgrader_name, upgrader_);
    if (sums) {
      // The upgrader line uses " *" and the other two use two spaces, so both accepted separators
      // are exercised.
      Serve("/quorvel/SHA256SUMS", Digest(agent_) + "  " + agent_name + "\n" + Digest(data_) +
                                       "  data.tar.gz\n" + Digest(upgrader_) + " *" +
                                       upgrader_name + "\n");
    } else {
      Serve("/quorvel/SHA256SUMS", "404 page not found", 404);
    }
  }
  std::string agent_, data_, upgrader_;
};

TEST_F(DownloadFilesTest, DownloadOnlySavesTheSetInTheCurrentDirectory) {
  Publish(true);
  InstallerArgs a = Args();
  a.FlagDownloadOnly = true;
  a.FlagQVUpgrade = true;  // download-only fetches the upgrader whatever the mode
  InDir in(tmp_.path().string());
  int apm_calls = 0;
  DownloadSideSteps side;
  // Counts its calls and makes no request of its own, so the path list below holds just the set's
  // downloads.
  side.apm = [&apm_calls](std::shared_ptr<net::Client>, const std::string& dir,
                          std::shared_ptr<const Checksums> sums) {
    ++apm_calls;
    // In download-only mode the step gets the same empty directory as the set, meaning the current
    // one.
    EXPECT_EQ(dir, "");
    EXPECT_NE(sums, nullptr);
    return absl::OkStatus();
  };
  testing::internal::CaptureStdout();
  absl::Status s = DownloadFiles(a, "", side);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s.ok()) << s;
  EXPECT_EQ(Slurp(tmp_.At("quorvel-" + Platform() + "-1.92.0.tar.gz")), agent_);
  EXPECT_EQ(Slurp(tmp_.At("data.tar.gz")), data_);
  EXPECT_EQ(Slurp(tmp_.At("qv_upgrader-" + Platform() + ".tar.gz")), upgrader_);
  EXPECT_EQ(apm_calls, 1);
  EXPECT_THAT(out, HasSubstr("Downloading " + a.DistQuorvelURL + " => \n"));
  EXPECT_THAT(out, Not(HasSubstr("SHA256SUMS")));
  // The order matters: the list comes first, because the archives are checked against it.
  EXPECT_EQ(Paths(),
            (std::vector<std::string>{
                "/quorvel/SHA256SUMS", "/quorvel/quorvel-" + Platform() + "-1.92.0.tar.gz",
                "/quorvel/data.tar.gz", "/quorvel/qv_upgrader-" + Platform() + ".tar.gz"}));
}

TEST_F(DownloadFilesTest, AnUpgradeUnpacksWithoutTheUpgrader) {
  Publish(true);
  InstallerArgs a = Args();
  a.FlagQVUpgrade = true;
  a.FlagUpgraderEnabled = 2;  // only 1 fetches the upgrader on an upgrade
  testing::internal::CaptureStdout();
  absl::Status s = DownloadFiles(a, tmp_.At("install"));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s.ok()) << s;
  EXPECT_EQ(Slurp(tmp_.At("install/quorvel")), "agent");
  EXPECT_EQ(Slurp(tmp_.At("install/data/a.conf")), "data");
  // The list, the agent and the data archive; a fourth request would be the upgrader.
  EXPECT_EQ(Paths().size(), 3u);
}

// Fail closed: a server without SHA256SUMS gets nothing installed.
TEST_F(DownloadFilesTest, NoChecksumsNoInstall) {
  Publish(false);
  InstallerArgs a = Args();
  testing::internal::CaptureStdout();
  absl::Status s = DownloadFiles(a, tmp_.At("install"));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.message(), "no SHA256SUMS at " + URL("/quorvel/SHA256SUMS") +
                             " (server answered 404 Not Found): downloads cannot be verified");
  // The target directory itself must not appear, which shows that the run stopped before any
  // unpacking.
  EXPECT_FALSE(fs::exists(tmp_.At("install")));
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/quorvel/SHA256SUMS"}));
}

TEST_F(DownloadFilesTest, AgentFailuresAndBadProxiesEndTheAttempt) {
  Publish(true);
  InstallerArgs a = Args();
  a.FlagQVUpgrade = true;
  a.IsLite = true;  // the lite archive is not published
  // The lite name is missing from SHA256SUMS too, but the status is checked before the digest, so
  // the error reports the server's answer.
  Serve("/quorvel/quorvel_lite-" + Platform() + "-1.92.0.tar.gz", "not found", 404);
  testing::internal::CaptureStdout();
  absl::Status s = DownloadFiles(a, tmp_.At("install"));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.message(), "download " + a.DistQuorvelLiteURL + ": server answered 404 Not Found");

  InstallerArgs b = Args();
  b.Proxy = "1.2.3.4:3128";  // download-only sees the proxy before a scheme is added
  // The proxy is parsed before SHA256SUMS is requested, so this fails without contacting the
  // server.
  EXPECT_EQ(DownloadFiles(b, "").message(),
            "parse \"1.2.3.4:3128\": first path segment in URL cannot contain colon");
}

TEST(CanonicalInstallBaseURLTest, EndsInTheAgentDirectory) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h", "https://h/quorvel/"},
      {"https://h/quorvel", "https://h/quorvel/"},
      {"https://h/quorvel/", "https://h/quorvel/"},
      {"https://h/x/", "https://h/x/quorvel/"},
      {"", "/quorvel/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalInstallBaseURL(in), want) << in;
}

TEST_F(DownloadTest, OnlineVersionsReadTheReleaseRecord) {
  // The record tests several rules at once: "VERSION" matches whatever its case, and the unknown
  // key "extra" is ignored. The commit comes from the version's suffix, "gabc", and not from the
  // "Commit" field. The download address comes from the queried server and not from
  // "download_url". The build number is the 3 in "1.92.0-3-gabc".
  Serve("/quorvel/version",
        R"({"VERSION": "1.92.0-3-gabc", "Commit": "x", "date_utc": "2026-04-09",)"
        R"( "download_url": "https://other.example/", "extra": 1})");
  absl::StatusOr<VerInfo> v = GetOnlineVersions(URL(""), "", absl::Seconds(10));
  ASSERT_TRUE(v.ok()) << v.status();
  EXPECT_EQ(v->VersionString, "1.92.0-3-gabc");
  EXPECT_EQ(v->Commit, "gabc");
  EXPECT_EQ(v->ReleaseDate, "2026-04-09");
  EXPECT_EQ(v->DownloadURL, URL("/quorvel/"));
  EXPECT_EQ(v->build(), 3u);
}

TEST_F(DownloadTest, OnlineVersionErrors) {
  // The body is still parsed despite the 404, so the reported error is about JSON and not about
  // the status.
  Serve("/a/quorvel/version", "<html>404</html>", 404);
  // A version of two parts is refused as an invalid number.
  Serve("/b/quorvel/version", R"({"version": "1.2"})");
  Serve("/c/quorvel/version", R"({"version": 7})");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a", "json unmarshal err=invalid character '<' looking for beginning of value"},
      {"/b", "invalid number: 1.2"},
      {"/c",
       "json unmarshal err=json: cannot unmarshal number into Go struct field "
       "VerInfo.version of type string"},
  };
  for (const auto& [path, why] : cases) {
    // The query appends "/quorvel/version" to the base, yet the error names the base address as it
    // was given.
    absl::StatusOr<VerInfo> v = GetOnlineVersions(URL(path), "", absl::ZeroDuration());
    EXPECT_EQ(v.status().message(), "get version from " + URL(path) + " failed: " + why);
  }
}

}  // namespace
}  // namespace qv::installer
