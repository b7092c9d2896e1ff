/*
 * Pins down the parser's behaviour through its public interface: exact error texts, the families a
 * whole-text parse gives, where a streaming parse cuts its batches, and the label signature.
 * Whole-text tests that expect success mostly go through MustParse, while streaming tests hand
 * WithBatchCallback a lambda that records what it receives in locals of the test. Malformed inputs
 * sit in one table and run in both modes, the streaming run fed byte by byte through
 * TrickleReader. Results too large to check field by field are compared as text made by Dump.
 */
#include "prom/text_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"

namespace qv::prom {
namespace {

// Families in name order, each as its protobuf text.
std::string Dump(const Families& fams) {
  // The hash map iterates in no fixed order, so without the sort two equal results could print
  // differently and the comparison of dumps would fail at random.
  std::vector<std::string> names;
  for (const auto& [k, v] : fams) names.push_back(k);
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) {
    out += n + " => " + fams.at(n).ShortDebugString() + "\n";
  }
  return out;
}

// A reader that hands out one byte per call, so every buffer refill path runs.
class TrickleReader : public Reader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit TrickleReader(std::string_view s) : s_(s) {}
  absl::StatusOr<size_t> Read(char* buf, size_t n) override {
    // A result of 0 is how a Reader reports the end, which makes the parser see the end only on a
    // call of its own, after the last byte was delivered.
    if (s_.empty() || n == 0) return 0;
    buf[0] = s_[0];
    s_.remove_prefix(1);
    return 1;
  }

 private:
  std::string_view s_;
};

// One malformed text with the exact message it must give; the name also becomes part of the test's
// name.
struct ErrCase {
  const char* name;
  std::string text;
  std::string error;  // full status message
};

class ErrorTest : public ::testing::TestWithParam<ErrCase> {};

// Both modes must agree to the letter, so the message may depend neither on the mode nor on where
// the reads cut the text.
TEST_P(ErrorTest, WholeAndStreamingGiveTheSameError) {
  const ErrCase& c = GetParam();
  {
    auto p = NewTextParser();
    StringReader r(c.text);
    auto res = p->TextToMetricFamilies(r);
    ASSERT_FALSE(res.ok()) << c.name;
    EXPECT_EQ(std::string(res.status().message()), c.error) << c.name;
    EXPECT_TRUE(IsParseError(res.status()));
  }
  {
    int calls = 0;
    // No case holds anywhere near 1000 families, so no comment line can cause a handover. The only
    // call that could come is the final one, and a failed parse must skip it.
    auto p = NewTextParser({WithBatchCallback(1000, [&](Families) {
      ++calls;
      return absl::OkStatus();
    })});
    TrickleReader r(c.text);
    absl::Status s = p->StreamingParse(r);
    EXPECT_EQ(std::string(s.message()), c.error) << c.name;
    EXPECT_EQ(calls, 0) << "a failed parse hands nothing over";
  }
}

const std::string kE = "text format parsing error in line ";

