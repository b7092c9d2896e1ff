/*
 * Pins down the flag sets and tables as their users meet them: names and order, types, defaults,
 * shorthands, parsing into the records, help text and table entries. Every test but the one for
 * the tables builds its own SubCommandFlags from a made-up install directory, so values parsed in
 * one test cannot leak into another. The table test also reads the process-wide instance, without
 * parsing into it.
 */
#include "cmds/sub_commands.h"

#include <set>

#include "absl/strings/str_join.h"
#include "base/strview.h"
#include "gtest/gtest.h"

namespace qv::cmds {
namespace {

TEST(SubCommandsTest, SetsInOrderWithTheirFlags) {
  SubCommandFlags f("/opt/qv");
  std::vector<std::string> got;
  for (FlagSet* s : f.All()) {
    std::vector<std::string> names;
    for (const Flag* flag : s->Flags()) names.push_back(flag->name);
    // Each set becomes one line, such as "run: container", so a failed comparison shows which set
    // changed and where.
    got.push_back(absl::StrCat(s->Name(), ": ", absl::StrJoin(names, " ")));
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "import: path log halvern",
                     "hqs: json auto-json verbose run token csv force host log",
                     "run: container",
                     "pipeline: category namespace name log txt file tab date",
                     "version: log upgrade-info-off",
                     "service: log restart stop start uninstall reinstall",
                     "monitor: to max-table-width log refresh verbose module input path quantile "
                     "timestamp dump-metrics",
                     "install: log telegraf torval ipdb symbol-tools",
                     "check: log config config-dir sample",
                     "debug: log upload-log glob-conf regex-conf prom-conf bug-report oss "
                     "disable-profile nmetrics tag input-conf http-listen filter data kv-file",
                     "tool: grokq log show-cloud-info ipinfo workspace-info dump-samples "
                     "default-main-conf setup-completer-script completer-script parse-lp json "
                     "update-ipdb parse-kv-file kv-file remove-apm-auto-inject "
                     "change-docker-containers-runtime ingestion-canary ingestion-canary-index",
                 }));
}

TEST(SubCommandsTest, DefaultsKindsAndShorthands) {
  // The trailing slash would leave a double slash in the joined default, so the expected
  // "/opt/qv/recorder" also proves that the path is cleaned.
  SubCommandFlags f("/opt/qv/");
  struct Case {
    std::string set, flag, shorthand, type, def;
  } cases[] = {
      {"import", "path", "P", "string", "/opt/qv/recorder"},
      {"import", "halvern", "D", "stringSlice", "[]"},
      {"hqs", "token", "T", "string", ""},
      {"hqs", "host", "H", "string", ""},
      {"pipeline", "category", "C", "string", "logging"},
      {"pipeline", "namespace", "N", "string", "default"},
      {"pipeline", "txt", "T", "string", ""},
      {"service", "stop", "T", "bool", "false"},
      {"monitor", "max-table-width", "W", "int", "128"},
      {"monitor", "refresh", "R", "duration", "5s"},
      {"monitor", "timestamp", "T", "int64", "0"},
      {"debug", "nmetrics", "", "int", "3"},
      {"tool", "ingestion-canary-index", "", "string", "default"},
      {"version", "log", "", "string", "/dev/null"},
  };
  for (const Case& c : cases) {
    // The result of Find is used unchecked, so a case must name an existing set. A wrong flag name
    // is caught by the assertion that follows.
    const Flag* flag = f.Find(c.set)->Lookup(c.flag);
    ASSERT_NE(flag, nullptr) << c.set << " " << c.flag;
    EXPECT_EQ(flag->shorthand, c.shorthand) << c.flag;
    EXPECT_EQ(flag->TypeName(), c.type) << c.flag;
    // Defaults are compared as help text: an empty list is "[]", five seconds is "5s" and false is
    // spelled out.
    EXPECT_EQ(flag->default_text, c.def) << c.flag;
  }
  // Nothing has been parsed yet, so these values show that registration itself stores the default
  // in the bound field.
  EXPECT_EQ(f.import_values.path, "/opt/qv/recorder");
  EXPECT_EQ(f.monitor.refresh, absl::Seconds(5));
  EXPECT_EQ(f.debug.nmetrics, 3);
  EXPECT_EQ(f.Find("nope"), nullptr);
}

