/*
 * Runs short scripts through the text built-ins and compares what can be seen afterwards: the
 * value of one key, the run error and the debug log. Tables of Row go to RunRows, which has Run
 * compile each script against TextRegistry, execute it on a fresh point and read the key back.
 * Errors found while checking a script are tested apart, by compiling without running. The fixture
 * points the function log at a capture writer that is cleared before each run, so a log line
 * belongs to the script being compared. The last two tests feed damaged, huge and extreme input,
 * and hold strfmt against a table of Go's output.
 */
#include "scripthost/fn_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/go_quote.h"
#include "base/test_log_capture.h"
#include "scripthost/plpoint.h"
#include "scripthost/registry.h"
#include "scripthost/test_builtins.h"
#include "scripthost/test_points.h"

namespace qv::scripthost {
namespace {

using point::PlainMap;
using testing::CompileWith;
using testing::ValText;

// The text family plus the host tests' put(key, value), which writes a call's
// value to the point.
const Registry& TextRegistry() {
  // Built on first use and never freed, so the returned reference stays valid for the whole
  // process and the tests share one registry. A failed registration is reported in whichever test
  // happens to call this first.
  static const Registry* reg = [] {
    auto* r = new Registry();
    EXPECT_TRUE(RegisterTextBuiltins(*r).ok());
    Builtin put;
    put.name = "put";
    put.documented = false;
    // put is assembled from the host registry's own check and call functions, so a script's put
    // behaves here as it does in the host tests.
    put.check = testing::HostRegistry().CheckTable()->at("put");
    put.call = testing::HostRegistry().CallTable()->at("put");
    EXPECT_TRUE(r->Add(std::move(put)).ok());
    return r;
  }();
  return *reg;
}

// One script with its starting fields and what it must leave behind. The value carries its type as
// a prefix, so "int:12" and "str:12" differ. A row that leaves out error and log still asserts
// something: that the run gives no error and writes no debug line.
struct Row {
  std::string script;
  PlainMap fields;
  std::string key;
  std::string value;
  std::string error = "";
  std::string log = "";
};

// Gives each test its own log capture, and the helpers that turn a script into comparable text.
class TextBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = std::make_shared<base::CaptureWriter>();
    // The level must be debug, because the built-ins report ignored keys and unreadable input with
    // Debugf, and those lines are what Row::log compares.
    FuncsLog()->SetSugar(base::CaptureHandle(capture_, base::LogLevel::kDebug, "pl-funcs"));
  }

  struct Outcome {
    std::string error;  // "ln:col: message" of a run error
    std::string value;  // ValText of the read key, "-" when absent
    std::string log;    // debug lines joined by "|"
  };

  // Compiles against the default registry (failing the test on a check
  // error), runs on a point with `fields` and a tag "t" = "T", reads `key`.
  Outcome Run(const std::string& text, PlainMap fields, const std::string& key = "out") {
    // One test runs many scripts on the same writer. Without this, lines of an earlier script
    // would show up in the log of the next.
    capture_->Clear();
    auto c = CompileWith(TextRegistry(), text);
    EXPECT_NE(c.script, nullptr) << text << ": " << c.error;
    // EXPECT_NE records the failure but does not leave the method, so a missing script has to be
    // caught here before Run is called on it.
    if (c.script == nullptr) return {};
    // Each run gets a new point, so nothing a script writes reaches the next one. The tag t lets
    // rows show that built-ins read and write tags as well as fields.
    auto pt = NewPlPoint(point::Category::kLogging, "m", {{"t", "T"}}, std::move(fields),
                         absl::FromUnixNanos(1));
    Outcome out;
    // A run error does not end the method. The key is still read, which lets a row show that a
    // failing call left the value alone, as b64dec does with "aGVsbG8*".
    if (ErrPtr err = c.script->Run(pt.get())) out.error = testing::Where(*err);
    auto v = pt->Get(key);
    out.value = v.ok() ? ValText(*v) : "-";
    // Joining the lines makes an unexpected second message change the text, so the comparison
    // covers the number of messages and not just the first.
    out.log = absl::StrJoin(capture_->Messages(), "|");
    return out;
  }