// Some expectations follow from how far a token reaches. A blank after the value announces a
// timestamp, so "a 1 \n" complains of an empty integer. The type is the whole rest of its line, so
// "counter " with its blank is unknown. A raw newline in a label value is reported for the line on
// which the value began, with the part read so far.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorTest,
    ::testing::Values(
        ErrCase{"no final newline", "a 1", kE + "1: unexpected end of input stream"},
        ErrCase{"blank after value", "a 1 \n", kE + "1: expected integer as timestamp, got \"\""},
        ErrCase{"blank after timestamp", "a 1 2 \n",
                kE + "1: spurious string after timestamp: \" \""},
        ErrCase{"decimal timestamp", "a 1 2.5\n",
                kE + "1: expected integer as timestamp, got \"2.5\""},
        ErrCase{"duplicate label", "\n# c\na{x=\"1\",x=\"2\"} 1\n",
                kE + "3: duplicate label names for metric \"a\""},
        ErrCase{"reserved label", "a{__name__=\"b\"} 1\n",
                kE + "1: label name \"__name__\" is reserved"},
        ErrCase{"bad escape in label", "a{x=\"\\t\"} 1\n", kE + "1: invalid escape sequence '\\t'"},
        ErrCase{"bad escape in help", "# HELP a x\\ty\n", kE + "1: invalid escape sequence '\\t'"},
        ErrCase{"newline in label value", "a{x=\"ab\ncd\"} 1\n",
                kE + "1: label value \"ab\" contains unescaped new-line"},
        ErrCase{"hex float", "a 0x1p3\n", kE + "1: expected float as value, got \"0x1p3\""},
        ErrCase{"underscore float", "a 1_000\n", kE + "1: expected float as value, got \"1_000\""},
        ErrCase{"word value", "a abc\n", kE + "1: expected float as value, got \"abc\""},
        ErrCase{"unknown type", "# TYPE a counterx\n", kE + "1: unknown metric type \"counterx\""},
        ErrCase{"type with trailing blank", "# TYPE a counter \n",
                kE + "1: unknown metric type \"counter \""},
        ErrCase{"bad name in comment", "# TYPE a-b counter\n",
                kE + "1: invalid metric name in comment"},
        ErrCase{"bad metric name", "1a 1\n", kE + "1: invalid metric name"},
        ErrCase{"bad label name", "a{1=\"x\"} 1\n", kE + "1: invalid label name for metric \"a\""},
        ErrCase{"no equals", "a{x:\"1\"} 1\n", kE + "1: expected '=' after label name, found ':'"},
        ErrCase{"no quote", "a{x=1} 1\n",
                kE + "1: expected '\"' at start of label value, found '1'"},
        ErrCase{"no close brace", "a{x=\"1\" 1\n", kE + "1: unexpected end of label value \"1\""},
        ErrCase{"invalid utf8 label", "a{x=\"\xff\"} 1\n", kE + "1: invalid label value \"\\xff\""},
        ErrCase{"bad quantile", "# TYPE s summary\ns{quantile=\"x\"} 1\n",
                kE + "2: expected float as value for 'quantile' label, got \"x\""},
        ErrCase{"bad le", "# TYPE h histogram\nh_bucket{le=\"0x1p1\"} 1\n",
                kE + "2: expected float as value for 'le' label, got \"0x1p1\""},
        ErrCase{"cut inside labels", "a{x=\"1\"", kE + "1: unexpected end of input stream"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "no final newline" becomes
      // "no_final_newline". The names must still differ after this replacement, since googletest
      // refuses duplicates.
      std::string n = info.param.name;
      std::replace_if(
          n.begin(), n.end(), [](char c) { return !isalnum(c); }, '_');
      return n;
    });

// A failed parse is recorded without stopping the test: the caller goes on with an empty map, and
// a later at() on it then fails as well.
Families MustParse(const std::string& text) {
  auto p = NewTextParser();
  StringReader r(text);
  auto res = p->TextToMetricFamilies(r);
  EXPECT_TRUE(res.ok()) << res.status();
  return res.ok() ? *std::move(res) : Families();
}

TEST(TextParser, EmptyAndCommentsOnlyGiveNothing) {
  // The last text shows that blank lines, a bare # and a lower-case "help" all count as plain
  // comments or nothing.
  for (std::string text : {"", "\n\n", "  \t\n# just a comment\n#\n# help lower\n"}) {
    EXPECT_TRUE(MustParse(text).empty()) << text;
  }
}

TEST(TextParser, TimestampAndLabelsAndEscapes) {
  // Inside the braces the parser sees q\"b\\c\nd, where the three escapes stand for a quote, one
  // backslash and a newline. The comma before the closing brace is allowed.
  Families f = MustParse("a{x=\"q\\\"b\\\\c\\nd\",y=\"2\",} 1 1700000000000\n");
  ASSERT_EQ(f.size(), 1u);
  const Metric& m = f.at("a").metric(0);
  EXPECT_EQ(m.timestamp_ms(), 1700000000000);
  EXPECT_EQ(m.label(0).value(), "q\"b\\c\nd");
  EXPECT_EQ(m.label(1).name(), "y");
  // No TYPE line names the family, so it stays untyped and the number lands in the untyped record.
  EXPECT_EQ(f.at("a").type(), io::prometheus::client::UNTYPED);
  EXPECT_EQ(m.untyped().value(), 1);
}

TEST(TextParser, SpecialFloats) {
  Families f = MustParse("a NaN\nb +Inf\nc -inf\nd 1e3\n");
  // NaN compares unequal to itself, so an equality check could never pass here.
  EXPECT_TRUE(std::isnan(f.at("a").metric(0).untyped().value()));
  EXPECT_EQ(f.at("b").metric(0).untyped().value(), INFINITY);
  EXPECT_EQ(f.at("c").metric(0).untyped().value(), -INFINITY);
  EXPECT_EQ(f.at("d").metric(0).untyped().value(), 1000);
}

