/*
 * Runs the installer against a loopback server and shell stubs, then checks its switch, php -i,
 * archive-name and ini helpers directly. A fixture test first serves its archives and writes its
 * stubs, then calls Run or Download, and last looks at the installed files, the requested paths
 * and the stubs' call log. The command runner searches only the fixture's bin directory, so a
 * program without a stub there counts as missing. The call log is appended to, so it covers every
 * run within one test.
 */
#include "installer/apm_installer.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/logger.h"
#include "base/test_temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "installer/apm_php.h"
#include "installer/apm_php_ini.h"
#include "installer/build_info.h"
#include "installer/checksums.h"
#include "installer/download.h"
#include "installer/side_test_support.h"
#include "installer/test_files.h"
#include "net/testing/stand_in_server.h"
#include "service/runner.h"

namespace qv::installer::apm {
namespace {

namespace fs = std::filesystem;
using net::testing::StandInServer;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_files::Put;
using testing_files::Slurp;

// The mode is set by chmod after the write, since the runner can start the stub only if it is
// executable.
void Executable(const std::string& path, const std::string& script) {
  Put(path, script);
  ::chmod(path.c_str(), 0755);
}

// A host in a temporary directory: stub programs on a private search path, an
// install directory, PHP's directories, and a loopback distribution server.
class ApmTest : public testing::Test {
 protected:
  ApmTest() {
    fs::create_directories(Bin());
    // The output names ld-linux, so libc detection answers glibc on whatever machine runs the
    // tests. That is why the archive names below are built with "glibc".
    Executable(Bin() + "/ldd",
               "#!/bin/sh\necho '\tlibc.so.6 => /lib/libc.so.6'\n"
               "echo '\t/lib/ld-linux-aarch64.so.1 (0x0000)'\n");
  }
  std::string Bin() const { return tmp_.At("bin"); }
  std::string Install() const { return tmp_.At("qv"); }
  std::string Calls() const { return tmp_.At("calls"); }

  // A stub that logs its arguments and answers -V with `version_line`.
  void Python(const std::string& name, const std::string& version_line) {
    // The closing exit 0 matters for pip: with "-m" as first argument the -V test fails, and the
    // script would otherwise end with status 1.
    Executable(Bin() + "/" + name, "#!/bin/sh\necho \"$*\" >> '" + Calls() +
                                       "'\n[ \"$1\" = -V ] && echo '" + version_line +
                                       "'\nexit 0\n");
  }
  // A stub PHP whose `php -i` prints `info`.
  void Php(const std::string& name, const std::string& info) {
    // The text goes through a file, so it needs no shell quoting. All PHP stubs share that file,
    // and all report version 8.2.7; the archive is picked by the "PHP API" line, not by this
    // version.
    Put(tmp_.At("php-i.txt"), info);
    Executable(Bin() + "/" + name, "#!/bin/sh\necho \"$0 $*\" >> '" + Calls() +
                                       "'\ncase \"$1\" in -v) echo 'PHP 8.2.7 (cli) (NTS)';;\n"
                                       "-i) cat '" +
                                       tmp_.At("php-i.txt") + "';;\nesac\n");
  }
  std::string Archive(const std::vector<std::pair<std::string, std::string>>& files) {
    // The counter gives each archive of a test its own name.
    return Slurp(side_testing::MakeArchive(tmp_, std::to_string(++count_), files));
  }
  void Serve(const std::string& path, const std::string& body, int status = 200) {
    side_testing::Serve(server_, path, body, status);
  }
  std::vector<std::string> Paths() const { return side_testing::RequestedPaths(server_); }
  // `libs` only supplies the library settings; whether they are acted on still depends on
  // `enabled`. The default extension directory is moved into the temporary directory so that no
  // test writes to the system's PHP modules.
  absl::Status Run(std::string_view enabled, bool libs) {
    std::vector<Opt> opts = {
        WithLauncherURL(server_.URL() + "/apm/launcher.tar.gz", GetHTTPClient("")),
        WithInstallDir(Install()), WithInstrumentationEnabled(enabled),
        WithCommandRunner(std::make_shared<service::ProcessRunner>(Bin())),
        WithDefaultExtensionDir(tmp_.At("modules"))};
    if (libs) {
      opts.push_back(WithJavaLibURL(server_.URL() + "/apm/dd-java-agent.jar"));
      opts.push_back(WithPhpLibURL(server_.URL() + "/apm/php"));
      opts.push_back(WithPythonLib(true));
    }
    return Download(*base::SLogger("upgrade"), opts);
  }

