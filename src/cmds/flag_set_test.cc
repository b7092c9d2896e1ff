/*
 * Tests the flag set together with the integer and CSV parsers behind its values, largely through
 * tables of inputs and expected results. The flag tests share a Fixture that binds eight flags to
 * its own variables; after Parse they look at those variables, the returned status or the usage
 * text. The last two tests call the parsers directly, which covers edge cases without the flag
 * error wrapped around them.
 */
#include "cmds/flag_set.h"

#include <sstream>

#include "absl/strings/str_join.h"
#include "gotext/go_duration.h"
#include "base/strview.h"
#include "cmds/csv_record.h"
#include "gotext/go_literal_number.h"
#include "gtest/gtest.h"

namespace qv::cmds {
namespace {

// A set with one flag of every kind, the shape of the agent's sets.
struct Fixture {
  // text starts as "orig", so finding "dflt" later proves that the declaration itself writes the
  // default into the target.
  std::string name, text = "orig";
  bool json = false, verbose = false;
  int64_t width = 0, ts = 0;
  absl::Duration refresh;
  std::vector<std::string> list;
  // Declared after the variables it points to, so it is built after them and destroyed before
  // them.
  FlagSet set{"probe"};
  Fixture() {
    set.StringVarP(&name, "name", "n", "", "a name");
    set.StringVarP(&text, "text", "", "dflt", "a text");
    set.BoolVarP(&json, "json", "J", false, "json out");
    set.BoolVarP(&verbose, "verbose", "V", false, "verbose");
    set.IntVarP(&width, "max-table-width", "W", 128, "width");
    set.Int64VarP(&ts, "timestamp", "T", 0, "ts");
    set.DurationVarP(&refresh, "refresh", "R", absl::Seconds(5), "interval");
    set.StringSliceVarP(&list, "halvern", "D", {"x"}, "list");
  }
  // Every value in one line, to compare cases with one string.
  std::string State() const {
    // StrCat prints booleans as 0 or 1. Items are joined with '|' so that a comma inside one stays
    // visible: D=[a,b|c] is two items, the first being "a,b".
    return absl::StrCat("name=", name, " text=", text, " json=", json, " verbose=", verbose,
                        " W=", width, " T=", ts, " R=", gotext::DurationString(refresh), " D=[",
                        absl::StrJoin(list, "|"), "] args=[", absl::StrJoin(set.Args(), "|"), "]");
  }
};

// The state when no argument changes a value. Cases that set a flag and then clear it, such as
// "--json --json=false", expect this line too.
constexpr std::string_view kDefaults =
    "name= text=dflt json=0 verbose=0 W=128 T=0 R=5s D=[x] args=[]";

// The wanted line lists all eight variables and the plain arguments, so a value that lands in the
// wrong flag fails the case as well. Among the less obvious rows, "--name --json" stores "--json"
// as the name, "-T -5" reads the dash as a sign, and "-D" with an empty text replaces the default
// [x] by an empty list.
TEST(FlagSetTest, ParsesEveryForm) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, std::string(kDefaults)},
      {{"--name=v"}, "name=v text=dflt json=0 verbose=0 W=128 T=0 R=5s D=[x] args=[]"},
      {{"--name", "v"}, "name=v text=dflt json=0 verbose=0 W=128 T=0 R=5s D=[x] args=[]"},
      {{"-n", "v"}, "name=v text=dflt json=0 verbose=0 W=128 T=0 R=5s D=[x] args=[]"},
      {{"-nv"}, "name=v text=dflt json=0 verbose=0 W=128 T=0 R=5s D=[x] args=[]"},
      {{"-n=v"}, "name=v text=dflt json=0 verbose=0 W=128 T=0 R=5s D=[x] args=[]"},
      {{"--name="}, "name= text=dflt json=0 verbose=0 W=128 T=0 R=5s D=[x] args=[]"},
      {{"--name", "--json"}, "name=--json text=dflt json=0 verbose=0 W=128 T=0 R=5s D=[x] args=[]"},
      {{"--json"}, "name= text=dflt json=1 verbose=0 W=128 T=0 R=5s D=[x] args=[]"},
      {{"-J"}, "name= text=dflt json=1 verbose=0 W=128 T=0 R=5s D=[x] args=[]"},
      {{"--json", "--json=false"}, std::string(kDefaults)},
      {{"-J=false"}, std::string(kDefaults)},
      {{"--json", "false"}, "name= text=dflt json=1 verbose=0 W=128 T=0 R=5s D=[x] args=[false]"},
      {{"-JV"}, "name= text=dflt json=1 verbose=1 W=128 T=0 R=5s D=[x] args=[]"},
      {{"-JVW200"}, "name= text=dflt json=1 verbose=1 W=200 T=0 R=5s D=[x] args=[]"},
      {{"-JW", "200"}, "name= text=dflt json=1 verbose=0 W=200 T=0 R=5s D=[x] args=[]"},
      {{"-W", "0x10", "-T", "-5"}, "name= text=dflt json=0 verbose=0 W=16 T=-5 R=5s D=[x] args=[]"},
      {{"-W=1_000"}, "name= text=dflt json=0 verbose=0 W=1000 T=0 R=5s D=[x] args=[]"},
      {{"--refresh", "1m30s"}, "name= text=dflt json=0 verbose=0 W=128 T=0 R=1m30s D=[x] args=[]"},
      {{"-R1.5h"}, "name= text=dflt json=0 verbose=0 W=128 T=0 R=1h30m0s D=[x] args=[]"},
      {{"-R", "300ms"}, "name= text=dflt json=0 verbose=0 W=128 T=0 R=300ms D=[x] args=[]"},
      {{"--halvern", "a,b", "--halvern", "c"},
       "name= text=dflt json=0 verbose=0 W=128 T=0 R=5s D=[a|b|c] args=[]"},
      {{"-D", "\"a,b\",c"}, "name= text=dflt json=0 verbose=0 W=128 T=0 R=5s D=[a,b|c] args=[]"},
      {{"-D", ""}, "name= text=dflt json=0 verbose=0 W=128 T=0 R=5s D=[] args=[]"},
      {{"pos1", "-J", "pos2", "--name", "v", "pos3"},
       "name=v text=dflt json=1 verbose=0 W=128 T=0 R=5s D=[x] args=[pos1|pos2|pos3]"},
      {{"-", "-J", "--", "-V", "--name"},
       "name= text=dflt json=1 verbose=0 W=128 T=0 R=5s D=[x] args=[-|-V|--name]"},
  };
  for (const Case& c : cases) {
    // A new Fixture per case, because targets, changed marks and plain arguments would otherwise
    // carry over from the case before.
    Fixture f;
    absl::Status st = f.set.Parse(c.args);
    EXPECT_TRUE(st.ok()) << absl::StrJoin(c.args, " ") << ": " << st;
    EXPECT_EQ(f.State(), c.want) << absl::StrJoin(c.args, " ");
  }
}