  void RunRows(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      // Adds the script to each failure message of this round, since the line number alone would
      // be the same for all rows.
      SCOPED_TRACE(r.script);
      Outcome o = Run(r.script, r.fields, r.key);
      EXPECT_EQ(o.value, r.value);
      EXPECT_EQ(o.error, r.error);
      EXPECT_EQ(o.log, r.log);
    }
  }

  // Shared with the log handle made in SetUp, so lines written through the logger can be read back
  // here.
  std::shared_ptr<base::CaptureWriter> capture_;
};

// Needs no fixture, as nothing is run and no log is read.
TEST(TextBuiltinsCheck, ArgumentErrors) {
  // Each error starts with line and column. 1:1 is the name of the call, and a larger column
  // points at an argument: in "lowercase(1)" the literal stands in column 11.
  struct Case {
    std::string script, error;
  } cases[] = {
      {"lowercase()", "1:1: func lowercase expected 1 args"},
      {"uppercase(a, b)", "1:1: func uppercase expects 1 arg"},
      {"lowercase(1)", "1:11: expect StringLiteral or Identifier or AttrExpr, got IntLiteral"},
      {"trim()", "1:1: func `trim' expected 1 or 2 args"},
      {"trim(a, b)", "1:9: param type expect StringLiteral, got `Identifier'"},
      {"strlen()", "1:1: func `strlen` expect 1 arg"},
      {"slice_string(\"a\", 1)", "1:1: missing required parameter `end`"},
      {"strfmt(a)", "1:1: func `strfmt' expects more than 2 args"},
      {"strfmt(a, b)", "1:11: param fmt expects StringLiteral, got `Identifier'"},
      {"cover(a)", "1:1: func cover expects 2 args"},
      {"cover(a, \"1\")", "1:10: param range expects ListInitExpr, got StringLiteral"},
      {"cover(a, [1, 2, 3])", "1:10: param between range value `[1, 2, 3]' is not expected"},
      {"cover(a, [1, \"a\"])", "1:10: range value `[1, 'a']' is not expected"},
      {"cover(a, [1.5, x])", "1:10: range value `[1.500000, x]' is not expected"},
      {"sql_cover()", "1:1: func sql_cover expects 1 args"},
      {"b64enc(\"str\")", "1:8: expect Identifier, got StringLiteral"},
      {"b64dec(a, b)", "1:1: func b64dec expects 1 arg"},
      {"decode(a)", "1:1: func decode expected 2"},
      {"decode(a, 1)", "1:11: expect AttrExpr, Identifier or StringLiteral, got IntLiteral"},
      {"hash(\"a\")", "1:1: missing required parameter `method`"},
      {"parse_int(\"ff\")", "1:1: parameter base is required"},
      {"parse_int(val=\"ff\", 16)", "1:1: positional arguments cannot follow keyword arguments"},
      {"format_int(1, 2, 3)", "1:1: the number of parameters does not match"},
      {"conv_traceid_w3c_to_dd()", "1:1: func conv_traceid_w3c_to_dd expected 1 args"},
      {"group_between(x, [1, 2])", "1:1: func `group_between' expected 3 or 4 args"},
      {"group_between(x, [300, 200], \"a\")", "1:1: range value start 300 must le end 200"},
      {"group_between(x, [2.5, 1], \"a\")", "1:1: range value start 2.5 must le end 1"},
      {"group_between(x, [1, 2, 3], \"a\")",
       "1:18: param between range value `[1 2 3]' is not expected"},
      {"group_between(x, 5, \"a\")", "1:18: param between range value `[]' is not expected"},
      {"group_between(x, [1, \"b\"], \"a\")", "1:22: range value `[1 'b']' is not expected"},
      {"group_between(x, [1, 2], \"a\", 3)",
       "1:31: expect StringLiteral or Identifier or AttrExpr, got IntLiteral"},
      {"group_in(x, [1])", "1:1: func group_in expected 3 or 4 args"},
      {"group_in(x, [1], 2, 3)",
       "1:21: param new-key expect AttrExpr, StringLiteral or Identifier, got IntLiteral"},
  };
  for (const Case& c : cases) {
    // An exact comparison, so the uneven quoting and wording of the messages are part of what is
    // fixed here.
    EXPECT_EQ(CompileWith(TextRegistry(), c.script).error, c.error) << c.script;
  }
  // Scripts the check must let through, some of which go wrong or do nothing later. strlen(1) ends
  // in a run error, nil as a group value is refused only when the range matches, and group_in with
  // a text in place of a list never matches in the Grouping rows.
  for (std::string ok : {"group_between(x, [1, 2], nil)", "group_in(x, \"info\", \"OK\")",
                         "group_in(x, [\"a\"], [1])", "parse_int(base=16, val=\"ff\")", "trim(a)",
                         "strlen(1)", "cover(a, [1.9, -1])"}) {
    EXPECT_EQ(CompileWith(TextRegistry(), ok).error, "") << ok;
  }
}