  base::TestTempDir tmp_;
  StandInServer server_;
  int count_ = 0;
};

TEST_F(ApmTest, LauncherOnlyWhenInstrumentationIsOff) {
  Serve("/apm/launcher.tar.gz", Archive({{"bin/qv-launcher", "L"}}));
  Python("python3", "Python 3.11.2");
  // All three values leave both switches off: an empty one, one where "disable" overrides "host",
  // and an unknown word.
  for (std::string_view enabled : {"", "host,disable", "k8s"}) {
    absl::Status st = Run(enabled, true);
    ASSERT_TRUE(st.ok()) << enabled << ": " << st;
  }
  EXPECT_EQ(Slurp(Install() + "/apm_inject/inject/bin/qv-launcher"), "L");
  // The launcher is fetched again on each run, even when already installed, and the jar and PHP
  // URLs are never requested.
  EXPECT_THAT(Paths(),
              ElementsAre("/apm/launcher.tar.gz", "/apm/launcher.tar.gz", "/apm/launcher.tar.gz"));
  // No log means that python3 was not even asked for its version.
  EXPECT_FALSE(fs::exists(Calls()));
}

TEST_F(ApmTest, RefusesBadSettingsAndAFailedLauncher) {
  auto run = [&](std::vector<Opt> opts) {
    return std::string(Download(*base::SLogger("upgrade"), opts).message());
  };
  EXPECT_EQ(run({WithInstallDir("../opt"), WithLauncherURL("http://x/", nullptr)}),
            "invalid install dir: ../opt");
  // The ".." parts count after resolving: "a/.." cancels out and leaves "../opt", which climbs
  // above its start. The message still quotes the directory as given.
  EXPECT_EQ(run({WithInstallDir("a/../../opt"), WithLauncherURL("http://x/", nullptr)}),
            "invalid install dir: a/../../opt");
  EXPECT_EQ(run({WithInstallDir(Install())}), "apm inject url is empty");
  Serve("/apm/launcher.tar.gz", "gone", 404);
  EXPECT_FALSE(Run("host", true).ok());
  // A failed launcher ends the run before the tracer step, so its directory is never created.
  EXPECT_FALSE(fs::exists(Install() + "/apm_inject/lib"));
}

TEST_F(ApmTest, InstallsTheJarPythonTracerAndPhpExtension) {
  Serve("/apm/launcher.tar.gz", Archive({{"bin/qv-launcher", "L"}}));
  Serve("/apm/dd-java-agent.jar", "JAR");
  PhpExtensionInfo build;
  // GetPhpInfo fills in the same constant, so the served name matches the requested one on every
  // build architecture.
  build.arch = std::string(kBuildArch);
  build.phpAPI = "20220829";
  const std::string archive = "/apm/php/1.16.0/" + PhpArchiveName(build, "glibc");
  // "ddtrace-zts.so" sorts before "ddtrace.so" because '-' precedes '.' in byte order. Taking
  // simply the first file found would therefore install the wrong build here.
  Serve(archive, Archive({{"dd-library-php/trace/ext/20220829/ddtrace-zts.so", "ZTS"},
                          {"dd-library-php/trace/ext/20220829/ddtrace.so", "NTS"}}));
  Python("python3", "Python 3.11.2");
  const std::string cli = tmp_.At("etc/php/8.2/cli/conf.d");
  fs::create_directories(cli);
  // The fpm directory is not in the php -i text; it is found as a sibling of cli. There is no
  // apache2 directory, and the run must not create one.
  fs::create_directories(tmp_.At("etc/php/8.2/fpm/conf.d"));
  Put(cli + "/98-ddtrace.ini", "old\n");
  Put(tmp_.At("etc/php/8.2/cli/php.ini"), "memory_limit=1G\n");
  // extension_dir has two value columns, as php -i prints for settings, while the path lines have
  // one. The reader has to accept both shapes.
  Php("php", "Thread Safety => disabled\nextension_dir => " + tmp_.At("ext") + " => " +
                 tmp_.At("ext") + "\nScan this dir for additional .ini files => " + cli +
                 "\nLoaded Configuration File => " + tmp_.At("etc/php/8.2/cli/php.ini") +
                 "\nPHP API => 20220829\n");
  fs::create_symlink(Bin() + "/php", Bin() + "/php8.2");

  ASSERT_TRUE(Run(" host ", true).ok());
  EXPECT_EQ(Slurp(Install() + "/apm_inject/lib/java/dd-java-agent.jar"), "JAR");
  EXPECT_EQ(Slurp(tmp_.At("ext/ddtrace.so")), "NTS");
  EXPECT_EQ((fs::status(tmp_.At("ext/ddtrace.so")).permissions() & fs::perms::all),
            fs::perms(0755));
  std::string block = TracerBlock(true);
  EXPECT_EQ(Slurp(cli + "/98-ddtrace.ini"), block);
  EXPECT_EQ(Slurp(tmp_.At("etc/php/8.2/fpm/conf.d/98-ddtrace.ini")), block);
  EXPECT_FALSE(fs::exists(tmp_.At("etc/php/8.2/apache2")));
  // With a scan directory present, the settings go into 98-ddtrace.ini and the main php.ini stays
  // as it was.
  EXPECT_EQ(Slurp(tmp_.At("etc/php/8.2/cli/php.ini")), "memory_limit=1G\n");
  int backups = 0;
  for (const auto& e : fs::directory_iterator(cli)) {
    // The backup's name ends in a varying suffix, so it is found by prefix.
    if (e.path().filename().string().starts_with("98-ddtrace.ini.bak.")) {
      ++backups;
      EXPECT_EQ(Slurp(e.path().string()), "old\n");
    }
  }
  EXPECT_EQ(backups, 1);
  // php8.2 is the same file as php: one archive, one set of calls.
  std::string calls = Slurp(Calls());
  // The version query comes first and pip runs only after it was accepted.
  EXPECT_THAT(calls, HasSubstr("-V\n-m pip install ddtrace\n"));
  EXPECT_THAT(calls, testing::Not(HasSubstr("php8.2")));
  std::vector<std::string> paths = Paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), archive), 1);
}

