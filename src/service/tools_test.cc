// The rendered files read by the real tools: systemd-analyze verify for the
// units, sh -n and shellcheck for the System V and OpenRC scripts.

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "gtest/gtest.h"
#include "service/agent.h"
#include "service/openrc.h"
#include "service/systemd.h"
#include "service/sysv.h"
#include "service/test_support.h"

namespace qv::service {
namespace {

using testing::TempDir;

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and standard error
};

// Runs a command line made only of the test's own temporary paths.
ToolRun RunTool(const std::string& command) {
  ToolRun run;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
  int status = ::pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool HaveTool(const std::string& tool) { return ProcessRunner().LookPath(tool).has_value(); }

// The option sets whose units systemd must accept.
std::vector<Config> UnitConfigs(const std::string& exe, const std::string& dir) {
  Config agent = DefaultServiceConfig();
  agent.Executable = exe;
  Config limited = agent;
  ApplyOptions(limited, {WithMemLimit("4096M"), WithCPULimit(2), WithUser("qvuser")});
  Config full;
  full.Name = "qv_upgrader";
  full.Description = "quorvel upgrade service";
  full.Executable = exe;
  full.Arguments = {"env", "--PATH=/usr/bin:/bin", "50%", "$HOME", "a\"b"};
  full.Dependencies = {"After=network.target", "Wants=network-online.target"};
  full.WorkingDirectory = dir;
  full.ChRoot = dir;
  full.UserName = "qvuser";
  full.Option.Set("ReloadSignal", std::string("HUP"));
  full.Option.Set("PIDFile", std::string("/run/qv_upgrader.pid"));
  full.Option.Set("LimitNOFILE", int64_t{65535});
  full.Option.Set("SuccessExitStatus", std::string("143"));
  full.Option.Set("LogOutput", true);
  full.Option.Set("Restart", std::string("on-failure"));
  return {agent, limited, full};
}

TEST(SystemdAnalyze, VerifiesRenderedUnits) {
  if (!HaveTool("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  TempDir tmp;
  // A blank in the path shows that systemd reads \x20 back as a blank.
  std::string dir = tmp.Mkdir("my app");
  std::string exe = tmp.Write("my app/prog", "#!/bin/sh\n", 0755);
  for (const Config& c : UnitConfigs(exe, dir)) {
    std::string unit =
        tmp.Write(c.Name + ".service", RenderSystemdUnit(MakeSystemdUnitData(c, exe, true)));
    ToolRun run = RunTool("systemd-analyze verify '" + unit + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    for (absl::string_view line : absl::StrSplit(run.output, '\n', absl::SkipEmpty())) {
      // The definition fixes MemoryLimit=, which systemd 252 calls deprecated.
      EXPECT_TRUE(absl::StrContains(line, "Unit uses MemoryLimit=")) << line;
    }
    ::unlink(unit.c_str());
  }
}

struct ScriptCase {
  std::string name;
  std::string text;
  // Checks the script may fail, each for a line that has to read as it does.
  std::string exclusions;
};

TEST(Shellcheck, InitScriptsPass) {
  if (!HaveTool("shellcheck")) GTEST_SKIP() << "shellcheck is not installed";
  Config agent = DefaultServiceConfig();
  Config upgrader = agent;
  upgrader.Name = "qv_upgrader";
  upgrader.Arguments = {"env", "--PATH=/usr/bin:/bin", "$HOME", "a\"b", "it's"};
  upgrader.Dependencies = {"need net", "use dns"};
  upgrader.WorkingDirectory = "/opt/it's here";
  const std::string path = "/opt/my app/qv upgrader";
  // SC1090: the environment file is the host's, its name is not constant.
  const std::string sysv = "SC1090";
  // SC2034: openrc-run reads these variables; SC2046, SC2086: the unquoted
  // name line is the script's fixed text.
  const std::string openrc = "SC2034,SC2046,SC2086";
  Config as_user = agent;
  as_user.UserName = "qvuser";
  const std::vector<ScriptCase> cases = {
      {"sysv agent", RenderSysvScript(agent, "/usr/local/quorvel/quorvel"), sysv},
      {"sysv agent as a user", RenderSysvScript(as_user, "/usr/local/quorvel/quorvel"), sysv},
      {"openrc agent as a user", RenderOpenRCScript(as_user, "/usr/local/quorvel/quorvel"), openrc},
      {"sysv upgrader", RenderSysvScript(upgrader, path), sysv},
      {"openrc agent", RenderOpenRCScript(agent, "/usr/local/quorvel/quorvel"), openrc},
      {"openrc upgrader", RenderOpenRCScript(upgrader, path), openrc},
  };
  TempDir tmp;
  for (const auto& tc : cases) {
    std::string file = tmp.Write("script", tc.text, 0755);
    ToolRun syntax = RunTool("sh -n '" + file + "'");
    EXPECT_EQ(syntax.status, 0) << tc.name << "\n" << syntax.output;
    ToolRun check = RunTool("shellcheck -s sh -e " + tc.exclusions + " '" + file + "'");
    EXPECT_EQ(check.status, 0) << tc.name << "\n" << check.output;
  }
}

}  // namespace
}  // namespace qv::service