TEST(SubCommandsTest, ShorthandsAreUniquePerSet) {
  SubCommandFlags f("/opt/qv");
  for (FlagSet* s : f.All()) {
    std::set<std::string> seen;
    for (const Flag* flag : s->Flags()) {
      // Flags without a shorthand all hold the empty string and would count as duplicates of each
      // other.
      if (flag->shorthand.empty()) continue;
      // The second part of what insert returns is false when the letter is already in the set.
      EXPECT_TRUE(seen.insert(flag->shorthand).second) << s->Name() << " -" << flag->shorthand;
    }
  }
}

TEST(SubCommandsTest, ParsesIntoTheSubCommandValues) {
  SubCommandFlags f("/opt/qv");
  // "-VM" joins two shorthands. V is boolean and takes no value, so M follows in the same word and
  // takes the next argument, "filter,inputs". "extra" belongs to no flag and is left for Args().
  ASSERT_TRUE(f.monitor_set
                  .Parse({"--refresh", "1m30s", "-W", "200", "-T", "1700000000000", "-VM",
                          "filter,inputs", "extra"})
                  .ok());
  EXPECT_EQ(f.monitor.refresh, absl::Seconds(90));
  EXPECT_EQ(f.monitor.max_table_width, 200);
  EXPECT_EQ(f.monitor.timestamp, 1700000000000);
  EXPECT_TRUE(f.monitor.verbose);
  EXPECT_EQ(f.monitor.module, "filter,inputs");
  EXPECT_EQ(f.monitor_set.Args(), std::vector<std::string>{"extra"});

  // The first value is split at its comma, and the second flag adds to the list instead of
  // replacing it.
  ASSERT_TRUE(f.import_set.Parse({"--halvern", "a,b", "--halvern", "c"}).ok());
  EXPECT_EQ(f.import_values.halvern, (std::vector<std::string>{"a", "b", "c"}));

  // The same letter fills three different records. In service it is a boolean, so no value follows
  // it.
  ASSERT_TRUE(f.hqs_set.Parse({"-T", "tkn_1"}).ok());
  ASSERT_TRUE(f.pipeline_set.Parse({"-T", "text"}).ok());
  ASSERT_TRUE(f.service_set.Parse({"-T"}).ok());
  EXPECT_EQ(f.hqs.token, "tkn_1");
  EXPECT_EQ(f.pipeline.txt, "text");
  EXPECT_TRUE(f.service.stop);

  // The error comes back as a status, so the caller decides what to print and whether to exit.
  absl::Status st = f.run_set.Parse({"--bogus"});
  EXPECT_EQ(base::ToStd(st.message()), "unknown flag: --bogus");
}

TEST(SubCommandsTest, HelpIsSortedByName) {
  SubCommandFlags f("/opt/qv");
  // Reinstall is declared last but is listed second, which shows the sorting. The log flag has no
  // shorthand and is indented to line up with the rest, and false defaults are left out.
  EXPECT_EQ(f.service_set.FlagUsages(),
            "      --log string   log path (default \"/dev/null\")\n"
            "  -I, --reinstall    reinstall quorvel service\n"
            "  -R, --restart      restart quorvel service\n"
            "  -S, --start        start quorvel service\n"
            "  -T, --stop         stop quorvel service\n"
            "  -U, --uninstall    uninstall quorvel service\n");
}

TEST(SubCommandsTest, Tables) {
  EXPECT_EQ(StopCommands().at("linux"), "systemctl stop quorvel");
  // Sizes are checked besides single entries, so a key added or dropped fails here.
  EXPECT_EQ(StopCommands().size(), 3u);
  EXPECT_EQ(ModuleAbbreviations().size(), 10u);
  EXPECT_EQ(ModuleAbbreviations().at("W"), "halvern");
  EXPECT_EQ(ModuleAbbreviations().at("IO"), "io_stats");
  EXPECT_EQ(PlatformParentDirs().size(), 7u);
  EXPECT_EQ(PlatformParentDirs().at("windows/386"), "C:\\Program Files (x86)\\");
  EXPECT_EQ(LinuxPlatforms().size(), 4u);
  // This expectation depends on the machine: InstallDir() has to give /usr/local/quorvel.
  EXPECT_EQ(SubCommands().import_values.path, "/usr/local/quorvel/recorder");
}

}  // namespace
}  // namespace qv::cmds