// One line in the sha256sum layout: hex digest, two spaces, file name.
std::string Sum(const std::string& data, const std::string& name) {
  Sha256 h;
  h.Update(data);
  return h.HexDigest() + "  " + name + "\n";
}

// Checked downloads: the launcher against the release's sums, each tracer
// library against the SHA256SUMS of its own directory.
TEST_F(ApmTest, ChecksTheLibrariesAgainstTheSumsBesideThem) {
  const std::string launcher = Archive({{"bin/qv-launcher", "L"}});
  Serve("/apm/launcher.tar.gz", launcher);
  Serve("/apm/dd-java-agent.jar", "JAR");
  // The digest belongs to other bytes, so the jar must be refused.
  Serve("/apm/SHA256SUMS", Sum("OTHER", "dd-java-agent.jar"));
  PhpExtensionInfo build;
  build.arch = std::string(kBuildArch);
  build.phpAPI = "20220829";
  const std::string name = PhpArchiveName(build, "glibc");
  const std::string php = Archive({{"dd-library-php/trace/ext/20220829/ddtrace.so", "NTS"}});
  Serve("/apm/php/1.16.0/" + name, php);
  Serve("/apm/php/1.16.0/SHA256SUMS", Sum(php, name));
  // There is no "Thread Safety" line, which reads as not thread safe, so the archive name carries
  // no "-zts".
  Php("php", "extension_dir => " + tmp_.At("ext") + "\nLoaded Configuration File => " +
                 tmp_.At("php.ini") + "\nPHP API => 20220829\n");
  // These sums list the launcher alone. The PHP archive can pass only through the SHA256SUMS
  // served in its own directory.
  absl::StatusOr<Checksums> sums = Checksums::Parse(Sum(launcher, "launcher.tar.gz"));
  ASSERT_TRUE(sums.ok());
  std::vector<Opt> opts = {
      WithLauncherURL(server_.URL() + "/apm/launcher.tar.gz", GetHTTPClient("")),
      WithInstallDir(Install()), WithInstrumentationEnabled("host"),
      WithJavaLibURL(server_.URL() + "/apm/dd-java-agent.jar"),
      WithPhpLibURL(server_.URL() + "/apm/php"),
      WithChecksums(std::make_shared<const Checksums>(*sums)),
      WithCommandRunner(std::make_shared<service::ProcessRunner>(Bin()))};
  testing::internal::CaptureStdout();
  absl::Status st = Download(*base::SLogger("upgrade"), opts);
  testing::internal::GetCapturedStdout();
  // The refused jar is a warning, not an error, and the PHP step after it still runs.
  ASSERT_TRUE(st.ok()) << st;
  EXPECT_EQ(Slurp(Install() + "/apm_inject/inject/bin/qv-launcher"), "L");
  EXPECT_FALSE(fs::exists(Install() + "/apm_inject/lib/java/dd-java-agent.jar"));
  EXPECT_EQ(Slurp(tmp_.At("ext/ddtrace.so")), "NTS");
}