TEST(TextParser, FamiliesWithoutSamplesAreDropped) {
  // Only b has a sample; a has its HELP and TYPE but no metric.
  Families f = MustParse("# HELP a x\n# TYPE a counter\nb 1\n");
  EXPECT_EQ(f.size(), 1u);
  EXPECT_TRUE(f.contains("b"));
}

TEST(TextParser, SummaryGroupsBySignature) {
  // The quantile label is set aside before grouping and label order does not matter, so the first
  // four samples all join the metric with a=1, b=2. The values "other" and "nothing" each open a
  // further metric, which makes three from six samples.
  Families f = MustParse(
      "# TYPE x summary\n"
      "x{a=\"1\",b=\"2\",quantile=\"0.5\"} 1\n"
      "x{quantile=\"0.9\",b=\"2\",a=\"1\"} 1.5\n"
      "x_sum{b=\"2\",a=\"1\"} 2\n"
      "x_count{a=\"1\",b=\"2\"} 3\n"
      "x{a=\"other\",quantile=\"0.5\"} 7\n"
      "x{a=\"nothing\"} 9\n");
  ASSERT_EQ(f.size(), 1u);
  const MetricFamily& mf = f.at("x");
  ASSERT_EQ(mf.metric_size(), 3);
  const auto& s = mf.metric(0).summary();
  EXPECT_EQ(s.quantile_size(), 2);
  EXPECT_EQ(s.quantile(0).quantile(), 0.5);
  EXPECT_EQ(s.quantile(1).value(), 1.5);
  EXPECT_EQ(s.sample_sum(), 2);
  EXPECT_EQ(s.sample_count(), 3u);
  EXPECT_EQ(mf.metric(0).label_size(), 2) << "quantile is no label";
  // The last line has neither a quantile nor a _sum or _count ending, so it creates its metric but
  // the 9 is kept nowhere.
  EXPECT_EQ(mf.metric(2).summary().quantile_size(), 0) << "a plain line stores nothing";
}

TEST(TextParser, HistogramBucketsAndCounts) {
  // The three buckets differ only in le, which takes no part in grouping, so they share one metric
  // with h_sum and h_count. 1e30 lies far above the largest 64-bit count, about 1.8e19.
  Families f = MustParse(
      "# TYPE h histogram\n"
      "h_bucket{le=\"0.1\"} 1\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} -3\n"
      "h_sum 4.5\nh_count 1e30\n");
  const auto& h = f.at("h").metric(0).histogram();
  ASSERT_EQ(h.bucket_size(), 3);
  EXPECT_EQ(h.bucket(1).upper_bound(), 1);
  EXPECT_EQ(h.bucket(2).cumulative_count(), 0u) << "negative counts give 0";
  EXPECT_EQ(h.bucket(2).upper_bound(), INFINITY);
  EXPECT_EQ(h.sample_count(), UINT64_MAX) << "counts beyond the range saturate";
  EXPECT_EQ(h.sample_sum(), 4.5);
}

TEST(TextParser, InfoFamiliesGainTheirEnding) {
  // The TYPE line names "target" but the family is held as "target_info", which is the name the
  // sample carries.
  Families f = MustParse("# TYPE target info\ntarget_info{version=\"1.2\"} 1\n");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f.at("target_info").type(), io::prometheus::client::INFO);
  EXPECT_EQ(f.at("target_info").name(), "target_info");
  EXPECT_EQ(f.at("target_info").metric(0).info().value(), 1);

  // Here the sample's name lacks the ending, so it opens an untyped family of its own, and the
  // empty target_info is dropped.
  Families g = MustParse("# TYPE target info\ntarget 1\n");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g.at("target").type(), io::prometheus::client::UNTYPED);
}

TEST(TextParser, InfoRenameOverAnExistingSummaryKeepsGrouping) {
  // The renamed family replaces a summary of the new name; later lines of
  // that name must not reach the replaced family's metrics.
  Families f = MustParse(
      "# TYPE x_info summary\nx_info{quantile=\"0.5\"} 1\n"
      "# TYPE x info\n# TYPE x_info summary\nx_info{quantile=\"0.9\"} 2\n");
  ASSERT_EQ(f.size(), 1u);
  const auto& mf = f.at("x_info");
  // The 0.5 quantile went away with the replaced family. Had the grouping still pointed at the old
  // metric, the 0.9 sample would not show up here.
  ASSERT_EQ(mf.metric_size(), 1);
  EXPECT_EQ(mf.metric(0).summary().quantile(0).quantile(), 0.9);
}