// The case functions write their result to the point and not to a script variable: after x = "ABC"
// and lowercase(x), key x holds "abc" while the variable x still reads "ABC".
TEST_F(TextBuiltins, CaseTrimLengthSlice) {
  // Case is mapped rune by rune, so "ß", which has no single upper-case rune here, stays as it is.
  // Texts with a NUL are built with an explicit length, because a plain literal would end at the
  // NUL. The 9 in the row with "\xff" is "str:" (4), "A" (1), U+FFFD (3) and the NUL (1). The
  // second argument of trim is a set of characters stripped from both ends, and an empty set means
  // white space.
  RunRows({
      {"lowercase(m)", {{"m", "HeLLo ÀÉ ß"}}, "m", "str:hello àé ß"},
      {"uppercase(m)", {{"m", "straße ǆ"}}, "m", "str:STRAßE Ǆ"},
      {"uppercase(m)",
       {{"m", std::string("a\xff\x00", 3)}},
       "m",
       std::string("str:A\xef\xbf\xbd\x00", 9)},
      {"lowercase(m)", {{"m", int64_t{12}}}, "m", "str:12"},
      {"lowercase(m)", {{"m", point::PlainValue()}}, "m", "str:"},
      {"lowercase(missing)", {}, "missing", "-", "", "nil"},
      {"uppercase(t)", {}, "t", "str:T"},
      {"x = \"ABC\"\nlowercase(x)", {}, "x", "str:abc"},
      {"x = \"ABC\"\nlowercase(x)\nput(out, x)", {}, "out", "str:ABC"},
      {"lowercase(`_`)", {{"message", "AB"}}, "message", "str:ab"},
      {"trim(m, \"ABC_\")", {{"m", "ACCAA_test_DataA_ACBA"}}, "m", "str:test_Data"},
      {"trim(m)", {{"m", " \t\n\u3000x y\u00a0\r"}}, "m", "str:x y"},
      {"trim(m, \"\")", {{"m", "  x  "}}, "m", "str:x"},
      {"put(out, strlen(\"hello 你好\"))", {}, "out", "int:8"},
      {"put(out, strlen(m))", {{"m", "a\xff\xe4\xbd"}}, "out", "int:4"},
      {"put(out, strlen(\"\"))", {}, "out", "int:0"},
      {"put(out, strlen(m))",
       {{"m", int64_t{1}}},
       "out",
       "-",
       "1:17: param data type expect string"},
      {"put(out, strlen(1))", {}, "out", "-", "1:17: param data type expect string"},
      {"put(out, slice_string(\"15384073392\", 0, 3))", {}, "out", "str:153"},
      {"put(out, slice_string(\"15384073392\", -1, 3))", {}, "out", "str:"},
      {"put(out, slice_string(\"153\", 2, 1))", {}, "out", "str:"},
      {"put(out, slice_string(\"153\", 5, 9))", {}, "out", "str:"},
      {"put(out, slice_string(\"你好世界\", 1, 100))", {}, "out", "str:好世界"},
      {"put(out, slice_string(name=\"a\\xffbc\", start=1, end=3))", {}, "out", "str:\uFFFDb"},
      {"put(out, slice_string(m, 0, 9223372036854775807))", {{"m", "ab"}}, "out", "str:ab"},
      {"put(out, slice_string(m, 0, 1))",
       {{"m", int64_t{5}}},
       "out",
       "-",
       "1:23: parameter name: type not match"},
  });
}