TEST_F(ApmTest, ThreadSafePhpWithoutExtensionDir) {
  Serve("/apm/launcher.tar.gz", Archive({{"bin/qv-launcher", "L"}}));
  PhpExtensionInfo build;
  build.arch = std::string(kBuildArch);
  build.phpAPI = "20230831";
  // This adds "-zts" to the archive name and makes the installer prefer ddtrace-zts.so.
  build.threadSafety = true;
  // The members lack the "dd-library-php" top directory, so the first search pattern finds nothing
  // and the second one is used.
  Serve("/apm/php/1.16.0/" + PhpArchiveName(build, "glibc"),
        Archive({{"trace/ext/20230831/ddtrace.so", "NTS"},
                 {"trace/ext/20230831/ddtrace-zts.so", "ZTS"}}));
  const std::string ini = tmp_.At("etc/php.ini");
  Put(ini, "memory_limit=1G\n");
  // "(none)" counts as no directory, so the extension goes to the configured default. With no scan
  // directory either, the block is appended to the main php.ini.
  Php("php8.3",
      "Thread Safety => enabled\nextension_dir => (none) => (none)\n"
      "Loaded Configuration File => " +
          ini + "\nPHP API => 20230831\n");
  ASSERT_TRUE(Run("host", true).ok());
  EXPECT_EQ(Slurp(tmp_.At("modules/ddtrace.so")), "ZTS");
  // TracerBlock(false) leaves the extension line commented out, because PHP named no directory to
  // load it from.
  EXPECT_EQ(Slurp(ini), "memory_limit=1G\n\n" + TracerBlock(false));
}

TEST_F(ApmTest, OldOrUnknownPythonIsNotTouched) {
  Serve("/apm/launcher.tar.gz", Archive({{"bin/qv-launcher", "L"}}));
  std::string logged;
  for (const char* version : {"Python 3.6.9", "Python 2.7.18"}) {
    // Each pass overwrites the stub, while the call log keeps growing.
    Python("python3", version);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    absl::Status st = Run("docker", true);
    logged += testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st.ok()) << st;
  }
  // One version query per run and no pip line: neither interpreter was changed.
  EXPECT_EQ(Slurp(Calls()), "-V\n-V\n");
  EXPECT_THAT(logged, HasSubstr("parse python version error: Python 2.7.18"));
  // 3.6.9 is parsed and passed over without its version being logged, whereas 2.7.18 is reported
  // as unparsable.
  EXPECT_THAT(logged, testing::Not(HasSubstr("Python 3.6.9")));
  EXPECT_THAT(logged, HasSubstr("no PHP interpreter found"));
}

TEST(ApmOptionsTest, InstrumentationSwitches) {
  struct Case {
    std::string value;
    bool host, docker;
  } cases[] = {
      {"", false, false},          {"host", true, false},          {" docker ", false, true},
      {"host,docker", true, true}, {"host,disable", false, false}, {"disable, host", false, false},
      {"k8s", false, false},
  };
  for (const Case& c : cases) {
    // A fresh Config per case keeps one case's switches from leaking into the next.
    Config cfg;
    WithInstrumentationEnabled(c.value)(&cfg);
    EXPECT_EQ(cfg.enableHostInject, c.host) << c.value;
    EXPECT_EQ(cfg.enableDockerInject, c.docker) << c.value;
  }
}

