/*
 * Exercises grok patterns from expansion through matching to typed values. Most tests build a
 * storage from the default table, compile a pattern against it and run the result on a line,
 * comparing either the captures or the exact error text. The table tests call the expansion step
 * directly, to check which error each entry gets and that growth is stopped. The last test shares
 * one compiled pattern between threads.
 */
#include "script/grok.h"

#include <thread>

#include "absl/strings/str_join.h"
#include "gtest/gtest.h"

namespace qv::script {
namespace {

PatternStorage Defaults() { return PatternStorage({CopyDenormalizedDefalutPatterns()}); }

// "name=value ..." of a match, or the error text.
std::string Match(std::string_view pattern, std::string_view content, bool trim = false) {
  PatternStorage store = Defaults();
  auto re = CompilePattern(pattern, &store);
  if (!re.ok()) return std::string(re.status().message());
  auto vals = (*re)->Run(content, trim);
  if (!vals.ok()) return std::string(vals.status().message());
  std::vector<std::string> parts;
  // MatchNames() and the values run in parallel, one entry per named group, so a name used by two
  // groups is printed twice.
  for (size_t i = 0; i < vals->size(); ++i) {
    parts.push_back(absl::StrCat((*re)->MatchNames()[i], "=", (*vals)[i]));
  }
  return absl::StrJoin(parts, " ");
}

TEST(GrokTest, EveryDefaultPatternCompiles) {
  auto table = DenormalizePatternsFromMap(CopyDefalutPatterns());
  EXPECT_TRUE(table.errors.empty());
  // Adding or removing a default pattern means changing this count too.
  EXPECT_EQ(CopyDenormalizedDefalutPatterns().size(), 78u);
  PatternStorage store = Defaults();
  for (const auto& [name, text] : CopyDefalutPatterns()) {
    // Going through a %{...} reference also tests the lookup of the name, not just the expression
    // behind it.
    auto re = CompilePattern(absl::StrCat("%{", name, "}"), &store);
    EXPECT_TRUE(re.ok()) << name << ": " << re.status();
  }
}

// The rows pin down several rules. A reference without a name captures nothing, and a dot in a
// name becomes an underscore. U+FFFD in a pattern matches an invalid byte of the content, yet a
// capture returns the original byte, as in "ab\xffcd". Expansion and regexp errors are compared
// word for word, so rewording a message breaks rows here.
TEST(GrokTest, MatchTable) {
  struct Case {
    std::string pattern, content, want;
    bool trim = false;
  } cases[] = {
      {"%{NUMBER:val:int}", "12 a", "val=12"},
      {"%{NUMBER:val:int}", "x", "mismatch"},
      {"%{WORD:http.method}", "GET /", "http_method=GET"},
      {"%{NUMBER} %{WORD:w}", "1 abc", "w=abc"},
      {"%{UNDEFINED:x}", "a", "no pattern foud for %{UNDEFINED}"},
      {"%{NUMBER:x:long}", "1", "invalid pattern `%{NUMBER:x:long}`"},
      {"(?P<x>a)|(?P<x>b)", "a", "x=a x=a"},
      {"(?P<x>a)|(?P<x>b)", "b", "x=b x=b"},
      {"%{GREEDYDATA:m}", "  padded  ", "m=padded", true},
      {"%{GREEDYDATA:m}", "ab\xff" "cd", "m=ab\xff" "cd"},
      {"%{NOTSPACE:a}\xEF\xBF\xBD%{NOTSPACE:b}", "x\xffy", "a=x b=y"},
      {"%{DATA:}x", "%{DATA:}x", ""},
      {"a\\Cb", "a", "error parsing regexp: invalid escape sequence: `\\C`"},
      {"(", "a", "error parsing regexp: missing closing ): `(`"},
      {"a**", "a", "error parsing regexp: invalid nested repetition operator: `**`"},
      {"%{MONTH:m}", "Mär", "m=Mär"},
      // Unnamed groups stop capturing; classes, escapes and quoting keep theirs.
      {"[(](x) %{WORD:w}\\((y)\\)", "(x ab(y)", "w=ab"},
      {"\\Q(\\E%{WORD:w}", "(abc", "w=abc"},
      {"[[:alpha:](]+%{INT:n}", "ab(12", "n=12"},
      {"[]a](?P<x>b)", "]b", "x=b"},
      // Real log lines.
      {"%{COMBINEDAPACHELOG}",
       "192.168.1.10 - frank [10/Oct/2023:13:55:36 +0800] \"GET /index.html?a=1 HTTP/1.1\" 200 "
       "2326 \"http://example.com/start\" \"Mozilla/5.0 (X11)\"",
       "clientip=192.168.1.10 ident=- auth=frank timestamp=10/Oct/2023:13:55:36 +0800 verb=GET "
       "request=/index.html?a=1 httpversion=1.1 rawrequest= response=200 bytes=2326 "
       "referrer=\"http://example.com/start\" agent=\"Mozilla/5.0 (X11)\""},
      {"%{SYSLOGBASE} %{GREEDYDATA:msg}",
       "Mar  7 09:05:03 web-01 sshd[4321]: Accepted publickey for root",
       "timestamp=Mar  7 09:05:03 facility= priority= logsource=web-01 program=sshd pid=4321 "
       "msg=Accepted publickey for root"},
      {"%{HTTPD_ERRORLOG}",
       "[Tue May 18 06:25:05.176170 2021] [core:error] [pid 1234:tid 5678] [client "
       "10.0.0.1:51234] AH00037: Symbolic link not allowed",
       "timestamp=Tue May 18 06:25:05.176170 2021 loglevel=error clientip= errormsg= "
       "timestamp=Tue May 18 06:25:05.176170 2021 module=core loglevel=error pid=1234 tid=5678 "
       "proxy_errorcode= proxy_errormessage= client=10.0.0.1 clientport=51234 errorcode=AH00037 "
       "message=Symbolic link not allowed"},
      {"%{HTTPD_ERRORLOG}", "[Mon Jan 02 15:04:05 2006] [error] [client 10.0.0.2] File does not exist",
       "timestamp=Mon Jan 02 15:04:05 2006 loglevel=error clientip=10.0.0.2 errormsg=File does not "
       "exist timestamp=Mon Jan 02 15:04:05 2006 module= loglevel=error pid= tid= proxy_errorcode= "
       "proxy_errormessage= client= clientport= errorcode= message="},
      {"%{IPV6:ip}", "fe80::1%eth0", "ip=fe80::1%eth0"},
      {"%{IP:ip}", "::ffff:192.0.2.1", "ip=::ffff:192.0.2.1"},
      {"%{QS:q}", R"("a \"b\" c")", R"(q="a \"b\" c")"},
  };
  // Groups on a branch that was not taken still appear, with an empty value. In the first
  // HTTPD_ERRORLOG row the name timestamp belongs to two branches: both entries show the value
  // that matched, while clientip and errormsg stay empty.
  for (const Case& c : cases) EXPECT_EQ(Match(c.pattern, c.content, c.trim), c.want) << c.pattern;
}

TEST(GrokTest, TypedCapturesAndInheritance) {
  PatternStorage store({CopyDenormalizedDefalutPatterns(), {}});
  auto inner = DenormalizePattern("%{INT:x:int} %{INT:y:float}", {&store});
  ASSERT_TRUE(inner.ok());
  store.SetPattern("INNER", *inner);
  auto re = CompilePattern("%{INNER:x:str}", &store);
  ASSERT_TRUE(re.ok()) << re.status();
  // The outer reference reuses the name x, and its str replaces the int declared inside INNER. The
  // type of y is inherited unchanged.
  EXPECT_EQ((*re)->pattern().TypedVar(),
            (std::map<std::string, std::string>{{"x", "str"}, {"y", "float"}}));
  auto vals = (*re)->RunWithTypeInfo("7 8", false);
  ASSERT_TRUE(vals.ok());
  EXPECT_EQ((*re)->GetValAnyByName("y", *vals).first, GrokValue(8.0));
  // Two groups are called x: the outer one spans "7 8" and the inner one "7". The inner, later
  // group supplies the value, which stays text because of str.
  EXPECT_EQ((*re)->GetValAnyByName("x", *vals).first, GrokValue(std::string("7")));
}

TEST(GrokTest, Casts) {
  // A failed cast gives the zero of its type instead of an error. Integers take their base from
  // the prefix, so "017" is 15 and "08", not being octal, is 0. A fraction is accepted if it is
  // zero, as in "12.00", and a single underscore may separate digits. Out-of-range integers become
  // 0 and are not clamped.
  struct Case {
    std::string type, text;
    GrokValue want;
  } cases[] = {
      {"int", "12.00", int64_t{12}},  {"int", "0x1f", int64_t{31}},  {"int", "12.5", int64_t{0}},
      {"int", "08", int64_t{0}},      {"int", " 12", int64_t{0}},    {"int", "1_000", int64_t{1000}},
      {"int", "-9223372036854775808", INT64_MIN}, {"int", "9223372036854775808", int64_t{0}},
      {"int", "0b101", int64_t{5}},   {"int", "017", int64_t{15}},   {"int", "1__0", int64_t{0}},
      {"float", "1e400", 0.0},        {"float", "0x1p-2", 0.25},     {"float", "1_000.5", 1000.5},
      {"float", "-2.5", -2.5},        {"float", "+3", 3.0},          {"float", "x", 0.0},
      {"bool", "T", true},            {"bool", "yes", false},        {"str", " a ", std::string(" a ")},
  };
  for (const Case& c : cases) EXPECT_EQ(CastValue(c.type, c.text), c.want) << c.type << " " << c.text;
  // Text that spells infinity is kept as such, unlike 1e400 above, whose overflow gives 0.
  EXPECT_TRUE(std::isinf(std::get<double>(CastValue("float", "inf"))));
}

TEST(GrokTest, TableCycles) {
  auto t = DenormalizePatternsFromMap(
      {{"A", "%{B}"}, {"B", "x%{A}"}, {"C", "%{INT}"}, {"D", "%{NOPE}"}, {"E", "%{D}"}});
  // A cycle is told from the view of each member, so the path starts and ends with the key that
  // holds the error.
  EXPECT_EQ(t.errors["A"], "circular dependency: pattern A -> B -> A");
  EXPECT_EQ(t.errors["B"], "circular dependency: pattern B -> A -> B");
  EXPECT_EQ(t.errors["C"], "no pattern found for %{INT}");
  EXPECT_EQ(t.errors["D"], "no pattern found for %{NOPE}");
  // E fails through D, and the message names the reference that is really absent, not D.
  EXPECT_EQ(t.errors["E"], "no pattern found for %{NOPE}");
  PatternStorage defaults = Defaults();
  auto with_store = DenormalizePatternsFromMap({{"C", "%{INT}"}}, {&defaults});
  EXPECT_TRUE(with_store.errors.empty());
  // INT came from the storage, yet it is part of the result alongside C, which used it.
  EXPECT_TRUE(with_store.patterns.contains("INT"));
}

TEST(GrokTest, ExpansionIsBounded) {
  absl::flat_hash_map<std::string, std::string> table{{"P0", "abcdefgh"}};
  // Each level holds the one below twice, so the text at least doubles. P30 would need 8 * 2^30
  // bytes, or 8 GiB, which means the limit has to act before the text is built.
  for (int i = 1; i <= 30; ++i) {
    table[absl::StrCat("P", i)] = absl::StrCat("%{P", i - 1, "}%{P", i - 1, ":x}");
  }
  auto t = DenormalizePatternsFromMap(table);
  EXPECT_EQ(t.errors["P30"], "pattern too large after expansion");
}

TEST(GrokTest, OnePatternManyThreads) {
  PatternStorage store = Defaults();
  auto re = CompilePattern("%{SYSLOGBASE} %{GREEDYDATA:msg}", &store);
  ASSERT_TRUE(re.ok());
  std::vector<std::thread> threads;
  // The threads just count failures, and the total is read once all of them have joined.
  std::atomic<int> bad{0};
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value since the loop goes on changing it. Each thread expects its
    // own pid, so captures leaking between concurrent runs would show up as a wrong number.
    threads.emplace_back([&, i] {
      std::string line = absl::StrCat("Mar  7 09:05:03 host sshd[", i + 1, "]: hello");
      for (int k = 0; k < 500; ++k) {
        auto v = (*re)->Run(line, false);
        if (!v.ok() || (*re)->GetValByName("pid", *v).first != std::to_string(i + 1)) ++bad;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace qv::script