// The texts are compared in full, since they are what a user sees. "-Jx" reports "in -x" and not
// "in -Jx", because J has been consumed by the time x is looked up. "--nope=1" is reported without
// its value, as the name is cut at the '=' before the lookup.
TEST(FlagSetTest, ReturnsErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-Jx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--name"}, "flag needs an argument: --name"},
      {{"-n"}, "flag needs an argument: 'n' in -n"},
      {{"-Jn"}, "flag needs an argument: 'n' in -n"},
      {{"---name"}, "bad flag syntax: ---name"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-W", "abc"},
       "invalid argument \"abc\" for \"-W, --max-table-width\" flag: strconv.ParseInt: parsing "
       "\"abc\": invalid syntax"},
      {{"-W", "99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-W, --max-table-width\" flag: "
       "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {{"--refresh=5"},
       "invalid argument \"5\" for \"-R, --refresh\" flag: time: missing unit in duration \"5\""},
      {{"--json=maybe"},
       "invalid argument \"maybe\" for \"-J, --json\" flag: strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax"},
      {{"-D", "a\"b"},
       "invalid argument \"a\\\"b\" for \"-D, --halvern\" flag: parse error on line 1, column 2: "
       "bare \" in non-quoted field"},
  };
  for (const Case& c : cases) {
    Fixture f;
    absl::Status st = f.set.Parse(c.args);
    EXPECT_EQ(base::ToStd(st.message()), c.want) << absl::StrJoin(c.args, " ");
    // An ordinary parse error must not be taken for a help request, or a caller would treat bad
    // input as a call for the usage.
    EXPECT_FALSE(IsHelpRequested(st));
  }
}

// Parse applies flags as it meets them and does not roll back. "-n kept" has taken effect when
// "--bogus" stops the walk, and "-J" behind it is never reached.
TEST(FlagSetTest, ValuesBeforeAnErrorStay) {
  Fixture f;
  EXPECT_FALSE(f.set.Parse({"-n", "kept", "--bogus", "-J"}).ok());
  EXPECT_EQ(f.name, "kept");
  EXPECT_FALSE(f.json);
  EXPECT_TRUE(f.set.Changed("name"));
  EXPECT_FALSE(f.set.Changed("json"));
}