TEST(TextParser, RepeatedHelpAndTypeLastWins) {
  Families f =
      MustParse("# HELP a one\n# HELP a two \\\\ \\n\na 1\n# TYPE a gauge\n# TYPE a counter\n");
  // The input holds two backslashes and then a backslash with n, which unescape to one backslash
  // and a real newline; the blank between them stays.
  EXPECT_EQ(f.at("a").help(), "two \\ \n");
  // Both TYPE lines come after the sample, yet the family still takes the later one.
  EXPECT_EQ(f.at("a").type(), io::prometheus::client::COUNTER);
}

TEST(TextParser, HelpOfSummaryCountNamesTheSummary) {
  // Since x is already a summary, x_count in the HELP line resolves to x, just as it does in a
  // sample line. Without that, the help would go to a separate family.
  Families f = MustParse("# TYPE x summary\n# HELP x_count hi\nx_count 1\n");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f.at("x").help(), "hi");
  EXPECT_EQ(f.at("x").metric(0).summary().sample_count(), 1u);
}

TEST(TextParser, ASampleNameResolvesAfreshAfterATypeLine) {
  // The same name on consecutive sample lines joins another family once a
  // TYPE line has changed or renamed the family it joined before.
  {
    // While x is a histogram, x_count feeds its sample count. Once x is a gauge the ending means
    // nothing, so the same name opens its own family. The metric read earlier keeps its histogram
    // record.
    Families f = MustParse("# TYPE x histogram\nx_count 1\n# TYPE x gauge\nx_count 2\n");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f.at("x").metric(0).histogram().sample_count(), 1u);
    ASSERT_EQ(f.at("x_count").metric_size(), 1);
    EXPECT_EQ(f.at("x_count").metric(0).untyped().value(), 2);
  }
  {
    // The info type renames x to x_info along with the metric it already holds, so the first count
    // is found under the new name and the second opens x_count.
    Families f = MustParse("# TYPE x summary\nx_count 1\n# TYPE x info\nx_count 2\n");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f.at("x_info").metric(0).summary().sample_count(), 1u);
    ASSERT_EQ(f.at("x_count").metric_size(), 1);
    EXPECT_EQ(f.at("x_count").metric(0).untyped().value(), 2);
  }
}

TEST(TextParser, OneByteReadsGiveTheSameFamilies) {
  // Names, labels and values cut by every buffer refill.
  std::string text =
      "# HELP rq Requests \\\\ in\\n total.\n# TYPE rq counter\n"
      "rq{code=\"200\",path=\"/a\\\"b\"} 10 1700000000000\n"
      "rq{code=\"500\",path=\"/\\n\"} 2\nrq 3\n"
      "# TYPE lat summary\n"
      "lat{op=\"r\",quantile=\"0.5\"} 0.1\nlat{op=\"r\",quantile=\"0.9\"} 0.2\n"
      "lat_sum{op=\"r\"} 7\nlat_count{op=\"r\"} 30\n"
      "# a plain comment\n"
      "# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_bucket{le=\"+Inf\"} 2\nh_sum 3\nh_count 2\n"
      "\t untyped_one  { a = \"1\" , b=\"\xc3\xa9\" }  4.5e3\n";
  Families whole = MustParse(text);
  // The four are rq, lat, h and untyped_one; the _sum, _count and _bucket lines add none.
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole.at("rq").metric_size(), 3);
  auto p = NewTextParser();
  TrickleReader r(text);
  auto res = p->TextToMetricFamilies(r);
  ASSERT_TRUE(res.ok()) << res.status();
  // Equal dumps also prove equal order of metrics, labels and quantiles within each family.
  EXPECT_EQ(Dump(*res), Dump(whole));
}

