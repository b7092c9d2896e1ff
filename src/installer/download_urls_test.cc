/*
 * Checks the fields UpdateDownloadURLs fills, and its error messages, against literal strings.
 * WithBase prepares arguments with fixed build-time values, and the tests vary only the base given
 * on top of them. Platform supplies the system and architecture part, so the expectations hold on
 * whichever platform the tests are built for.
 */
#include "installer/download_urls.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "installer/build_info.h"

namespace qv::installer {
namespace {

// An empty `base` leaves DistBaseURL empty, which selects QuorvelBaseURL; any other text takes its
// place.
InstallerArgs WithBase(const std::string& base) {
  InstallerArgs a;
  a.QuorvelBaseURL = "dist.example/quorvel";
  a.BrandURL = "brand.example";
  a.QuorvelVersion = "1.92.0";
  a.DistBaseURL = base;
  return a;
}

// Joins the same build constants that the file names use, in the same order: system first, then
// architecture.
std::string Platform() { return std::string(kBuildOS) + "-" + std::string(kBuildArch); }

TEST(UpdateDownloadURLsTest, BuildsEveryAddressFromTheBase) {
  InstallerArgs a = WithBase("");
  ASSERT_TRUE(UpdateDownloadURLs(&a).ok());
  const std::string p = Platform();
  // The data archive carries neither platform nor version in its name, the upgrader only the
  // platform, and the four archives after it both.
  EXPECT_EQ(a.DistDataURL, "https://dist.example/quorvel/data.tar.gz");
  EXPECT_EQ(a.DistQvUpgraderURL, "https://dist.example/quorvel/qv_upgrader-" + p + ".tar.gz");
  EXPECT_EQ(a.DistQuorvelURL, "https://dist.example/quorvel/quorvel-" + p + "-1.92.0.tar.gz");
  EXPECT_EQ(a.DistQuorvelLiteURL,
            "https://dist.example/quorvel/quorvel_lite-" + p + "-1.92.0.tar.gz");
  EXPECT_EQ(a.DistQuorvelSordaneURL,
            "https://dist.example/quorvel/quorvel_sordane-" + p + "-1.92.0.tar.gz");
  EXPECT_EQ(a.DistQuorvelAPMInjectURL,
            "https://dist.example/quorvel/quorvel-apm-inject-" + p + "-1.92.0.tar.gz");
  // With no base given, the Java agent comes from the brand host instead of the distribution base.
  EXPECT_EQ(a.DistQuorvelAPMInjJavaLibURL, "https://brand.example/dd-image/dd-java-agent.jar");
  EXPECT_EQ(a.DistQuorvelAPMInjPHPLibURL, "https://dist.example/quorvel/ddtrace-lib/dd-trace-php/");
}

TEST(UpdateDownloadURLsTest, SchemeRulesTrailingSlashAndJavaAgent) {
  struct Case {
    std::string base, data, java, php;
  };
  // The slash that ends "mirror.example/q/" is not doubled. The path /a/./b/../c// is cleaned to
  // /a/c, and its query ends up behind the joined name. "htt" is one letter short of "http" and so
  // gets the prefix.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/q", "http://127.0.0.1:8080/q/data.tar.gz",
       "http://127.0.0.1:8080/q/apm_lib/dd-java-agent.jar",
       "http://127.0.0.1:8080/q/ddtrace-lib/dd-trace-php/"},
      {"mirror.example/q/", "https://mirror.example/q/data.tar.gz",
       "https://mirror.example/q/apm_lib/dd-java-agent.jar",
       "https://mirror.example/q/ddtrace-lib/dd-trace-php/"},
      {"https://m.example", "https://m.example/data.tar.gz",
       "https://m.example/apm_lib/dd-java-agent.jar",
       "https://m.example/ddtrace-lib/dd-trace-php/"},
      {"https://m.example/a/./b/../c//?k=v", "https://m.example/a/c/data.tar.gz?k=v",
       "https://m.example/a/c/apm_lib/dd-java-agent.jar?k=v",
       "https://m.example/a/c/ddtrace-lib/dd-trace-php/?k=v"},
      {"httpmirror.example", "httpmirror.example/data.tar.gz",
       "httpmirror.example/apm_lib/dd-java-agent.jar",
       "httpmirror.example/ddtrace-lib/dd-trace-php/"},
      {"htt", "https://htt/data.tar.gz", "https://htt/apm_lib/dd-java-agent.jar",
       "https://htt/ddtrace-lib/dd-trace-php/"},
  };
  // A text that begins with "http" is used as it is, even without "://".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    InstallerArgs a = WithBase(c.base);
    ASSERT_TRUE(UpdateDownloadURLs(&a).ok());
    // The completed base must not be written back into the input.
    EXPECT_EQ(a.DistBaseURL, c.base);
    EXPECT_EQ(a.DistDataURL, c.data);
    // With a base given, the later table entry wins, so the path is apm_lib/ and not dd-image/.
    EXPECT_EQ(a.DistQuorvelAPMInjJavaLibURL, c.java);
    EXPECT_EQ(a.DistQuorvelAPMInjPHPLibURL, c.php);
  }
}

TEST(UpdateDownloadURLsTest, RefusesBasesThatDoNotParse) {
  // The text appears twice in each message, quoted once by UpdateDownloadURLs and once by the
  // parser; a newline shows as \n in both.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.2.3.4:8080/quorvel",
       "\"1.2.3.4:8080/quorvel\" can not parse to URL: parse \"1.2.3.4:8080/quorvel\": first "
       "path segment in URL cannot contain colon"},
      {"http://h:x/q",
       "\"http://h:x/q\" can not parse to URL: parse \"http://h:x/q\": invalid port \":x\" after "
       "host"},
      {"https://a b/q",
       "\"https://a b/q\" can not parse to URL: parse \"https://a b/q\": invalid character \" \" "
       "in host name"},
      {"http://h/%zz",
       "\"http://h/%zz\" can not parse to URL: parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/\n",
       "\"http://h/\\n\" can not parse to URL: parse \"http://h/\\n\": net/url: "
       "invalid control character in URL"},
      {"://h", "\"://h\" can not parse to URL: parse \"://h\": missing protocol scheme"},
      {"http://u^@h/",
       "\"http://u^@h/\" can not parse to URL: parse \"http://u^@h/\": net/url: "
       "invalid userinfo"},
  };
  for (const auto& [base, error] : cases) {
    InstallerArgs a = WithBase(base);
    absl::Status s = UpdateDownloadURLs(&a);
    EXPECT_EQ(s.message(), error) << base;
    // The data address is the first to be joined, so an empty one shows that the return came
    // before the joins.
    EXPECT_EQ(a.DistDataURL, "");
  }
}

TEST(UpdateDownloadURLsTest, AJoinErrorKeepsWhatWasFilled) {
  // "h:x/q" parses (scheme "h"), the base with "https://" in front does not.
  InstallerArgs a = WithBase("h:x/q");
  // The raw text passes the first check, so this message comes from Join and lacks the "can not
  // parse to URL" part. The very first join fails, so the data address is still empty.
  absl::Status s = UpdateDownloadURLs(&a);
  EXPECT_EQ(s.message(), "parse \"https://h:x/q\": invalid port \":x\" after host");
  EXPECT_EQ(a.DistDataURL, "");
}

}  // namespace
}  // namespace qv::installer