TEST(ApmPhpTest, ChoosesTheBuildsExtension) {
  std::vector<std::string> mixed = {"a/ext/1/ddtrace-zts.so", "a/ext/1/ddtrace.so",
                                    "a/ext/2/ddtrace-zts.so"};
  // Both directories hold a -zts file; the earlier candidate wins.
  EXPECT_EQ(ChooseExtension(mixed, true), "a/ext/1/ddtrace-zts.so");
  EXPECT_EQ(ChooseExtension(mixed, false), "a/ext/1/ddtrace.so");
  // With no matching build the first candidate is returned, even though it is the thread-safe one.
  EXPECT_EQ(ChooseExtension({"b/ddtrace-zts.so", "c/ddtrace-zts.so"}, false), "b/ddtrace-zts.so");
}

TEST(ApmPhpTest, ReadsPhpInfo) {
  base::TestTempDir tmp;
  // Only the last of the three fallback names exists, so finding it proves that the search goes
  // past the missing ones.
  Put(tmp.At("conf/php.ini-production"), "x");
  PhpExtensionInfo info;
  ReadPhpInfoText(
      "Thread Safety => enabled\n"
      "extension_dir => (none) => (none)\n"
      "Scan this dir for additional .ini files => (none)\n"
      "Loaded Configuration File => (none)\n"
      "Configuration File (php.ini) Path => " +
          tmp.At("conf") +
          "\n"
          "PHP API => 20230831\n",
      &info);
  EXPECT_TRUE(info.threadSafety);
  EXPECT_EQ(info.extensionDir, "");
  EXPECT_EQ(info.iniScanDir, "");
  EXPECT_EQ(info.iniMain, tmp.At("conf/php.ini-production"));
  EXPECT_EQ(info.phpAPI, "20230831");
  // Set by hand so that the expected name does not depend on the machine; "amd64" becomes "x86_64"
  // in it.
  info.arch = "amd64";
  EXPECT_EQ(PhpArchiveName(info, "musl"),
            "dd-library-php-1.16.0-x86_64-linux-musl-20230831-zts.tar.gz");
}

TEST(ApmIniTest, TracerBlockAndMainIni) {
  std::string unknown = TracerBlock(false);
  EXPECT_THAT(unknown,
              HasSubstr("\n\n; extension=ddtrace.so\n"
                        "; Note: extension_dir not configured, please set it manually\n\n"));
  EXPECT_THAT(unknown, HasSubstr("\n; Sampling rate (1.0 = 100%%)\n"));
  // The count is one higher than with a known directory, for the extra note line.
  EXPECT_EQ(std::count(unknown.begin(), unknown.end(), '\n'), 24);
  std::string known = TracerBlock(true);
  EXPECT_EQ(std::count(known.begin(), known.end(), '\n'), 23);
  EXPECT_THAT(known, HasSubstr("\n\nextension=ddtrace.so\n\n[datadog]\n"));
  EXPECT_TRUE(known.ends_with("; datadog.trace.sample_rate=1.0\n\n"));

  base::TestTempDir tmp;
  std::string ini = tmp.At("php.ini");
  Put(ini, "x=1\n; datadog stuff\n");
  ASSERT_TRUE(UpdateIniFile(ini, true).ok());
  // Any mention of datadog, even in a comment, marks the file as configured. It stays unchanged,
  // and the single directory entry shows that no backup was made.
  EXPECT_EQ(Slurp(ini), "x=1\n; datadog stuff\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
  Put(ini, "x=1\n");
  ASSERT_TRUE(UpdateIniFile(ini, true).ok());
  EXPECT_EQ(Slurp(ini), "x=1\n\n" + TracerBlock(true));
  // Missing parent directories are created, and a new file starts with the block itself, without
  // the separating blank line.
  std::string fresh = tmp.At("new/dir/php.ini");
  ASSERT_TRUE(UpdateIniFile(fresh, false).ok());
  EXPECT_EQ(Slurp(fresh), TracerBlock(false));

  EXPECT_EQ(std::string(IniPaths("", "").status().message()), "no php.ini found");
  EXPECT_THAT(*IniPaths("", "/etc/php.ini"), ElementsAre("/etc/php.ini"));
}

}  // namespace
}  // namespace qv::installer::apm
