// The edition choice and the agent's service definition from the flags.

#include "installer/setup/editions.h"

#include <sys/stat.h>

#include <fstream>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "installer/setup/service_options.h"
#include "installer/setup/test_support.h"

namespace qv::installer::setup {
namespace {

using ::testing::HasSubstr;

class EditionsTest : public testing::SetupTest {
 protected:
  // An installed agent whose "version" prints `output` and exits with `code`.
  std::string FakeAgent(const std::string& output, int code) {
    // The script prints to standard error, so a row passes only if CombinedOutput captures that
    // stream too, and exits with 9 unless its first argument is "version". The doubled backslash
    // in the table's outputs reaches the script as \n, which the shell's printf turns into a line
    // break.
    std::string path = tmp_.At("quorvel");
    std::ofstream(path) << "#!/bin/sh\n[ \"$1\" = version ] || exit 9\nprintf '" << output
                        << "' >&2\nexit " << code << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
};

TEST_F(EditionsTest, EditionTable) {
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    // Also selects the path under test: with no output the agent path names a file that is never
    // created, so the spawn itself fails.
    std::string agent_output;  // empty: no agent installed
    int agent_exit;
    bool lite, sordane;
    std::string log;
  } cases[] = {
      {"lite wins over sordane", {"-lite", "true", "-sordane", "true"}, "", 0, true, false, ""},
      {"a bad lite text is the standard edition",
       {"-lite", "yes", "-sordane", "true"}, "", 0, false, false,
       "parse flag 'lite' error: "},
      {"sordane", {"-sordane", "T"}, "", 0, false, true, ""},
      {"a bad sordane text", {"-sordane", "maybe"}, "", 0, false, false,
       "parse flag 'sordane' error: "},
      {"upgrade reads a lite agent", {"-upgrade"}, "Version: 1.0\\nBuild Tag: lite\\n", 0, true,
       false, ""},
      {"no blank after the colon", {"-upgrade"}, "Build Tag:sordane\\n", 0, false, true, ""},
      {"an agent that fails", {"-upgrade"}, "Build Tag: lite\\n", 1, false, false,
       "check version failed: exit status 1"},
      {"a missing agent", {"-upgrade"}, "", 0, false, false, "check version failed: "},
      {"a fresh install never runs the agent", {}, "Build Tag: lite\\n", 0, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string agent = c.agent_output.empty() ? tmp_.At("absent")
                                               : FakeAgent(c.agent_output, c.agent_exit);
    InstallerArgs args = Parse(c.argv);
    SetQuorvelLiteAndSordane(args, agent);
    // Both fields are checked in each row, because a flag that decides the edition must leave the
    // other one false, as in the first row, where both flags are given.
    EXPECT_EQ(args.IsLite, c.lite);
    EXPECT_EQ(args.IsSordane, c.sordane);
    std::string log = testing::TakeLog();
    EXPECT_THAT(log, HasSubstr(c.log));
    // Just the row without flags gets here. Its fake agent would report lite, so the false edition
    // together with the absent warning shows that the agent's answer was not used.
    if (c.argv.empty()) { EXPECT_THAT(log, ::testing::Not(HasSubstr("check version"))); }
  }
}

// Expected quotas count 100% for each core of an 8-CPU host: 50 percent is 4 cores and so "400%",
// 64 cores are capped at 8 and give "800%", and the default of 2 cores gives "200%".
TEST_F(EditionsTest, ServiceDefinitionTable) {
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    std::string cpu_quota, mem_limit, user;  // empty: not set
    // Expected true in one row, which has an upgrade, a limit flag and a user other than root.
    // Taking away the limit, or making the user root, turns it back to false.
    bool reinstall;
  } cases[] = {
      {"no user, no limits written", {"-limit-memmax", "1024"}, "", "", "", false},
      {"root gets no limits", {"-user-name", "root", "-limit-cpucores", "1", "-upgrade"}, "", "",
       "root", false},
      {"a user gets the defaults", {"-user-name", "qv"}, "200%", "4096M", "qv", false},
      {"percent on 8 CPUs", {"-user-name", "qv", "-limit-cpumax", "50"}, "400%", "4096M", "qv",
       false},
      {"cores win", {"-user-name", "qv", "-limit-cpumax", "50", "-limit-cpucores", "3"}, "300%",
       "4096M", "qv", false},
      {"cores capped", {"-user-name", "qv", "-limit-cpucores", "64"}, "800%", "4096M", "qv",
       false},
      {"upgrade with a limit reinstalls",
       {"-user-name", "qv", "-limit-memmax", "1024", "-upgrade"}, "200%", "1024M", "qv", true},
      {"upgrade without a limit does not", {"-user-name", "qv", "-upgrade"}, "200%", "4096M",
       "qv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerArgs args = Parse(c.argv);
    // The CPU count is passed in as 8 so that the quotas do not depend on the machine running the
    // test.
    service::Config def = setupServiceOptions(args, 8);
    EXPECT_EQ(def.Name, "quorvel");
    EXPECT_EQ(def.Option.String("CPUQuota", ""), c.cpu_quota);
    EXPECT_EQ(def.Option.String("MemoryLimit", ""), c.mem_limit);
    EXPECT_EQ(def.UserName, c.user);
    EXPECT_EQ(args.shouldReinstallService, c.reinstall);
  }
}

}  // namespace
}  // namespace qv::installer::setup
