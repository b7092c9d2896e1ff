/*
 * Checks the flag set on its own and then the installer's real flag table built on it. The
 * FlagSetTest cases bind a small set of flags to a Vars through the local Declare, parse one
 * argument list at a time and compare outcome, error text, variables and leftover arguments, or
 * compare the whole usage text. The InstallerFlagsTest cases call DeclareFlags on an InstallerArgs
 * and look at defaults, at flags that share a field and at flags that must merely be accepted.
 */
#include "installer/go_flag.h"

#include <cmath>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "installer/installer_args.h"

namespace qv::installer {
namespace {

using Outcome = FlagSet::Outcome;

// Serves both as the variables that the flags write to and as the expected values of a case.
struct Vars {
  bool b = false;
  int64_t i = 0, big = 0;
  double f = 0;
  std::string s, t;
};

// Covers each flag kind. "upgrade" has an empty help and "install-log" a default that is not
// empty, which the usage test relies on.
void Declare(FlagSet* set, Vars* v) {
  set->Bool("upgrade", &v->b, false, "");
  set->Int("upgrade-manager", &v->i, 0, "whether to upgrade");
  set->Int("limit-memmax", &v->big, 0, "memory limit");
  set->Float("limit-cpucores", &v->f, 0, "limited CPU cores");
  set->String("lite", &v->s, "", "install lite");
  set->String("install-log", &v->t, "qv.log", "log file");
}

// Error texts are compared in full, so a change of wording in Parse or Set shows up here.
TEST(FlagSetTest, ParsesAsGoFlagDoes) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    std::string error;
    Vars want;
    std::vector<std::string> rest;
  };
  // The state right after Declare, in member order, so reordering Vars means changing this line
  // too. Only the last text differs from a fresh Vars.
  const Vars d{false, 0, 0, 0, "", "qv.log"};
  // Copies the defaults and applies one edit, so a case names just the variable it expects to
  // change and still checks that the others kept their values.
  auto with = [&d](auto edit) {
    Vars v = d;
    edit(v);
    return v;
  };
  // Integer prefixes choose the base: "010" is octal 8 and "0o17" is 15, while "09" fails because
  // 9 is no octal digit. The 64-bit limits are tried from both sides: -9223372036854775808 fits,
  // 9223372036854775808 is one too large. For floats, "0x1p-2" is 1 * 2^-2 = 0.25, and "0x1" fails
  // because a hexadecimal float needs a "p" exponent.
  const std::vector<Case> cases = {
      {{}, Outcome::kOk, "", d, {}},
      {{"-upgrade"}, Outcome::kOk, "", with([](Vars& v) { v.b = true; }), {}},
      {{"--upgrade=false"}, Outcome::kOk, "", d, {}},
      {{"-upgrade=T"}, Outcome::kOk, "", with([](Vars& v) { v.b = true; }), {}},
      // A boolean takes its value only after "=": "false" ends the flags.
      {{"-upgrade", "false", "-lite", "x"},
       Outcome::kOk,
       "",
       with([](Vars& v) { v.b = true; }),
       {"false", "-lite", "x"}},
      {{"-upgrade=maybe"},
       Outcome::kError,
       "invalid boolean value \"maybe\" for -upgrade: parse error",
       d,
       {}},
      {{"-upgrade-manager", "0x10"}, Outcome::kOk, "", with([](Vars& v) { v.i = 16; }), {}},
      {{"-upgrade-manager=010"}, Outcome::kOk, "", with([](Vars& v) { v.i = 8; }), {}},
      {{"-upgrade-manager=0b11"}, Outcome::kOk, "", with([](Vars& v) { v.i = 3; }), {}},
      {{"-upgrade-manager=0o17"}, Outcome::kOk, "", with([](Vars& v) { v.i = 15; }), {}},
      {{"-upgrade-manager=1_000"}, Outcome::kOk, "", with([](Vars& v) { v.i = 1000; }), {}},
      {{"-upgrade-manager=-7"}, Outcome::kOk, "", with([](Vars& v) { v.i = -7; }), {}},
      {{"-limit-memmax=-9223372036854775808"},
       Outcome::kOk,
       "",
       with([](Vars& v) { v.big = INT64_MIN; }),
       {}},
      {{"-upgrade-manager", "abc"},
       Outcome::kError,
       "invalid value \"abc\" for flag -upgrade-manager: parse error",
       d,
       {}},
      {{"-upgrade-manager=1__0"},
       Outcome::kError,
       "invalid value \"1__0\" for flag -upgrade-manager: parse error",
       d,
       {}},
      {{"-upgrade-manager=09"},
       Outcome::kError,
       "invalid value \"09\" for flag -upgrade-manager: parse error",
       d,
       {}},
      {{"-upgrade-manager=99999999999999999999"},
       Outcome::kError,
       "invalid value \"99999999999999999999\" for flag -upgrade-manager: value out of range",
       d,
       {}},
      {{"-limit-memmax=9223372036854775808"},
       Outcome::kError,
       "invalid value \"9223372036854775808\" for flag -limit-memmax: value out of range",
       d,
       {}},
      {{"-limit-cpucores", "1e3"}, Outcome::kOk, "", with([](Vars& v) { v.f = 1000; }), {}},
      {{"-limit-cpucores=0x1p-2"}, Outcome::kOk, "", with([](Vars& v) { v.f = 0.25; }), {}},
      {{"-limit-cpucores=1_0.5"}, Outcome::kOk, "", with([](Vars& v) { v.f = 10.5; }), {}},
      {{"-limit-cpucores=-Inf"}, Outcome::kOk, "", with([](Vars& v) { v.f = -INFINITY; }), {}},
      {{"-limit-cpucores=0x1"},
       Outcome::kError,
       "invalid value \"0x1\" for flag -limit-cpucores: parse error",
       d,
       {}},
      {{"-limit-cpucores=1e400"},
       Outcome::kError,
       "invalid value \"1e400\" for flag -limit-cpucores: value out of range",
       d,
       {}},
      {{"-lite"}, Outcome::kError, "flag needs an argument: -lite", d, {}},
      {{"-upgrade-manager"}, Outcome::kError, "flag needs an argument: -upgrade-manager", d, {}},
      // A text flag takes the next argument whatever it looks like.
      {{"-lite", "-upgrade"}, Outcome::kOk, "", with([](Vars& v) { v.s = "-upgrade"; }), {}},
      {{"-lite="}, Outcome::kOk, "", d, {}},
      {{"-lite=a=b"}, Outcome::kOk, "", with([](Vars& v) { v.s = "a=b"; }), {}},
      {{"-lite", "a", "-lite", "b"}, Outcome::kOk, "", with([](Vars& v) { v.s = "b"; }), {}},
      {{"-nope"}, Outcome::kError, "flag provided but not defined: -nope", d, {}},
      {{"---x"}, Outcome::kError, "bad flag syntax: ---x", d, {}},
      {{"-=x"}, Outcome::kError, "bad flag syntax: -=x", d, {}},
      {{"-h"}, Outcome::kHelp, "", d, {}},
      {{"--help"}, Outcome::kHelp, "", d, {}},
      {{"-upgrade", "--", "-nope"}, Outcome::kOk, "", with([](Vars& v) { v.b = true; }), {"-nope"}},
      {{"-", "-upgrade"}, Outcome::kOk, "", d, {"-", "-upgrade"}},
      {{"x", "-upgrade"}, Outcome::kOk, "", d, {"x", "-upgrade"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A new set and new variables for each case keep values from leaking into the next one.
    FlagSet set;
    Vars v;
    Declare(&set, &v);
    FlagSet::Result r = set.Parse(c.args);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.error, c.error);
    // For error and help cases the variables and rest are not compared, so their want and rest
    // entries only fill the table.
    if (c.outcome != Outcome::kOk) continue;
    EXPECT_EQ(v.b, c.want.b);
    EXPECT_EQ(v.i, c.want.i);
    EXPECT_EQ(v.big, c.want.big);
    EXPECT_EQ(v.f, c.want.f);
    EXPECT_EQ(v.s, c.want.s);
    EXPECT_EQ(v.t, c.want.t);
    EXPECT_EQ(r.rest, c.rest);
  }
}

// Matches the whole text, so order, indents and line ends count as well as the words.
TEST(FlagSetTest, UsageListsFlagsSortedWithNonZeroDefaults) {
  FlagSet set;
  Vars v;
  Declare(&set, &v);
  bool x = false;
  int64_t n = 0;
  // Declared last, yet "n" is listed between "lite" and "upgrade", since the order comes from the
  // names and not from the declarations.
  set.Bool("x", &x, false, "one letter");
  // An empty help with a default of 60 still gets a second line, which holds only " (default 60)"
  // with its leading space.
  set.Int("n", &n, 60, "");
  EXPECT_EQ(set.Usage("inst"),
            "Usage of inst:\n"
            "  -install-log string\n    \tlog file (default \"qv.log\")\n"
            "  -limit-cpucores float\n    \tlimited CPU cores\n"
            "  -limit-memmax int\n    \tmemory limit\n"
            "  -lite string\n    \tinstall lite\n"
            "  -n int\n    \t (default 60)\n"
            "  -upgrade\n"
            "  -upgrade-manager int\n    \twhether to upgrade\n"
            "  -x\tone letter\n");
}

TEST(InstallerFlagsTest, DeclaresEveryFlagWithItsDefault) {
  FlagSet set;
  InstallerArgs args;
  // Values set beforehand must be replaced by the defaults, which shows that declaring a flag
  // writes to its field: 5 becomes 60 below.
  args.ConfdCircleInterval = 5;
  args.FlagInstallLog = "changed";
  DeclareFlags(&set, &args);
  // Names are unique because a repeated one throws, so this counts distinct flags. Adding or
  // removing a flag means updating the number.
  EXPECT_EQ(set.size(), 74u);
  EXPECT_EQ(args.ConfdCircleInterval, 60);
  EXPECT_EQ(args.FlagInstallLog, "qv-install-upgrade.log");
  // The expression has to match the whole value: exactly two paths joined by a comma, with the
  // part after "linux-" left open.
  EXPECT_THAT(
      args.FlagSrc,
      testing::MatchesRegex(R"(\./quorvel-linux-[a-z0-9]+-1\.92\.0\.tar\.gz,\./data\.tar\.gz)"));
  EXPECT_EQ(args.LimitMemMax, 0);
  EXPECT_EQ(args.WALCapacity, 0);
  EXPECT_EQ(args.DistBaseURL, "");
  std::string usage = set.Usage("quorvel-installer");
  EXPECT_THAT(usage, testing::HasSubstr("  -confd-circle-interval int\n    \tbackend loop search "
                                        "interval second (default 60)\n"));
  // With no help and a false default, "-upgrade" prints nothing but its name, so the next flag
  // follows at once.
  EXPECT_THAT(usage, testing::HasSubstr("  -upgrade\n  -upgrade-manager int\n"));
}

// Two names are bound to one field, so the value given last in the arguments has to stay,
// whichever name carries it.
TEST(InstallerFlagsTest, PairedFlagsShareOneFieldAndTheLaterWins) {
  for (bool reversed : {false, true}) {
    FlagSet set;
    InstallerArgs args;
    DeclareFlags(&set, &args);
    std::vector<std::string> argv = {
        "-global-host-tags", "host=a", "-global-tags",          "host=b",
        "-global-env-tags",  "e=1",    "-global-election-tags", "e=2"};
    // Swaps the names and leaves the values in place. "host=b" and "e=2" are thus last in both
    // rounds, and the expectations below hold for either order.
    if (reversed) {
      std::swap(argv[0], argv[2]);
      std::swap(argv[4], argv[6]);
    }
    ASSERT_EQ(set.Parse(argv).outcome, Outcome::kOk);
    EXPECT_EQ(args.GlobalHostTags, "host=b");
    EXPECT_EQ(args.GlobalElectionTags, "e=2");
  }
}

// The first two flags must each consume their argument. Were one a boolean, its argument would end
// the flags and neither "-limit-cpumin" nor "-offline" would be read.
TEST(InstallerFlagsTest, FlagsWithoutEffectAcceptAnyValidValue) {
  FlagSet set;
  InstallerArgs args;
  DeclareFlags(&set, &args);
  std::vector<std::string> argv = {"-install-externals",
                                   "x",
                                   "-http-disabled-apis",
                                   "/v1/a",
                                   "-limit-cpumin",
                                   "0.5",
                                   "-offline"};
  ASSERT_EQ(set.Parse(argv).outcome, Outcome::kOk);
  EXPECT_EQ(args.LimitCPUMin, 0.5);
  EXPECT_TRUE(args.FlagOffline);
}

}  // namespace
}  // namespace qv::installer