// Cover positions start at 1 and include both ends: [8, 9] on "13789123014" hides the eighth and
// ninth characters. Negative positions count from the end, so [-3, -1] on "abcdef" hides the last
// three. An end past the text is cut back, fractions are dropped, and a start of 0 or one behind
// the end leaves the text alone with a log line.
TEST_F(TextBuiltins, CoverAndSqlCover) {
  // Wide characters are hidden by a wide star and invalid bytes count as one character each. The
  // literal with "\xfe" is split before the "b" because a hex escape takes in every hex digit that
  // follows. For sql_cover, a text that cannot be tokenized becomes a lone "?", so the secret in
  // the unterminated string does not stay in the field.
  RunRows({
      {"cover(m, [8, 9])", {{"m", "13789123014"}}, "m", "str:1378912**14"},
      {"cover(m, [2, 4])", {{"m", "13789123014"}}, "m", "str:1***9123014"},
      {"cover(m, [-3, -1])", {{"m", "abcdef"}}, "m", "str:abc***"},
      {"cover(m, [3, 100])", {{"m", "abcdef"}}, "m", "str:ab****"},
      {"cover(m, [0, 3])", {{"m", "abcdef"}}, "m", "str:abcdef", "", "invalid cover range"},
      {"cover(m, [5, 2])", {{"m", "abcdef"}}, "m", "str:abcdef", "", "invalid cover range"},
      {"cover(m, [1.9, 2.9])", {{"m", "abcdef"}}, "m", "str:**cdef"},
      {"cover(m, [1, 1])", {{"m", ""}}, "m", "str:", "", "invalid cover range"},
      {"cover(m, [-1, -1])", {{"m", ""}}, "m", "str:"},
      {"cover(m, [1, 4])", {{"m", "张三a1李"}}, "m", "str:＊＊**李"},
      {"cover(m, [2, 3])",
       {{"m",
         "a\xff\xfe"
         "b\xfd"}},
       "m",
       "str:a**b\uFFFD"},
      {"cover(m, [1e300, -1e300])", {{"m", "abc"}}, "m", "str:abc", "", "invalid cover range"},
      {"cover(m, [-9223372036854775807, 9223372036854775807])", {{"m", "abc"}}, "m", "str:***"},
      {"cover(m, [1, 2])", {{"m", int64_t{13789123014}}}, "m", "int:13789123014"},
      {"cover(nokey, [1, 2])", {}, "nokey", "-", "", "key `nokey' not exist, ignored"},
      {"sql_cover(m)",
       {{"m", "select abc from def where x > 3 and y < 5"}},
       "m",
       "str:select abc from def where x > ? and y < ?"},
      {"sql_cover(m)",
       {{"m", "select * from t where pw = 'secret"}},
       "m",
       "str:?",
       "",
       "error obfuscating stats group resource (34 bytes): unterminated string at offset 27"},
      {"sql_cover(nokey)", {}, "nokey", "-", "", "key `nokey' not exist, ignored"},
      {"sql_cover(m)", {{"m", int64_t{42}}}, "m", "str:?"},
  });
}

