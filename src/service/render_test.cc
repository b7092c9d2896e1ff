// Service files rendered byte for byte: golden files for the agent's and the
// upgrader's definitions on every backend, and a table of option sets for
// the systemd unit lines.

#include <cstdlib>
#include <fstream>

#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "service/agent.h"
#include "service/openrc.h"
#include "service/systemd.h"
#include "service/sysv.h"
#include "service/test_support.h"
#include "service/upstart.h"

namespace qv::service {
namespace {

using ::testing::ElementsAre;
using testing::Slurp;

// Compares with testdata/<name>; QV_UPDATE_GOLDEN=1 rewrites the file.
void ExpectGolden(const std::string& name, const std::string& got) {
  std::string path = "testdata/" + name;
  // The comparison below still runs after a rewrite and reads back what was just written. The
  // temporary stream closes at the end of this statement, so the content is on file by then.
  if (std::getenv("QV_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
  EXPECT_EQ(Slurp(path), got) << "golden file " << path;
}

// The default agent plus resource limits and a user. The CPU limit of 2 shows up in the unit as
// CPUQuota=200%, the memory limit as MemoryLimit=4096M.
Config AgentUser() {
  Config c = DefaultServiceConfig();
  ApplyOptions(c, {WithMemLimit("4096M"), WithCPULimit(2), WithUser("qvuser")});
  return c;
}

// A definition built field by field, without DefaultServiceConfig, so changes to the agent's
// defaults do not reach the upgrader golden files.
Config Upgrader() {
  Config c;
  c.Name = "qv_upgrader";
  c.DisplayName = "qv_upgrader";
  c.Description = "quorvel upgrade service";
  c.Executable = "/usr/local/qv_upgrader/qv_upgrader";
  c.Arguments = {"env", "--PATH=/usr/local/bin:/usr/bin:/bin", "--QUORVEL_HOME=/usr/local/quorvel"};
  // Numbers are stored as int64_t on purpose: the option table below shows that a RestartSec
  // stored as text is passed over in favour of the default.
  c.Option.Set("RestartSec", int64_t{10});
  c.Option.Set("StartLimitInterval", int64_t{60});
  c.Option.Set("StartLimitBurst", int64_t{5});
  c.Option.Set("OnFailure", std::string("restart"));
  return c;
}

// Every field and option set, with values that need quoting.
Config Everything() {
  Config c = Upgrader();
  c.Executable = "/opt/my app/qv_upgrader";
  // A double quote, a percent sign, a dollar sign and a backslash each mean something to systemd
  // or to a shell, so every argument exercises a different escape.
  c.Arguments = {"a\"b", "50%", "$HOME", "back\\slash"};
  c.Dependencies = {"After=network.target", "Wants=network-online.target"};
  c.WorkingDirectory = "/opt/my app";
  c.ChRoot = "/srv/root";
  c.UserName = "qvuser";
  c.Option.Set("ReloadSignal", std::string("HUP"));
  c.Option.Set("PIDFile", std::string("/run/qv.pid"));
  // Zero is a set value here and has to be rendered, unlike a zero StartLimitInterval, which drops
  // its line.
  c.Option.Set("LimitNOFILE", int64_t{0});
  c.Option.Set("SuccessExitStatus", std::string("143"));
  c.Option.Set("CPUQuota", std::string("150%"));
  c.Option.Set("MemoryLimit", std::string("1024M"));
  c.Option.Set("LogOutput", true);
  return c;
}

// Renders the systemd unit for `c`. The path is dereferenced without a check, so `c` must be a
// definition that ExecPath accepts. With `output_files` false the unit has no StandardOutput line
// even when LogOutput is set.
std::string Unit(const Config& c, bool output_files = true) {
  auto path = ExecPath(c);
  return RenderSystemdUnit(MakeSystemdUnitData(c, *path, output_files));
}

TEST(RenderGolden, Systemd) {
  ExpectGolden("systemd_agent.service", Unit(DefaultServiceConfig()));
  ExpectGolden("systemd_agent_user.service", Unit(AgentUser()));
  ExpectGolden("systemd_upgrader.service", Unit(Upgrader()));
  ExpectGolden("systemd_everything.service", Unit(Everything()));
}

TEST(RenderGolden, SystemV) {
  ExpectGolden("sysv_agent.sh",
               RenderSysvScript(DefaultServiceConfig(), "/usr/local/quorvel/quorvel"));
  // The script renderers take the program path as an argument, so these tests pass it directly and
  // do not go through ExecPath.
  ExpectGolden("sysv_everything.sh", RenderSysvScript(Everything(), "/opt/my app/qv_upgrader"));
}

TEST(RenderGolden, OpenRC) {
  ExpectGolden("openrc_agent.sh",
               RenderOpenRCScript(DefaultServiceConfig(), "/usr/local/quorvel/quorvel"));
  Config upgrader = Upgrader();
  // Dependencies are copied into the file as they stand, so they must be in the syntax of the
  // backend: depend() lines here, unit directives such as After= for systemd.
  upgrader.Dependencies = {"need net", "use dns"};
  ExpectGolden("openrc_upgrader.sh",
               RenderOpenRCScript(upgrader, "/usr/local/qv_upgrader/qv_upgrader"));
}

TEST(RenderGolden, Upstart) {
  Config agent = DefaultServiceConfig();
  // The job data holds a pointer to the definition, which must therefore outlive the rendering.
  // The first two flags switch the kill and setuid stanzas.
  UpstartJobData data{&agent, "/usr/local/quorvel/quorvel", true, true, false};
  ExpectGolden("upstart_agent.conf", RenderUpstartJob(data));
  Config upgrader = Upgrader();
  upgrader.UserName = "qvuser";
  // Both stanza flags are off, matching what HasKillStanza and HasSetUIDStanza answer for version
  // 0.6.5.
  data = {&upgrader, "/usr/local/qv_upgrader/qv_upgrader", false, false, true};
  ExpectGolden("upstart_upgrader_0.6.5.conf", RenderUpstartJob(data));
  Config all = Everything();
  data = {&all, "/opt/my app/qv_upgrader", true, true, true};
  ExpectGolden("upstart_everything.conf", RenderUpstartJob(data));
}

// The agent's unit as the definition table gives it, line by line.
TEST(RenderSystemd, AgentUnitLines) {
  std::vector<std::string> lines = absl::StrSplit(Unit(DefaultServiceConfig()), '\n');
  // Splitting text that ends in a line feed yields one more, empty piece, which is index 28.
  ASSERT_EQ(lines.size(), 29u);  // 28 lines and the final line feed
  EXPECT_EQ(lines[0], "[Unit]");
  EXPECT_EQ(lines[2], "ConditionFileIsExecutable=/usr/local/quorvel/quorvel");
  EXPECT_EQ(lines[7], "StartLimitInterval=60");
  EXPECT_EQ(lines[12], "ExecStart=/usr/local/quorvel/quorvel");
  EXPECT_EQ(lines[20], "Restart=always");
  EXPECT_EQ(lines[23], "RestartSec=10");
  EXPECT_EQ(lines[24], "EnvironmentFile=-/etc/sysconfig/quorvel");
  // Options that are not set leave an empty line, so the other lines keep their index. The indexes
  // count from 0, while the failure message counts from 1 as an editor does.
  for (int empty : {3, 4, 10, 11, 13, 14, 15, 16, 17, 18, 19, 21, 25, 28}) {
    EXPECT_EQ(lines[empty], "") << "line " << empty + 1;
  }
  lines = absl::StrSplit(Unit(AgentUser()), '\n');
  // Indexes 10, 11 and 15 were empty for the plain agent; setting the options fills those slots
  // without moving anything.
  EXPECT_EQ(lines[10], "CPUQuota=200%");
  EXPECT_EQ(lines[11], "MemoryLimit=4096M");
  EXPECT_EQ(lines[15], "User=qvuser");
}

// One row of the option table: `change` edits a minimal definition, then each text in `present`
// must occur in the unit and no text in `absent` may.
struct UnitCase {
  std::string name;
  std::function<void(Config&)> change;
  bool output_files;
  // A leading "\n" ties a text to the start of a line, so the commented "# RestartSec=120" cannot
  // satisfy "\nRestartSec=120\n".
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST(RenderSystemd, OptionTable) {
  auto set = [](std::string key, KeyValue::Value v) {
    // Key and value are captured by copy because the returned function runs later, after the
    // arguments of `set` are gone.
    return [key, v](Config& c) { c.Option.Set(key, v); };
  };
  // The rows separate a missing, an empty and a wrongly typed option. An integer stored for
  // Restart falls back to "always", and the text "10" for RestartSec falls back to 120, but an
  // empty Restart text counts as set and removes the line.
  const std::vector<UnitCase> cases = {
      {"defaults",
       [](Config&) {},
       true,
       {"StartLimitInterval=60\n", "StartLimitBurst=5\n", "Restart=always\n", "RestartSec=120\n",
        "# StartLimitInterval=60\n", "# StartLimitBurst=5\n", "# RestartSec=120\n"},
       {"LimitNOFILE", "CPUQuota", "MemoryLimit", "StandardOutput", "User="}},
      {"interval 0 keeps the comment",
       set("StartLimitInterval", int64_t{0}),
       true,
       {"# StartLimitInterval=60\n\n# StartLimitBurst=5\n"},
       {"StartLimitInterval=0"}},
      {"LimitNOFILE 0", set("LimitNOFILE", int64_t{0}), true, {"\nLimitNOFILE=0\n"}, {}},
      {"Restart empty", set("Restart", std::string()), true, {}, {"Restart="}},
      {"Restart not a text", set("Restart", int64_t{3}), true, {"\nRestart=always\n"}, {}},
      {"RestartSec as text falls back",
       set("RestartSec", std::string("10")),
       true,
       {"\nRestartSec=120\n"},
       {}},
      {"log output, systemd 235", set("LogOutput", true), false, {}, {"StandardOutput"}},
      {"log output, systemd 236",
       set("LogOutput", true),
       true,
       {"\nStandardOutput=file:/var/log/x.out\nStandardError=file:/var/log/x.err\n"},
       {}},
      {"blank in path",
       [](Config& c) {
         // A blank in the program path is written as \x20 in both lines that name it, while
         // arguments are put in double quotes instead.
         c.Executable = "/opt/my app/x";
         c.Arguments = {"a b", "c"};
       },
       true,
       {"ConditionFileIsExecutable=/opt/my\\x20app/x\n",
        "ExecStart=/opt/my\\x20app/x \"a b\" \"c\"\n"},
       {}},
      {"two dependencies",
       [](Config& c) {
         // Each dependency is written as a blank, a line feed, the text and another blank. That is
         // why two blanks stand between a.target and the next line feed.
         c.Dependencies = {"After=a.target", "Wants=b.target"};
       },
       true,
       {"ConditionFileIsExecutable=/x\n \nAfter=a.target  \nWants=b.target \n\n[Service]\n"},
       {}},
  };
  for (const auto& tc : cases) {
    Config c;
    // The minimal definition is filled in before `change` runs, so a row can override the path, as
    // "blank in path" does.
    c.Name = "x";
    c.Executable = "/x";
    tc.change(c);
    std::string unit = Unit(c, tc.output_files);
    for (const auto& want : tc.present) {
      EXPECT_NE(unit.find(want), std::string::npos) << tc.name << ": no " << want << "\n" << unit;
    }
    for (const auto& not_want : tc.absent) {
      EXPECT_EQ(unit.find(not_want), std::string::npos) << tc.name << ": has " << not_want;
    }
  }
}

TEST(RenderOpenRC, LineCounts) {
  Config c = DefaultServiceConfig();
  std::vector<std::string> lines =
      absl::StrSplit(RenderOpenRCScript(c, "/usr/local/quorvel/quorvel"), '\n');
  // The default agent has no arguments, user or dependencies, so only the seven unconditional
  // lines are written.
  EXPECT_EQ(lines.size(), 8u);  // seven lines and the final line feed
  c.Arguments = {"-a", "b"};
  lines = absl::StrSplit(RenderOpenRCScript(c, "/usr/local/quorvel/quorvel"), '\n');
  // command_args follows the command line directly, which puts it at index 5.
  EXPECT_EQ(lines[5], "command_args=\"-a b \"");
}

// Every backend runs the program as the service user; "root" or no user
// leaves the scripts as they are.
TEST(RenderScripts, ServiceUser) {
  const std::string exe = "/usr/local/quorvel/quorvel";
  Config c = DefaultServiceConfig();
  // Rendered before any user is set, as the baseline that the "root" scripts must equal.
  const std::string sysv = RenderSysvScript(c, exe), openrc = RenderOpenRCScript(c, exe);
  c.UserName = "root";
  EXPECT_EQ(RenderSysvScript(c, exe), sysv);
  EXPECT_EQ(RenderOpenRCScript(c, exe), openrc);
  c.UserName = "qvuser";
  const std::string user_sysv = RenderSysvScript(c, exe);
  EXPECT_NE(user_sysv.find("\nuser='qvuser'\n"), std::string::npos) << user_sysv;
  EXPECT_NE(user_sysv.find("\t\t\trun_as \"$cmd\" < /dev/null"), std::string::npos) << user_sysv;
  EXPECT_NE(user_sysv.find("exec setpriv --reuid=\"$user\" --regid=\"$user\" --init-groups"),
            std::string::npos);
  // The surrounding line feeds require the line to stand alone and end after the group name.
  EXPECT_NE(RenderOpenRCScript(c, exe).find("\ncommand_user=qvuser:qvuser\n"), std::string::npos);
}

TEST(RenderUpstart, VersionStanzas) {
  Config c = DefaultServiceConfig();
  c.UserName = "qvuser";
  struct Case {
    std::optional<Version> version;
    bool kill, setuid;
  };
  // The versions sit on both sides of each limit: the kill stanza starts at 0.6.6 and setuid at
  // 1.4.1. An unknown version counts as supporting both.
  const std::vector<Case> cases = {
      {Version{1, 4, 0}, true, false}, {Version{1, 4, 1}, true, true},
      {Version{1, 5, 0}, true, true},  {Version{0, 6, 5}, false, false},
      {Version{0, 6, 6}, true, false}, {std::nullopt, true, true},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(HasKillStanza(tc.version), tc.kill);
    EXPECT_EQ(HasSetUIDStanza(tc.version), tc.setuid);
    std::string job = RenderUpstartJob({&c, "/q", tc.kill, tc.setuid, false});
    EXPECT_EQ(job.find("\nsetuid qvuser\n") != std::string::npos, tc.setuid);
    // Exactly one way of changing the user may appear: without the setuid stanza, the job runs the
    // program through sudo.
    EXPECT_EQ(job.find("\texec sudo -E -u qvuser /q\n") != std::string::npos, !tc.setuid);
    EXPECT_EQ(job.find("\nkill signal INT\n") != std::string::npos, tc.kill);
  }
  c.DisplayName = "";
  std::vector<std::string> lines =
      absl::StrSplit(RenderUpstartJob({&c, "/q", true, true, false}), '\n');
  // With an empty DisplayName the job still opens with a comment that has text in it.
  EXPECT_EQ(lines[0], "# Collects data for observability");
  EXPECT_EQ(lines[2], "");
}

TEST(ParseVersion, Table) {
  // Parts left out count as 0. A part that is empty or not a number, or a fourth part, makes the
  // whole version unknown.
  EXPECT_EQ(ParseVersion("1.12"), (Version{1, 12, 0}));
  EXPECT_EQ(ParseVersion("1.12.1"), (Version{1, 12, 1}));
  EXPECT_EQ(ParseVersion("7"), (Version{7, 0, 0}));
  EXPECT_EQ(ParseVersion("1.x.0"), std::nullopt);
  EXPECT_EQ(ParseVersion("1..0"), std::nullopt);
  EXPECT_EQ(ParseVersion("1.2.3.4"), std::nullopt);
}

}  // namespace
}  // namespace qv::service