// A default taken from the target itself (a program's own default path):
// the sanitizer build caught the old code reading the freed buffer.
TEST(FlagSetTest, DefaultMayViewItsOwnTarget) {
  std::string dir = "/usr/local/quorvel-agent";
  FlagSet set("probe");
  set.StringVarP(&dir, "install-dir", "", dir, "the install directory");
  EXPECT_EQ(dir, "/usr/local/quorvel-agent");
  // Parsing no arguments must leave the default in place.
  ASSERT_TRUE(set.Parse({}).ok());
  EXPECT_EQ(dir, "/usr/local/quorvel-agent");
  // The usage prints the Flag's own copy of the default, so this checks that copy as well as the
  // variable.
  EXPECT_NE(set.FlagUsages().find("/usr/local/quorvel-agent"), std::string::npos)
      << set.FlagUsages();
}

// The Fixture declares neither "h" nor "help", so both spellings reach the built-in request. The
// stream replaces standard error and lets the test compare what was written.
TEST(FlagSetTest, HelpWritesUsageAndReturnsHelpError) {
  for (const char* arg : {"-h", "--help"}) {
    Fixture f;
    std::ostringstream out;
    f.set.SetOutput(&out);
    absl::Status st = f.set.Parse({arg});
    EXPECT_TRUE(IsHelpRequested(st)) << st;
    EXPECT_EQ(out.str(), f.set.Usage());
  }
}

// The order follows the long names, not the shorthands, so -D for "halvern" comes first. "--text"
// has no shorthand and is indented to match. The flags with zero defaults (json, name, timestamp
// and verbose) show no default note.
TEST(FlagSetTest, UsagesAreSortedAndAligned) {
  Fixture f;
  EXPECT_EQ(f.set.Usage(),
            "Usage of probe:\n"
            "  -D, --halvern strings       list (default [x])\n"
            "  -J, --json                  json out\n"
            "  -W, --max-table-width int   width (default 128)\n"
            "  -n, --name string           a name\n"
            "  -R, --refresh duration      interval (default 5s)\n"
            "      --text string           a text (default \"dflt\")\n"
            "  -T, --timestamp int         ts\n"
            "  -V, --verbose               verbose\n");
}

// The rows cover each base prefix, both ends of the int64 range and the first value past the upper
// end. "017" is octal and gives 15, while "08" fails because 8 is no octal digit. "0x_1" is
// accepted since an underscore may follow the prefix, but "_1", "1_" and "1__0" are not.
TEST(ParseIntBase0Test, GoSyntax) {
  struct Case {
    std::string in;
    int64_t want;
    bool ok;
  } cases[] = {
      {"0", 0, true},
      {"-12", -12, true},
      {"+7", 7, true},
      {"0x1F", 31, true},
      {"0o17", 15, true},
      {"017", 15, true},
      {"0b101", 5, true},
      {"1_000", 1000, true},
      {"0x_1", 1, true},
      {"9223372036854775807", INT64_MAX, true},
      {"-9223372036854775808", INT64_MIN, true},
      {"9223372036854775808", 0, false},
      {"", 0, false},
      {"-", 0, false},
      {"0x", 0, false},
      {"08", 0, false},
      {"1__0", 0, false},
      {"_1", 0, false},
      {"1_", 0, false},
      {" 1", 0, false},
  };
  for (const Case& c : cases) {
    auto v = gotext::ParseIntLiteral(c.in);
    EXPECT_EQ(v.ok(), c.ok) << c.in;
    // The value is read only when parsing succeeded, as dereferencing a failed StatusOr ends the
    // process.
    if (v.ok() && c.ok) { EXPECT_EQ(*v, c.want) << c.in; }
  }
}

// Text after the first record is ignored: "a,b\r\nc" gives two fields, and the line end is not
// part of "b". A line feed inside quotes stays in its field. For the unclosed "\"open" the column
// is 6, one past its five characters; for "\"a\"b" it is 4, where the stray b stands.
TEST(CsvRecordTest, FirstRecordOnly) {
  struct Case {
    std::string in;
    std::string want;  // fields joined by "|", or the error text
  } cases[] = {
      {"a,b", "a|b"},
      {" a , b", " a | b"},
      {"a,,", "a||"},
      {"\"a,b\",\"c\"\"d\"", "a,b|c\"d"},
      {"\"multi\nline\",x\nnext,record", "multi\nline|x"},
      {"a,b\r\nc", "a|b"},
      {"\"open", "parse error on line 1, column 6: extraneous or missing \" in quoted-field"},
      {"\"a\"b", "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
  };
  for (const Case& c : cases) {
    auto v = ReadCsvRecord(c.in);
    // One string holds either the joined fields or the error text, so a single comparison covers
    // both outcomes.
    EXPECT_EQ(v.ok() ? absl::StrJoin(*v, "|") : base::ToStd(v.status().message()), c.want) << c.in;
  }
}

}  // namespace
}  // namespace qv::cmds