TEST(TextParser, PartialResultComesWithTheError) {
  auto p = NewTextParser();
  StringReader r("a 1\nb 2\nc x\n");
  auto [fams, status] = p->TextToMetricFamiliesPartial(r);
  EXPECT_FALSE(status.ok());
  // The metric is added before its value is read, so the failing line still leaves a family that
  // is not pruned as empty.
  EXPECT_EQ(fams.size(), 3u) << "c has its metric already";
  auto pe = AsParseError(status);
  ASSERT_TRUE(pe.has_value());
  EXPECT_EQ(pe->Line, 3);
  // Msg is the bare detail; the head with the line number is added only when the status text is
  // made.
  EXPECT_EQ(pe->Msg, "expected float as value, got \"x\"");
}

TEST(TextParser, ParserIsReusable) {
  auto p = NewTextParser();
  StringReader bad("a x\n");
  EXPECT_FALSE(p->TextToMetricFamilies(bad).ok());
  StringReader good("b 1\n");
  auto res = p->TextToMetricFamilies(good);
  ASSERT_TRUE(res.ok());
  // Exactly one family shows that the "a" left by the failed parse does not leak into the next
  // one.
  EXPECT_EQ(res->size(), 1u);
}

TEST(StreamingParse, BatchesSplitAtCommentLines) {
  std::vector<std::string> batches;
  auto p = NewTextParser({WithBatchCallback(2, [&](Families f) {
    batches.push_back(Dump(f));
    return absl::OkStatus();
  })});
  // At "# HELP b" only a is held, below the size of 2, so reading goes on. At "# HELP c" both a
  // and b are held and leave together; c comes with the final call.
  StringReader r("# HELP a x\na 1\n# HELP b x\nb 1\n# HELP c x\nc 1\n");
  ASSERT_TRUE(p->StreamingParse(r).ok());
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_NE(batches[0].find("a =>"), std::string::npos);
  EXPECT_NE(batches[0].find("b =>"), std::string::npos);
  EXPECT_EQ(batches[1].find("a =>"), std::string::npos);
  EXPECT_NE(batches[1].find("c =>"), std::string::npos);
}

// One family that goes on and on is handed over in bounded batches, each
// keeping the family's type, with no sample lost.
TEST(StreamingParse, AnEndlessFamilyIsHandedOverInBoundedBatches) {
  // That is 20005 samples. No comment line follows a sample, so only the limit on held metrics can
  // cut: before samples 10001 and 20001, then the final call with the last 5, three batches in
  // all.
  constexpr int64_t kSamples = 2 * kMaxHeldMetrics + 5;
  std::string text = "# HELP big x\n# TYPE big gauge\n";
  for (int64_t i = 0; i < kSamples; ++i) absl::StrAppend(&text, "big{n=\"", i, "\"} 1\n");
  int64_t seen = 0, largest = 0;
  size_t batches = 0;
  auto p = NewTextParser({WithBatchCallback(1, [&](Families f) {
    ++batches;
    for (const auto& [name, mf] : f) {
      EXPECT_EQ(name, "big");
      EXPECT_EQ(mf.type(), io::prometheus::client::GAUGE);
      EXPECT_EQ(mf.help(), "x");
      seen += mf.metric_size();
      largest = std::max<int64_t>(largest, mf.metric_size());
    }
    return absl::OkStatus();
  })});
  StringReader r(text);
  ASSERT_TRUE(p->StreamingParse(r).ok());
  EXPECT_EQ(batches, 3u);
  EXPECT_EQ(seen, kSamples);
  EXPECT_LE(largest, kMaxHeldMetrics);
}

TEST(StreamingParse, LineNumbersRestartAtTheHandover) {
  auto p = NewTextParser({WithBatchCallback(2, [&](Families) { return absl::OkStatus(); })});
  StringReader r("# HELP a x\na 1\n# HELP b x\nb 1\n# HELP c x\nc oops\n");
  absl::Status s = p->StreamingParse(r);
  EXPECT_EQ(std::string(s.message()),
            "text format parsing error in line 1: expected float as value, got \"oops\"");
}

TEST(StreamingParse, OnlyTheFinalCallbackResultCounts) {
  int calls = 0;
  auto p = NewTextParser({WithBatchCallback(1, [&](Families) {
    ++calls;
    return calls == 1 ? absl::InternalError("first") : absl::InternalError("last");
  })});
  // With a size of 1, a is handed over at "# TYPE b" and that call's error is dropped without
  // ending the parse. The result of the second, final call is what comes back.
  StringReader r("# TYPE a gauge\na 1\n# TYPE b gauge\nb 1\n");
  absl::Status s = p->StreamingParse(r);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(std::string(s.message()), "last");

  // The final call happens even when nothing remains.
  calls = 0;
  // The callback returns an error here too, since calls is 1 again; only the number of calls
  // matters.
  StringReader empty("");
  p->StreamingParse(empty).IgnoreError();
  EXPECT_EQ(calls, 1);
}

