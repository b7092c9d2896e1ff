// The lean forms must not change a single capture: every pattern here runs
// over a few thousand generated access-log lines, odd ones included, and is
// compared with the full expansion run through RE2 as it stands.

#include <random>

#include "absl/strings/str_cat.h"
#include "gotext/go_regexp.h"
#include "gtest/gtest.h"
#include "re2/re2.h"
#include "script/grok.h"

namespace qv::script::grok_lean {
namespace {

PatternStorage Store() { return PatternStorage({CopyDenormalizedDefalutPatterns()}); }

// "name=value ..." of a match of the full expansion, every group capturing,
// or "mismatch".
std::string Reference(const RE2& full, std::string_view line) {
  // Slot 0 holds the whole match, hence one more slot than there are capturing groups.
  std::vector<re2::StringPiece> groups(full.NumberOfCapturingGroups() + 1);
  // RE2 matches the subject's text, not the line itself, and Original() turns a group of that text
  // back into bytes of the line. The groups must therefore come from this same subject.
  gotext::GoRegexpSubject subject(line);
  re2::StringPiece text(subject.Text().data(), subject.Text().size());
  if (!full.Match(text, 0, text.size(), RE2::UNANCHORED, groups.data(),
                  static_cast<int>(groups.size()))) {
    return "mismatch";
  }
  std::string out;
  const std::map<int, std::string>& names = full.CapturingGroupNames();
  for (const auto& [group, name] : names) {
    std::string_view value;
    // Where several groups share a name, the highest-numbered one that took part in the match
    // gives the value, and each of them prints it. A null data() marks a group that took no part,
    // while an empty capture is not null. For (?P<x>a)|(?P<x>b) on "a", group 2 is null, so both
    // lines read x=a.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (it->second == name && groups[it->first].data() != nullptr) {
        value = subject.Original(groups[it->first]);
        break;
      }
    }
    absl::StrAppend(&out, name, "=", std::string(value), "\n");
  }
  return out;
}

// Writes captures in the format of Reference() so that the two strings compare directly. A failed
// match returns the status text, which has to be the same word, "mismatch", for lines that neither
// side matches.
std::string Captures(const GrokRegexp& re, std::string_view line) {
  auto values = re.Run(line, false);
  if (!values.ok()) return std::string(values.status().message());
  std::string out;
  for (size_t i = 0; i < values->size(); ++i) {
    absl::StrAppend(&out, re.MatchNames()[i], "=", (*values)[i], "\n");
  }
  return out;
}

class LineMaker {
 public:
  std::string Line() {
    std::string line = absl::StrCat(Pick(kClients), " ", Pick(kIdents), " ", Pick(kAuths), " [",
                                    Pick(kTimes), "] ", Pick(kRequests), " ", Pick(kCodes), " ",
                                    Pick(kSizes), " ", Pick(kQuoted), " ", Pick(kQuoted));
    // About one line in four is damaged, by one to three edits; the others keep the fields as
    // picked.
    for (int edits = Below(4) == 0 ? 1 + Below(3) : 0; edits > 0; --edits) Mutate(line);
    return line;
  }

 private:
  // Good and malformed addresses are mixed with host names whose labels lie on both sides of the
  // 63-character DNS limit, such as the 62-digit and 64-digit ones.
  static constexpr const char* kClients[] = {
      "192.168.1.10", "10.0.0.1", "255.255.255.255", "256.1.2.3", "01.2.3.4", "1.2.3",
      "2001:db8::1", "2001:db8:85a3:0:0:8a2e:370:7334", "::1", "::", "::ffff:192.0.2.1",
      "fe80::1%eth0", "fe80::1%eth 0", "1:2:3:4:5:6:7:8", "1::2:3:4:5:6:7", "2001:db8:::1",
      "web-01.example.com", "host.", "-", "", "a_b.example.com", "xn--bcher-kva.example",
      "12345678901234567890123456789012345678901234567890123456789012.example.com",
      "1234567890123456789012345678901234567890123456789012345678901234.example.com",
      "a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p-q-r-s-t-u-v-w-x-y-z-0-1-2-3-4-5-6-7-8-9-a-b-c-d.org",
      // Under (?i), U+017F and U+212A stand for "s" and "k".
      "x\u017f\u017f\u017f\u017f\u017f\u017f\u017f\u017f\u017f\u017f\u212a\u212a\u212a\u212a"
      "\u212a\u212a\u212a\u212a\u212a\u212a\u017f\u017f\u017f\u017f\u017f\u017f\u017f\u017f"
      "\u017f\u017f\u212a\u212a\u212a\u212a\u212a\u212a\u212a\u212a\u212a\u212a\u017f\u017f"
      "\u017f\u017f\u017f\u017f\u017f\u017f\u017f\u017f\u212a\u212a\u212a\u212a\u212a\u212a"
      "\u212a\u212a\u212a\u212a\u017f\u017f\u017f\u017f\u017f.example.com",
  };
  static constexpr const char* kIdents[] = {"-", "frank", "a.b@mail.example.com", "x@1.2.3.4",
                                            "me@", "a b", "user:pw"};
  static constexpr const char* kAuths[] = {"-", "bob", "jo.e", "", "-x-"};
  static constexpr const char* kTimes[] = {
      "10/Oct/2023:13:55:36 +0800", "1/Mär/21:1:02:03 -1", "31/December/1999:23:59:60 +0000",
      "32/Oct/2023:13:55:36 +0800", "10/Oct/2023 13:55:36", "", "10/Oct/2023:13:55:36.123 -0700"};
  static constexpr const char* kRequests[] = {
      R"("GET /index.html?a=1 HTTP/1.1")", R"("POST /api/v1/items HTTP/2.0")", R"("-")",
      R"("")", R"("GET /x")", R"("BREW")", R"("GET /a\"b HTTP/1.0")", R"("GET / HTTP/1.1" x)",
      R"("\x16\x03\x01")", R"("GET /%20sp ace HTTP/1.1")", R"(GET / HTTP/1.1)"};
  static constexpr const char* kCodes[] = {"200", "404", "-", "2OO", "+1", ".5"};
  static constexpr const char* kSizes[] = {"2326", "-", "0", "1.5", "", "12 34"};
  static constexpr const char* kQuoted[] = {
      R"("-")", R"("https://example.com/start")", R"q("Mozilla/5.0 (X11; Linux x86_64)")q",
      R"("a \"quoted\" agent")", R"('single')", R"("unterminated)", R"("")", R"(-)",
      R"("tab	and \\ slash")"};

  template <size_t N>
  const char* Pick(const char* const (&options)[N]) {
    return options[Below(N)];
  }
  // Needs n of at least 1, since n - 1 would wrap around at 0. That is why Mutate() leaves an
  // empty line alone.
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  void Mutate(std::string& line) {
    // The last byte, 0xff, cannot occur in valid UTF-8, so some lines also test invalid input.
    static constexpr std::string_view kChars = " \"'[]:%.\\a1-\xff";
    if (line.empty()) return;
    size_t at = Below(line.size());
    switch (Below(3)) {
      case 0:
        line.erase(at, 1);
        break;
      case 1:
        line.insert(at, 1, kChars[Below(kChars.size())]);
        break;
      default:
        // Repeats up to eight bytes in place. Edits work on bytes, so they can split a character
        // such as the "ä" of "Mär".
        line.insert(at, line.substr(at, 1 + Below(8)));
    }
  }

  // The fixed seed makes a failure repeatable with the same toolchain. Another standard library
  // may draw other lines, because the standard does not fix the distribution's algorithm.
  std::mt19937 rng_{32};
};