// Arguments without a value do not stop the call: an absent field prints as <nil>, and a verb with
// no argument left prints Go's MISSING mark.
TEST_F(TextBuiltins, Strfmt) {
  // In the last row the list l occurs twice, once directly and once inside a map. Both print in
  // full, because "[...]" is meant for a container inside itself and not for one that is merely
  // repeated.
  RunRows({
      {"a = 2\nb = \"abc\"\nc = true\nstrfmt(bb, \"%v %s %v\", a, b, c)",
       {},
       "bb",
       "str:2 abc true"},
      {"strfmt(bb, \"%v\")", {}, "bb", "str:%!v(MISSING)"},
      {"strfmt(bb, \"%d|%v\", m, nokey)", {{"m", int64_t{7}}}, "bb", "str:7|<nil>"},
      {"strfmt(t, \"%s-%v\", t, 1000000.0)", {}, "t", "str:T-1e+06"},
      {"l = [1]\nappend_self = l\nstrfmt(bb, \"%v\", [l, {\"k\": l}])",
       {},
       "bb",
       "str:[[1] map[k:[1]]]"},
  });
}

// When decoding or conversion fails the field keeps its old text. b64dec then ends in a run error,
// while decode just logs an unknown encoding.
TEST_F(TextBuiltins, EncodingsAndDigests) {
  // Line breaks inside base64 text are skipped. The offset in an error is that of the bad byte, 7
  // for "aGVsbG8*", or the start of the incomplete group of four, 4 for "aGVsbG8". Encoding names
  // and hash methods are matched with their case: "GBK" is unknown although "gbk" works, and "MD5"
  // gives an empty text. A byte order mark is kept as U+FEFF, and an odd last byte in UTF-16
  // becomes U+FFFD.
  RunRows({
      {"b64enc(m)", {{"m", "hello, world"}}, "m", "str:aGVsbG8sIHdvcmxk"},
      {"b64dec(m)", {{"m", "aGVsbG8sIHdvcmxk"}}, "m", "str:hello, world"},
      {"b64dec(m)", {{"m", "aGVs\r\nbG8s\nIHdvcmxk"}}, "m", "str:hello, world"},
      {"b64dec(m)",
       {{"m", "aGVsbG8*"}},
       "m",
       "str:aGVsbG8*",
       "1:1: illegal base64 data at input byte 7"},
      {"b64dec(m)",
       {{"m", "aGVsbG8"}},
       "m",
       "str:aGVsbG8",
       "1:1: illegal base64 data at input byte 4"},
      {"b64dec(m)", {{"m", "AP8A"}}, "m", std::string("str:\x00\xff\x00", 7)},
      {"b64enc(m)",
       {{"m", int64_t{1}}},
       "m",
       "int:1",
       "",
       "key `m` has value not of type string, ignored"},
      {"b64dec(nokey)", {}, "nokey", "-", "", "key `nokey` does not exist, ignored"},
      {"decode(m, \"gbk\")", {{"m", "\xc4\xe3\xba\xc3"}}, "m", "str:你好"},
      {"decode(m, \"'gbk'\")", {{"m", "\xc4\xe3"}}, "m", "str:你"},
      {"decode(m, \"GBK\")",
       {{"m", "\xc4\xe3"}},
       "m",
       "str:\xc4\xe3",
       "",
       "unknown character encoding"},
      {"decode(m, \"utf-8\")", {{"m", "a"}}, "m", "str:a", "", "unknown character encoding"},
      {"decode(m, \"'utf-8'\")", {{"m", "a\xff"}}, "m", "str:a\uFFFD"},
      {"enc = \"gb18030\"\ndecode(_, enc)",
       {{"message", "\x81\x30\x81\x30"}},
       "message",
       "str:\u0080"},
      {"decode(m, e.x)", {{"m", "a"}}, "m", "str:a", "", "nil"},
      {"decode(m, \"utf-16le\")",
       {{"m", std::string("\xff\xfe"
                          "A\x00",
                          4)}},
       "m",
       "str:\uFEFF"
       "A"},
      {"decode(m, \"utf-16be\")",
       {{"m", std::string("\x00"
                          "A\x00",
                          3)}},
       "m",
       "str:A\uFFFD"},
      {"put(out, hash(\"abc\", \"md5\"))", {}, "out", "str:900150983cd24fb0d6963f7d28e17f72"},
      {"put(out, hash(\"abc\", \"sha1\"))",
       {},
       "out",
       "str:a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"put(out, hash(text=\"abc\", method=\"sha256\"))",
       {},
       "out",
       "str:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"put(out, hash(\"abc\", \"sha512\"))",
       {},
       "out",
       "str:"
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"put(out, hash(\"abc\", \"MD5\"))", {}, "out", "str:"},
  });
}

// parse_int and format_int never raise a run error in these rows: bad input gives 0 from the first
// and an empty text from the second.
TEST_F(TextBuiltins, Integers) {
  // Too large a number is held at the nearest int64 limit instead of becoming 0. Base 0 takes the
  // base from the prefix and allows underscores, so "0x6a60b39fd95aaf71" and "1_000" are read. A
  // trace id of 32 hex digits is reduced to its last 16, which is why it gives the same number as
  // the 16-digit id alone. The result is unsigned decimal text, since ffffffffffffffff is beyond
  // int64. Other lengths leave the field as it was.
  RunRows({
      {"put(out, parse_int(\"6a60b39fd95aaf71\", 16))", {}, "out", "int:7665324064912355185"},
      {"put(out, parse_int(\"0x6a60b39fd95aaf71\", 0))", {}, "out", "int:7665324064912355185"},
      {"put(out, parse_int(\"12a\", 10))", {}, "out", "int:0"},
      {"put(out, parse_int(\"99999999999999999999\", 10))", {}, "out", "int:9223372036854775807"},
      {"put(out, parse_int(\"-99999999999999999999\", 10))", {}, "out", "int:-9223372036854775808"},
      {"put(out, parse_int(12, 10))", {}, "out", "int:0"},
      {"put(out, parse_int(nil, 10))", {}, "out", "int:0"},
      {"put(out, parse_int(\"10\", 1))", {}, "out", "int:0"},
      {"put(out, parse_int(\"10\", 37))", {}, "out", "int:0"},
      {"put(out, parse_int(\"10\", -9223372036854775807))", {}, "out", "int:0"},
      {"put(out, parse_int(\"10\", \"2\"))", {}, "out", "int:0"},
      {"put(out, parse_int(base=16, val=\"ff\"))", {}, "out", "int:255"},
      {"put(out, parse_int(\"1_000\", 0))", {}, "out", "int:1000"},
      {"put(out, parse_int(m, 10))", {{"m", std::string("1\x002", 3)}}, "out", "int:0"},
      {"put(out, format_int(7665324064912355185, 16))", {}, "out", "str:6a60b39fd95aaf71"},
      {"put(out, format_int(-255, 16))", {}, "out", "str:-ff"},
      {"put(out, format_int(-9223372036854775807 - 1, 2))",
       {},
       "out",
       "str:-1000000000000000000000000000000000000000000000000000000000000000"},
      {"put(out, format_int(\"12\", 16))", {}, "out", "str:"},
      {"put(out, format_int(12, 1))", {}, "out", "str:"},
      {"put(out, format_int(12, 99999))", {}, "out", "str:"},
      {"put(out, format_int(35, 36))", {}, "out", "str:z"},
      {"conv_traceid_w3c_to_dd(m)",
       {{"m", "18962fdd9eea517f2ae0771ea69d6e16"}},
       "m",
       "str:3089600317904219670"},
      {"conv_traceid_w3c_to_dd(m)", {{"m", "2AE0771EA69D6E16"}}, "m", "str:3089600317904219670"},
      {"conv_traceid_w3c_to_dd(m)", {{"m", "ffffffffffffffff"}}, "m", "str:18446744073709551615"},
      {"conv_traceid_w3c_to_dd(m)",
       {{"m", "18962fdd9eea517f2ae0"}},
       "m",
       "str:18962fdd9eea517f2ae0",
       "",
       "not trace/span id"},
      {"conv_traceid_w3c_to_dd(m)",
       {{"m", "2ae0771ea69d6e1g"}},
       "m",
       "str:2ae0771ea69d6e1g",
       "",
       "encoding/hex: invalid byte: U+0067 'g'"},
      {"conv_traceid_w3c_to_dd(m)", {{"m", int64_t{5}}}, "m", "int:5"},
      {"conv_traceid_w3c_to_dd(nokey)", {}, "nokey", "-", "", "key not found"},
  });
}

// Both ends of a group_between range belong to it: 200 and 300 match [200, 300], and 301 does not.
// With a fourth argument the result goes to that key and the source key keeps its value.
TEST_F(TextBuiltins, Grouping) {
  // The two functions compare differently. group_between turns the value into a number first, so
  // "250" lies in [200, 300], true counts as 1 and "abc" falls within [-1, 1]. group_in wants the
  // same type as well as the same value: neither 200.0 nor "200" matches the integer 200. The new
  // value keeps the type of its literal. An absent key is logged by group_between but passed over
  // silently by group_in.
  RunRows({
      {"group_between(s, [200, 300], \"OK\")", {{"s", int64_t{200}}}, "s", "str:OK"},
      {"group_between(s, [200, 300], \"OK\")", {{"s", int64_t{300}}}, "s", "str:OK"},
      {"group_between(s, [200, 300], \"OK\")", {{"s", int64_t{301}}}, "s", "int:301"},
      {"group_between(s, [200, 300], \"OK\", status)", {{"s", int64_t{250}}}, "status", "str:OK"},
      {"group_between(s, [200, 300], \"OK\", status)", {{"s", int64_t{250}}}, "s", "int:250"},
      {"group_between(s, [200, 300], 1)", {{"s", "250"}}, "s", "int:1"},
      {"group_between(s, [-1, 1], 2.5)", {{"s", "abc"}}, "s", "float:2.5"},
      {"group_between(s, [1, 1], false)", {{"s", true}}, "s", "bool:false"},
      {"group_between(s, [1, 2], \"x\")", {{"s", "NaN"}}, "s", "str:NaN"},
      {"group_between(s, [1, 2], nil)",
       {{"s", int64_t{1}}},
       "s",
       "int:1",
       "1:1: unsupported group type",
       "unknown group elements: NilLiteral"},
      {"group_between(s, [1, 2], nil)", {{"s", int64_t{5}}}, "s", "int:5"},
      {"group_between(nokey, [1, 2], \"a\")",
       {},
       "nokey",
       "-",
       "",
       "key `nokey' not exist, ignored"},
      {"group_in(l, [\"info\", \"debug\"], \"OK\")", {{"l", "info"}}, "l", "str:OK"},
      {"group_in(l, [\"info\", \"debug\"], \"OK\")", {{"l", "INFO"}}, "l", "str:INFO"},
      {"group_in(c, [200, 201], \"ok\")", {{"c", 200.0}}, "c", "float:200"},
      {"group_in(c, [200, 201], \"ok\")", {{"c", "200"}}, "c", "str:200"},
      {"group_in(c, [200, 201], \"ok\")", {{"c", int64_t{201}}}, "c", "str:ok"},
      {"levels = [\"error\", \"panic\"]\ngroup_in(l, levels, \"not-ok\", status)",
       {{"l", "panic"}},
       "status",
       "str:not-ok"},
      {"group_in(l, \"info\", \"OK\")", {{"l", "info"}}, "l", "str:info"},
      {"group_in(l, [\"info\"], [1])", {{"l", "info"}}, "l", "str:info"},
      {"group_in(l, [nokey, \"info\"], true, \"b\")", {{"l", "info"}}, "b", "bool:true"},
      {"group_in(nokey, [1], 2)", {}, "nokey", "-"},
  });
}

// Bad input never reads past a text or stops the process: invalid UTF-8, NUL
// bytes, 10 MB texts, extreme numbers.
TEST_F(TextBuiltins, HostileInput) {
  // 10 << 20 is 10485760 bytes. 0xE4 opens a three-byte character and no continuation byte
  // follows, so every byte is an invalid rune of its own and the rune count equals the byte count.
  const std::string big(10 << 20, '\xe4');
  const std::string nul("a\x00\xff\x00", 4);
  // Three kinds of damage: a long run of cut-off characters, NUL bytes around an invalid byte, and
  // sequences that are formed like UTF-8 but stand for a value above U+10FFFF and for a surrogate
  // half.
  for (const std::string& text :
       {std::string(1 << 16, '\xe4'), nul, std::string("\xf4\x90\x80\x80\xed\xa0\x80")}) {
    for (std::string script :
         {"lowercase(m)", "uppercase(m)", "trim(m)", "trim(m, \"a\")", "cover(m, [1, -1])",
          "sql_cover(m)", "b64enc(m)", "b64dec(m)", "decode(m, \"gb18030\")",
          "decode(m, \"utf-16le\")", "conv_traceid_w3c_to_dd(m)", "group_between(m, [1, 2], \"x\")",
          "strfmt(m, \"%q%x%10.3s%v\", m, m, m, m)", "put(out, strlen(m))",
          "put(out, slice_string(m, 1, 9223372036854775807))", "put(out, hash(m, \"sha1\"))",
          "put(out, parse_int(m, 36))"}) {
      Outcome o = Run(script, {{"m", text}});
      // The values are not compared, only that the script finishes without a run error. b64dec is
      // exempt, because a text that is not base64 is a run error by its rules.
      EXPECT_TRUE(o.error.empty() || script == "b64dec(m)") << script << ": " << o.error;
    }
  }
  EXPECT_EQ(Run("put(out, strlen(m))", {{"m", big}}).value, "int:10485760");
  // Hides all but the first and the last character. The count must not change, as each hidden
  // character is replaced by exactly one star.
  EXPECT_EQ(Run("cover(m, [2, -2])\nput(out, strlen(m))", {{"m", big}}).value, "int:10485760");
  EXPECT_EQ(Run("sql_cover(m)", {{"m", "select '" + big + "'"}}, "m").value, "str:select ?");
  // 10485759 is the index of the last rune and the end lies one past the text, so exactly one rune
  // comes back, as U+FFFD.
  EXPECT_EQ(Run("put(out, slice_string(m, 10485759, 10485761))", {{"m", big}}).value, "str:\uFFFD");
  // The width is more than the formatter accepts, so no padding is built. The verb is reported as
  // missing and the argument as left over.
  EXPECT_EQ(Run("strfmt(out, \"%99999999d\", 1)", {}).value, "str:%!(NOVERB)%!(EXTRA int64=1)");
}

// Go's own output for every verb and flag combination on script values.
TEST_F(TextBuiltins, StrfmtMatchesGo) {
  // Views instead of std::string, so that the table below can be constexpr.
  struct Case {
    std::string_view format, args, want;
  };
  using namespace std::string_view_literals;
  static constexpr Case kGo[] = {
#include "gotext/testdata/go_fmt_cases.inc"
  };
  for (const Case& c : kGo) {
    // The format is quoted into a script literal, whereas args is script source and is pasted in
    // unchanged. The comma is left out when there are no arguments, which would otherwise be a
    // syntax error.
    std::string script = "strfmt(out, " + base::Quote(c.format) + (c.args.empty() ? "" : ", ") +
                         std::string(c.args) + ")";
    Outcome o = Run(script, {});
    EXPECT_EQ(o.value, "str:" + std::string(c.want)) << script;
  }
}

}  // namespace
}  // namespace qv::scripthost