TEST(StreamingParse, ConsecutiveCommentsAndAdjacentFamiliesStayTogether) {
  std::vector<size_t> sizes;
  auto p = NewTextParser({WithBatchCallback(1, [&](Families f) {
    sizes.push_back(f.size());
    return absl::OkStatus();
  })});
  // The size is a threshold and not a cap: a, b and c follow each other without a comment line, so
  // all three are held until "# HELP d" lets them go.
  StringReader r("# HELP a x\n# TYPE a gauge\na 1\nb 1\nc 1\n# HELP d x\nd 1\n");
  ASSERT_TRUE(p->StreamingParse(r).ok());
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 1}));
}

TEST(StreamingParse, SummarySplitByAHandoverContinuesAsNewFamilies) {
  std::vector<std::string> batches;
  auto p = NewTextParser({WithBatchCallback(1, [&](Families f) {
    batches.push_back(Dump(f));
    return absl::OkStatus();
  })});
  // Any comment line can trigger the handover, even "# c". The type of x leaves with its family,
  // so x_sum and x_count no longer belong to a known summary and become families named after
  // themselves.
  StringReader r("# TYPE x summary\nx{quantile=\"0.5\"} 1\n# c\nx_sum 2\nx_count 3\n");
  ASSERT_TRUE(p->StreamingParse(r).ok());
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_NE(batches[1].find("x_count =>"), std::string::npos);
  EXPECT_NE(batches[1].find("x_sum =>"), std::string::npos);
}

TEST(StreamingParse, NeedsACallback) {
  auto p = NewTextParser();
  StringReader r("a 1\n");
  // A missing callback is reported as an error; there is no fallback to a whole-text parse.
  EXPECT_EQ(std::string(p->StreamingParse(r).message()),
            "batch callback not set on streaming parser");
}

TEST(StreamingParse, SizeZeroKeepsTheDefault) {
  auto p = NewTextParser({WithBatchCallback(0, [](Families) { return absl::OkStatus(); })});
  EXPECT_EQ(p->batch_size(), 2);
}

TEST(LabelsToSignature, OrderFreeAndSeparating) {
  // With no labels nothing is mixed in, so the FNV-1a starting value comes back unchanged.
  EXPECT_EQ(LabelsToSignature({}), 0xcbf29ce484222325ULL);
  uint64_t a = LabelsToSignature({{"a", "1"}, {"b", "2"}});
  EXPECT_EQ(a, LabelsToSignature({{"b", "2"}, {"a", "1"}}));
  // The hashed parts are a, 1, b, 2 against a, 12, b and an empty value, each closed by its own
  // 0xff.
  EXPECT_NE(a, LabelsToSignature({{"a", "12"}, {"b", ""}}));
  // FNV-1a of "a" 0xff "1" 0xff.
  uint64_t h = 0xcbf29ce484222325ULL;
  // The literal is in two pieces because a hex escape swallows every hex digit after it: "\xff1"
  // would be read as one oversized escape. The unsigned type keeps 0xff at 255 where a signed char
  // would be sign-extended.
  for (unsigned char c : std::string("a\xff"
                                     "1\xff")) {
    // XOR before multiplying is what makes this FNV-1a and not FNV-1; swapping the two lines
    // changes the result.
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  EXPECT_EQ(LabelsToSignature({{"a", "1"}}), h);
}

TEST(TextParser, ReadErrorsPassThrough) {
  class Failing : public Reader {
   public:
    absl::StatusOr<size_t> Read(char* buf, size_t n) override {
      // One good byte first puts the failure in the middle of a name, where it must not be
      // mistaken for an unexpected end of input.
      if (first_) {
        first_ = false;
        buf[0] = 'a';
        return 1;
      }
      return absl::DataLossError("disk on fire");
    }
    bool first_ = true;
  } r;
  auto p = NewTextParser();
  auto res = p->TextToMetricFamilies(r);
  EXPECT_EQ(std::string(res.status().message()), "disk on fire");
}

}  // namespace
}  // namespace qv::prom