TEST(GrokLeanTest, CapturesMatchTheFullExpansion) {
  PatternStorage store = Store();
  LineMaker maker;
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) lines.push_back(maker.Line());
  // The last two set flags ahead of the reference: (?U) swaps greedy and lazy repetition and (?i)
  // folds case, so the lean form must hold under both.
  const char* patterns[] = {
      "%{COMBINEDAPACHELOG}",
      "%{COMMONAPACHELOG}",
      "%{IPORHOST:client} %{GREEDYDATA:rest}",
      "%{HTTPDUSER:user} %{USER:auth}",
      "%{IP:ip}",
      "%{HOSTNAME:h}%{DATA:tail}\\]",
      "(?U)%{HOSTNAME:h}.*(?s)%{IPV6:v6}",
      "(?i)%{HOSTNAME:h}%{DATA:tail}\\]",
  };
  for (const char* pattern : patterns) {
    auto re = CompilePattern(pattern, &store);
    ASSERT_TRUE(re.ok()) << pattern << ": " << re.status();
    auto full = gotext::CompileGoRegexp((*re)->pattern().Denormalized());
    ASSERT_TRUE(full.ok()) << pattern;
    int matched = 0;
    for (const std::string& line : lines) {
      std::string want = Reference(**full, line);
      matched += want != "mismatch";
      ASSERT_EQ(Captures(**re, line), want) << pattern << "\n" << line;
    }
    // Without this check, a pattern that matched no line would pass on equal "mismatch" results
    // alone.
    EXPECT_GT(matched, 0) << pattern;
  }
}

TEST(GrokLeanTest, LeanFormsReachOnlyClosedReferences) {
  PatternStorage store = Store();
  // A reference inside a class, after a backslash or within \Q...\E is not a piece of its own:
  // "\\%{HOSTNAME}" would escape the first character of whatever replaces it. Such patterns must
  // still expand without error and merely lack a lean form, and so must the last one, whose class
  // is left open.
  struct Case {
    std::string pattern;
    bool lean;
  } cases[] = {
      {"%{COMBINEDAPACHELOG}", true},
      {"x %{IPORHOST:h} [a-z]+", true},
      {"%{WORD:w}", false},
      {"[%{HOSTNAME}]", false},
      {"\\%{HOSTNAME}", false},
      {"\\Q%{HOSTNAME}\\E", false},
      {"%{HOSTNAME}[", false},
  };
  for (const Case& c : cases) {
    auto p = DenormalizePattern(c.pattern, {&store});
    ASSERT_TRUE(p.ok()) << c.pattern;
    EXPECT_EQ((*p)->Lean() != nullptr, c.lean) << c.pattern;
  }
  // A user's own HOSTNAME has no lean form, and neither has what uses it.
  PatternStorage mine({CopyDenormalizedDefalutPatterns()});
  // Redefining the name in this storage must drop the lean form, which belongs to the default
  // definition and would match other text than the new one.
  mine.SetPattern("HOSTNAME", *DenormalizePattern("[a-z]{0,62}", {&mine}));
  auto p = DenormalizePattern("%{HOSTNAME:h}", {&mine});
  ASSERT_TRUE(p.ok());
  EXPECT_EQ((*p)->Lean(), nullptr);
}

}  // namespace
}  // namespace qv::script::grok_lean
